/*
 * Pins the table of effects: its display order, its grouping into categories, and the names and
 * defaults of selected entries. The tests reach the entries by three paths, the flat list, the
 * categories and the lookup by id, and expect these to agree. Two extra entries appear in the flat
 * list and the lookup but in no category. The tests only read the table, so they can run in any
 * order.
 */
#include "core/effects/EffectCatalog.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace gr {
namespace {

// The flat list is the six categories one after another, 7 + 5 + 14 + 7 + 11 + 13 = 57 entries,
// followed by 612 and 613. Ids are not in ascending order, for example 311 follows 301, so sorting
// by id would break the display order.
TEST(EffectCatalog, AllEffectsInDisplayOrderThenTheTwoExtras) {
  const std::vector<int32_t> expected = {
      100, 101, 102, 103, 104, 105, 106,                                // Sketch & Drawing
      200, 201, 202, 203, 204,                                          // Pen & Ink
      300, 301, 311, 313, 303, 308, 302, 306, 304, 305, 312, 309, 310, 307,  // Painting
      400, 401, 402, 403, 404, 405, 406,                                // Photo lab
      500, 501, 502, 503, 504, 505, 506, 507, 508, 509, 510,            // Stylize
      600, 601, 615, 602, 603, 604, 605, 606, 607, 608, 609, 610, 611,  // Classic Painters
      612, 613};
  std::vector<int32_t> ids;
  for (const EffectInfo& e : EffectCatalog::AllEffects()) ids.push_back(e.Id);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()).size(), 59u);
}

TEST(EffectCatalog, CategoriesHaveTheirNamesIconsAndSizes) {
  struct Row {
    const char* name;
    const char* icon;
    size_t count;
  };
  const Row rows[] = {{"Sketch & Drawing", "SkSvg19", 7}, {"Pen & Ink", "SkSvg20", 5},
                      {"Painting", "SkSvg21", 14},        {"Photo lab", "SkSvg22", 7},
                      {"Stylize", "SkSvg53", 11},         {"Classic Painters", "SkSvg54", 13}};
  const auto& categories = EffectCatalog::Categories();
  // A fatal check, because the loop indexes rows by the category count and would read past the
  // array if there were more categories than rows.
  ASSERT_EQ(categories.size(), std::size(rows));
  for (size_t i = 0; i < categories.size(); ++i) {
    EXPECT_EQ(categories[i].Name, rows[i].name);
    EXPECT_EQ(categories[i].Icon, rows[i].icon);
    EXPECT_EQ(categories[i].Effects.size(), rows[i].count) << rows[i].name;
  }
}

TEST(EffectCatalog, FindReturnsTheEntry) {
  auto vanGogh2 = EffectCatalog::Find(615);
  ASSERT_TRUE(vanGogh2);
  EXPECT_EQ(vanGogh2->Name, "Van Gogh 2");
  EXPECT_EQ(vanGogh2->ParamNames[4], "objects");
  EXPECT_EQ(vanGogh2->Defaults, (std::array<int32_t, 5>{0, 50, 50, 50, 50}));

  auto pencil = EffectCatalog::Find(100);
  ASSERT_TRUE(pencil);
  EXPECT_EQ(pencil->Name, "Pencil Sketch 1");
  EXPECT_EQ(pencil->ParamNames,
            (std::array<std::string, 5>{"edge threshold", "edge darkness", "brightness", "contrast",
                                        "color intensity"}));
  EXPECT_EQ(pencil->Defaults, (std::array<int32_t, 5>{20, 50, 65, 5, 80}));

  EXPECT_EQ(EffectCatalog::Find(603)->Name, "C\u00e9zanne");
  EXPECT_EQ(EffectCatalog::Find(612)->Name, "Kavo Watercolor");
  EXPECT_EQ(EffectCatalog::Find(613)->Name, "Kavo Illustration");
}

TEST(EffectCatalog, VanGogh2SitsBetweenVanGoghAndMonet) {
  const auto& painters = EffectCatalog::Categories()[5].Effects;
  EXPECT_EQ(painters[1].Id, 601);
  EXPECT_EQ(painters[2].Id, 615);
  EXPECT_EQ(painters[3].Id, 602);
}

// Being found does not imply having a category: 612 and 613 have entries, yet InCategory is false
// for them. 614 is a gap in the numbering between 613 and 615.
TEST(EffectCatalog, UnknownIdsAndExtrasAreNotInACategory) {
  for (int32_t id : {614, 0, -1, 99, 700}) {
    EXPECT_FALSE(EffectCatalog::Find(id)) << id;
    EXPECT_FALSE(EffectCatalog::InCategory(id)) << id;
  }
  EXPECT_FALSE(EffectCatalog::InCategory(612));
  EXPECT_FALSE(EffectCatalog::InCategory(613));
  for (int32_t id : {100, 204, 313, 406, 510, 615, 611}) EXPECT_TRUE(EffectCatalog::InCategory(id)) << id;
}

// An empty parameter name marks an unused slot, whose default must then be 0; defaults stay within
// 0 to 100.
TEST(EffectCatalog, UnusedSlotsAreEmptyWithDefaultZero) {
  std::map<int32_t, int> unusedById;
  for (const EffectInfo& e : EffectCatalog::AllEffects()) {
    for (int k = 0; k < 5; ++k) {
      EXPECT_GE(e.Defaults[k], 0) << e.Id;
      EXPECT_LE(e.Defaults[k], 100) << e.Id;
      if (e.ParamNames[k].empty()) {
        EXPECT_EQ(e.Defaults[k], 0) << e.Id << " slot " << k;
        // The map gains a key only when an effect has an empty slot, so the final comparison also
        // proves that effects absent from it use all five. Effect 306, with 3 unused, has two real
        // parameters.
        ++unusedById[e.Id];
      }
    }
  }
  EXPECT_EQ(unusedById, (std::map<int32_t, int>{{200, 2}, {201, 2}, {306, 3}}));
}

TEST(EffectCatalog, RecordsPrintTheirTypeAndMembers) {
  EXPECT_EQ(EffectCatalog::Find(200)->ToString(),
            "EffectInfo { Id = 200, Name = Black & White, ParamNames = String[], Defaults = Int32[] }");
  EXPECT_EQ(EffectCatalog::Categories()[1].ToString(),
            "EffectCategory { Name = Pen & Ink, Icon = SkSvg20, Effects = EffectInfo[] }");
  // Entry 305 is the tenth in the Painting category, hence index 9, and must equal the one found
  // by id.
  EXPECT_EQ(*EffectCatalog::Find(305), EffectCatalog::Categories()[2].Effects[9]);
  EXPECT_NE(*EffectCatalog::Find(602), *EffectCatalog::Find(603));
}

}  // namespace
}  // namespace gr
