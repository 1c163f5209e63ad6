/*
 * Checks that an exception from an event handler becomes one trace line while the event loop goes
 * on, and that the interface font is Inter.
 */
#include "app/App.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QTimer>

#include <stdexcept>

#include "app/Program.h"
#include "app/Trace.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

TEST(App, ErrorsEscapingAnEventHandlerAreTracedNotFatal) {
  std::vector<std::string> lines;
  int listener = Trace::AddListener([&](std::string_view line) { lines.emplace_back(line); });
  bool after = false;
  QTimer::singleShot(0, [] { throw std::runtime_error("the brush file is damaged"); });
  // Due after the throwing timer, so it can set the flag only if the loop survived the exception.
  QTimer::singleShot(20, [&] { after = true; });
  EXPECT_TRUE(testing::WaitFor([&] { return after; }));
  Trace::RemoveListener(listener);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Error: the brush file is damaged");
}

TEST(Program, UiTypefaceIsTheEmbeddedInter) {
  EXPECT_TRUE(Program::RegisterFonts());
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("Inter")));
  const QFont& regular = Program::UiTypeface(false);
  // The addresses are compared: repeated calls return the same font object, and each style has its
  // own.
  EXPECT_EQ(&regular, &Program::UiTypeface(false));
  EXPECT_NE(&regular, &Program::UiTypeface(true));
  // QFontInfo reports the font really used, so a silent substitute would be noticed.
  EXPECT_EQ(QFontInfo(regular).family(), QStringLiteral("Inter"));
  EXPECT_FALSE(QFontInfo(regular).italic());
  EXPECT_TRUE(QFontInfo(Program::UiTypeface(true)).italic());
}

}  // namespace
}  // namespace gr
