#include "core/effects/stylize/ComicBook.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace gr {
namespace {

TEST(ComicBook, ParamOr50) {
  struct Case {
    int32_t value;
    int32_t expected;
  };
  const Case cases[] = {{-1, 50},
                        {0, 0},
                        {1, 1},
                        {50, 50},
                        {99, 99},
                        {100, 100},
                        {101, 50},
                        {std::numeric_limits<int32_t>::min(), 50},
                        {std::numeric_limits<int32_t>::max(), 50}};
  for (const Case& c : cases) EXPECT_EQ(ComicBook::ParamOr50(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace gr
