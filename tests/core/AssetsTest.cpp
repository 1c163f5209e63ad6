/*
 * Looks up embedded files and expects the exact content for a known name and no value for others.
 */
#include "core/Assets.h"

#include <gtest/gtest.h>

#include <string>

namespace gr {
namespace {

TEST(Assets, FindsAnEmbeddedFileByName) {
  auto bytes = Assets::Find("About.txt");
  ASSERT_TRUE(bytes.has_value());
  // The size bounds the copy, so the bytes need no terminating zero.
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  EXPECT_EQ(text, "Grisaillerie Studio embedded asset probe.\n");
}

TEST(Assets, UnknownNameIsNotFound) {
  EXPECT_FALSE(Assets::Find("NoSuchAsset.png").has_value());
  EXPECT_FALSE(Assets::Find("about.txt").has_value());  // names match exactly
  EXPECT_FALSE(Assets::Find("").has_value());
}

}  // namespace
}  // namespace gr
