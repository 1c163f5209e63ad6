#include "core/image/Sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/effects/photolab/PaintKit.h"

namespace gr {
namespace {

// A key with a tag the comparison never looks at, so ties stay visible.
struct Tagged {
  int key;
  char tag;
};

int ByKey(const Tagged& a, const Tagged& b) { return a.key - b.key; }

std::string Tags(const std::vector<Tagged>& v) {
  std::string s;
  for (const Tagged& t : v) s += t.tag;
  return s;
}

TEST(Sorting, TieOrders) {
  struct TieCase {
    const char* what;
    std::vector<Tagged> input;
    const char* expected;
  };
  const TieCase cases[] = {
      // The pivot is 5b; the first swap exchanges 5a and 3.
      {"5a 5b 3", {{5, 'a'}, {5, 'b'}, {3, 'c'}}, "cba"},
      // Equal keys on both sides of the pivot are swapped pairwise.
      {"four equal", {{7, 'w'}, {7, 'x'}, {7, 'y'}, {7, 'z'}}, "zyxw"},
      {"two equal", {{4, 'a'}, {4, 'b'}}, "ab"},
      {"two swapped", {{4, 'a'}, {2, 'b'}}, "ba"},
      {"2 1 2 1", {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}}, "dbca"},
      {"one", {{1, 'a'}}, "a"},
      {"none", {}, ""},
  };
  for (const TieCase& c : cases) {
    std::vector<Tagged> v = c.input;
    Sorting::QuickSort(v, ByKey);
    EXPECT_EQ(Tags(v), c.expected) << c.what;
  }
}

TEST(Sorting, IntegersByValue) {
  std::vector<int> v = {2, 1, 2, 1};
  Sorting::QuickSort(v, [](int a, int b) { return a - b; });
  EXPECT_EQ(v, (std::vector<int>{1, 1, 2, 2}));
}

TEST(Sorting, ComparisonSequence) {
  // [3, 1, 2]: pivot 1; the scans compare (3,1), (2,1), (1,1) and swap 3 and
  // 1; the right part [3, 2] is a pair, compared once and swapped.
  std::vector<int> v = {3, 1, 2};
  std::vector<std::pair<int, int>> calls;
  Sorting::QuickSort(v, [&](int a, int b) {
    calls.emplace_back(a, b);
    return a - b;
  });
  EXPECT_EQ(v, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{3, 1}, {2, 1}, {1, 1}, {3, 2}}));

  // A pair takes exactly one comparison, in the order (a[lo], a[hi]).
  calls.clear();
  std::vector<int> pair = {9, 4};
  Sorting::QuickSort(pair, [&](int a, int b) {
    calls.emplace_back(a, b);
    return a - b;
  });
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{9, 4}}));
}

TEST(Sorting, EmptyRangeCallsNothing) {
  std::vector<int> v = {3, 2, 1};
  int calls = 0;
  auto counting = [&](int a, int b) {
    ++calls;
    return a - b;
  };
  Sorting::QuickSort(v, counting, 1, 1);
  Sorting::QuickSort(v, counting, 2, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(v, (std::vector<int>{3, 2, 1}));
  // Only the given segment moves.
  std::vector<int> w = {9, 5, 4, 3, 0};
  Sorting::QuickSort(w, counting, 1, 3);
  EXPECT_EQ(w, (std::vector<int>{9, 3, 4, 5, 0}));
}

TEST(Sorting, ManyTiesSortedAndPinned) {
  // Keys 0..9 in a scrambled order, each with its original position; the
  // order in which the sort leaves equal keys is part of its callers'
  // pictures, so it is pinned.
  using Keyed = std::pair<int, int>;
  std::vector<Keyed> v;
  for (int i = 0; i < 600; ++i) v.emplace_back((i * 7919) % 10, i);
  Sorting::QuickSort(v, [](const Keyed& a, const Keyed& b) { return a.first - b.first; });
  ASSERT_TRUE(std::is_sorted(v.begin(), v.end(),
                             [](const Keyed& a, const Keyed& b) { return a.first < b.first; }));
  std::vector<int> positions;
  uint64_t h = 1469598103934665603ull;
  for (const Keyed& k : v) {
    positions.push_back(k.second);
    h = (h ^ static_cast<uint64_t>(k.second)) * 1099511628211ull;
  }
  std::sort(positions.begin(), positions.end());
  for (int i = 0; i < 600; ++i) ASSERT_EQ(positions[i], i);
  EXPECT_EQ(h, 17903786893720523883ull);
}

TEST(Sorting, ApproximateComparisonAndNaNStayInsideTheSegment) {
  // With NaN keys the tolerant comparison is no order at all; the sort must
  // still never look outside its segment. The sentinels mark the outside.
  constexpr float kSentinel = -12345.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> v = {kSentinel, nan, nan, 1.0f, nan, 0.5f, kSentinel};
  bool leaked = false;
  Sorting::QuickSort(
      v,
      [&](float a, float b) {
        if (a == kSentinel || b == kSentinel) leaked = true;
        return PaintKit::CompareApprox(a, b);
      },
      1, 5);
  EXPECT_FALSE(leaked);
  EXPECT_EQ(v.front(), kSentinel);
  EXPECT_EQ(v.back(), kSentinel);
  EXPECT_EQ(std::count_if(v.begin(), v.end(), [](float f) { return std::isnan(f); }), 3);

  // Nearly equal keys count as equal, so they keep the tie order of the steps.
  std::vector<float> keys = {1.00005f, 1.0f, 0.5f};
  Sorting::QuickSort(keys, PaintKit::CompareApprox);
  EXPECT_EQ(keys, (std::vector<float>{0.5f, 1.0f, 1.00005f}));
}

}  // namespace
}  // namespace gr
