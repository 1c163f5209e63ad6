/*
 * Pins the table layout of a hash counter as well as its totals. Keys and Counts are parallel
 * arrays indexed by slot, Count is the number of distinct keys, and Items lists the used slots in
 * ascending order. Because slots are checked directly, a change to the hashing, the starting size
 * or the moment of growth fails here even when the totals stay right.
 */
#include "core/image/DelphiCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace gr {
namespace {

using Item = std::pair<uint64_t, int32_t>;

std::vector<Item> Listing(const DelphiCounter& counter) {
  std::vector<Item> items;
  for (Item item : counter.Items()) items.push_back(item);
  return items;
}

TEST(DelphiCounter, ListingOrderFollowsTheSlots) {
  DelphiCounter counter;
  for (uint64_t key : {0ull, 0ull, 5ull}) counter.Increment(key);
  EXPECT_EQ(counter.Keys.size(), 4u);
  EXPECT_EQ(counter.Counts[2], 2);
  EXPECT_EQ(counter.Keys[2], 0u);
  EXPECT_EQ(counter.Counts[1], 1);
  EXPECT_EQ(counter.Keys[1], 5u);
  // Key 0 came first but sits in slot 2, behind key 5 in slot 1, so the order of insertion does
  // not show.
  EXPECT_EQ(Listing(counter), (std::vector<Item>{{5, 1}, {0, 2}}));
  EXPECT_EQ(counter.Count, 2);
}

TEST(DelphiCounter, GrowthReplacesKeysInSlotOrder) {
  DelphiCounter counter;
  counter.Increment(1);
  EXPECT_EQ(counter.Keys.size(), 4u);
  counter.Increment(2);
  EXPECT_EQ(counter.Keys.size(), 4u);
  counter.Increment(3);  // the third distinct key finds half the slots used
  EXPECT_EQ(counter.Keys.size(), 8u);
  EXPECT_EQ(counter.Keys[5], 1u);
  EXPECT_EQ(counter.Keys[0], 2u);
  EXPECT_EQ(counter.Keys[7], 3u);
  EXPECT_EQ(Listing(counter), (std::vector<Item>{{2, 1}, {1, 1}, {3, 1}}));
  // Three of eight slots are used at this point, less than half, so the fourth key fits without
  // growth. The fifth finds four used and doubles the table.
  counter.Increment(4);
  EXPECT_EQ(counter.Keys.size(), 8u);
  counter.Increment(3);  // an existing key never grows the table
  EXPECT_EQ(counter.Keys.size(), 8u);
  counter.Increment(5);
  EXPECT_EQ(counter.Keys.size(), 16u);
  EXPECT_EQ(counter.Count, 5);
}

TEST(DelphiCounter, EmptyCounterListsNothing) {
  DelphiCounter counter;
  EXPECT_TRUE(Listing(counter).empty());
  EXPECT_EQ(counter.Count, 0);
}

TEST(DelphiCounter, ManyKeysCountedAndListedTheSameEveryTime) {
  // Region pairs as callers pack them: two 32-bit numbers in one key.
  DelphiCounter a, b;
  std::vector<int> expected(300, 0);
  for (int i = 0; i < 5000; ++i) {
    // 37 shares no factor with 300, so all regions occur, each 16 or 17 times in 5000 rounds.
    int region = (i * 37) % 300;
    // The region is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    uint64_t key = (static_cast<uint64_t>(region) << 32) | static_cast<uint32_t>(region * 3 + 1);
    a.Increment(key);
    b.Increment(key);
    ++expected[region];
  }
  std::vector<Item> listed = Listing(a);
  EXPECT_EQ(listed, Listing(b));
  EXPECT_EQ(listed, Listing(a));  // a second enumeration starts again at slot 0
  ASSERT_EQ(listed.size(), 300u);
  EXPECT_EQ(a.Count, 300);
  EXPECT_LE(2u * a.Count, a.Keys.size());
  for (const Item& item : listed) EXPECT_EQ(item.second, expected[item.first >> 32]);
}

TEST(DelphiCounter, CountAtOnceEqualsThatManyIncrements) {
  // Runs of equal keys, as callers that group repeated keys hand them over.
  DelphiCounter single, grouped;
  for (int i = 0; i < 400; ++i) {
    // The pairs repeat after 210 rounds, so runs reach both new and existing keys.
    const uint64_t key = static_cast<uint64_t>((i * 53) % 70) << 32 | static_cast<uint32_t>(i % 3);
    const int32_t run = 1 + i % 4;
    for (int k = 0; k < run; ++k) single.Increment(key);
    grouped.Increment(key, run);
  }
  // Comparing the raw arrays also proves that both tables grew alike.
  EXPECT_EQ(grouped.Keys, single.Keys);
  EXPECT_EQ(grouped.Counts, single.Counts);
  EXPECT_EQ(grouped.Count, single.Count);
}

}  // namespace
}  // namespace gr
