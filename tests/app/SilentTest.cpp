#include "app/automation/Silent.h"

#include <gtest/gtest.h>

namespace gr {
namespace {

TEST(Silent, RecognisesTheSilentOptionAnywhere) {
  EXPECT_TRUE(Silent::Handles({"--SILENT"}));
  EXPECT_TRUE(Silent::Handles({"in.jpg", "out.jpg", "--silent"}));
  EXPECT_FALSE(Silent::Handles({"--silently"}));
  EXPECT_FALSE(Silent::Handles({}));
}

TEST(Silent, OtherCommandLinesAreNotHandled) {
  Silent::Outcome outcome = Silent::Run({"--screenshot", "a.png"});
  EXPECT_FALSE(outcome.Handled);
  EXPECT_EQ(outcome.ExitCode, 0);
}

}  // namespace
}  // namespace gr
