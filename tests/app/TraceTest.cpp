/*
 * Checks that a listener gets the lines in order until its id is removed; it copies each one, as a
 * view owns no text.
 */
#include "app/Trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gr {
namespace {

TEST(Trace, ListenersReceiveEveryLineUntilRemoved) {
  std::vector<std::string> lines;
  int id = Trace::AddListener([&](std::string_view line) { lines.emplace_back(line); });
  Trace::Write("one");
  Trace::Write("two");
  Trace::RemoveListener(id);
  Trace::Write("three");
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace gr
