// The script editor window over a real main window (offscreen): inserting
// lines, parse errors, the progress display, opening and saving scripts,
// the compact panel, the interface zoom, the Tab ring, the help page and
// the cube.
#include <gtest/gtest.h>

#include <QFuture>
#include <QQuickItem>
#include <QQuickWindow>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <zip.h>

#include "app/App.h"
#include "app/Palette.h"
#include "app/mainwindow/MainWindow.h"
#include "app/mainwindow/ScriptWindow.h"
#include "core/script/Script.h"
#include "support/TempFolder.h"
#include "ui/UiTestSupport.h"

namespace gr {
namespace {

// Tests the script editor window as opened from a real main window, along with its static helpers
// and its cube. The fixture opens a small picture and the editor; S() reaches the editor through
// the main window. File dialogs are replaced by PickFiles and SaveTo, which answer at once, and
// Await waits for the import or save that follows. ReadAll, WriteAll and WriteZip work on raw
// bytes, so marks and line ends can be compared exactly. The help page and cube tests mostly need
// no window: they call the static functions, or a cube whose clock the test sets.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps the line ends as given. The stream is a temporary, so the file is flushed and
// closed when the statement ends.
void WriteAll(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_t* zip = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, text] : entries) {
    // The last argument 0 leaves the text in the caller's hands: libzip reads it when zip_close
    // writes the archive. The entries are therefore bound by reference and must outlive that call.
    zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
    zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  }
  // The archive is not on disk until this succeeds. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  ASSERT_EQ(zip_close(zip), 0);
}

class ScriptWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<MainWindow>(App::Instance()->Engine());
    testing::OpenAsStep(*window_, testing::Solid(16, 12, 0xFF405060u));
    // The preview timer is stopped so that it cannot fire in the middle of a test.
    window_->PreviewTimer.stop();
    window_->OpenScriptWindow();
    ASSERT_NE(window_->Scripts(), nullptr);
  }
  // The zoom test leaves the zoom at 1.25, so it is set back to 1 while the window still exists.
  void TearDown() override {
    window_->SetUiZoom(1);
    window_.reset();
  }
  ScriptWindow& S() { return *window_->Scripts(); }
  // Waits for a future of the window.
  void Await(QFuture<void> future) {
    // A timeout is recorded as a failure, but returns only from this helper; the test continues
    // with its own checks.
    ASSERT_TRUE(testing::WaitFor([&] { return future.isFinished(); }));
  }
  // The paths are copied into the callback, as it runs later, when Import asks for the files.
  void PickFiles(std::vector<std::string> paths) {
    S().PickScripts = [paths] { return MainWindow::Ready(paths); };
  }
  void SaveTo(const std::filesystem::path& path) {
    S().PickSaveFile = [path](const FilePicker::SaveRequest&) {
      return MainWindow::Ready(std::optional<std::string>(path.string()));
    };
  }

  std::unique_ptr<MainWindow> window_;
};

TEST_F(ScriptWindowTest, TheEditorStartsWithTheExampleAndTheCaretOnItsLastLine) {
  const std::string text = S().Text();
  EXPECT_EQ(text.substr(0, 38), "######################################");
  // The caret is 15 characters, the length of that last command, before the end: at the start of
  // the line and not behind it.
  EXPECT_EQ(S().Caret(), static_cast<int>(text.size() - std::string("TEXTURE #1 30 1").size()));
  EXPECT_TRUE(S().Shown());
}

TEST_F(ScriptWindowTest, ChoosingAnExampleLoadsItsText) {
  ASSERT_FALSE(S().Examples.empty());
  EXPECT_EQ(S().Examples, Script::Examples());
  QQuickItem* combo = S().Named("ScriptCombo");
  EXPECT_EQ(combo->property("currentIndex").toInt(), -1);
  EXPECT_EQ(combo->property("count").toInt(), static_cast<int>(S().Examples.size()));
  // An invented path is set first, so that the check below can see that loading an example clears
  // it.
  S().LastPath = "/somewhere/old.grs";
  S().ChooseExample(0);
  std::string expected = S().Examples[0].second;
  // The editor holds plain line feeds, so the carriage returns of the stored example are removed
  // before comparing.
  std::erase(expected, '\r');
  EXPECT_EQ(S().Text(), expected);
  EXPECT_EQ(S().Caret(), 0);
  EXPECT_EQ(S().LastPath, std::nullopt);
  EXPECT_EQ(S().Status(), "Loaded: " + S().Examples[0].first);
  EXPECT_EQ(S().StatusColour, ScriptWindow::Grey);
}

TEST_F(ScriptWindowTest, InsertingALineReplacesABlankLineOrGoesBelowTheCurrentOne) {
  struct Case {
    std::string Text;
    int Caret;
    std::string Result;
    int End;
  };
  // A blank line, even one of spaces, is replaced; otherwise the new line goes below the whole
  // current line, wherever in it the caret stands. End is the offset behind the inserted text: the
  // fourth case has 20 characters, a line feed and 5 more, which makes 26. The caret 99 in the
  // last case lies past the text and counts as its end.
  const Case cases[] = {
      {"", 0, "RESET", 5},
      {"A\n\nB", 2, "A\nRESET\nB", 7},
      {"A\n   \nB", 3, "A\nRESET\nB", 7},
      {"EFFECT 200 1 2 3 4 5\nB", 4, "EFFECT 200 1 2 3 4 5\nRESET\nB", 26},
      {"EFFECT 200", 10, "EFFECT 200\nRESET", 16},
      {"A", 99, "A\nRESET", 7},
  };
  for (const Case& c : cases) {
    const auto [text, end] = ScriptWindow::Inserted(c.Text, c.Caret, "RESET");
    EXPECT_EQ(text, c.Result) << c.Text;
    EXPECT_EQ(end, c.End) << c.Text;
  }
  // Through the window: the caret and the selection end after the insert.
  S().SetText("EFFECT 200 1 2 3 4 5", 3);
  S().InsertLine("RESET");
  EXPECT_EQ(S().Text(), "EFFECT 200 1 2 3 4 5\nRESET");
  EXPECT_EQ(S().Caret(), 26);
  // The start of the selection equals the caret, so nothing stays selected that the next key would
  // overwrite.
  EXPECT_EQ(S().Memo->property("selectionStart").toInt(), 26);
  // The insert panel's RESET row on an empty line.
  S().SetText("A\n\nB", 2);
  // Emitting the row's signal by name runs the same handler as a click.
  QMetaObject::invokeMethod(S().Named("InsertReset"), "clicked");
  EXPECT_EQ(S().Text(), "A\nRESET\nB");
}

// Each of the seven lines is an unknown command. The notice lists the first five with their line
// numbers and sums up the other two in its last line.
TEST_F(ScriptWindowTest, SevenParseErrorsShowFiveAndTheCountOfTheRest) {
  std::string text;
  for (int i = 0; i < 7; ++i) text += "BOGUS" + std::to_string(i) + "\n";
  S().SetText(text, 0);
  S().Run();
  EXPECT_EQ(S().Status(), "Parse errors found");
  EXPECT_EQ(S().StatusColour, ScriptWindow::Red);
  EXPECT_FALSE(S().Running);
  const std::string& notice = S().LastNotice;
  // rfind with position 0 can match only at the very start, so this checks the prefix.
  EXPECT_EQ(notice.rfind("Script errors:\n\nLine 1: ", 0), 0u) << notice;
  EXPECT_NE(notice.find("Line 5: "), std::string::npos);
  EXPECT_EQ(notice.find("Line 6: "), std::string::npos);
  EXPECT_EQ(notice.substr(notice.rfind('\n') + 1), "... and 2 more errors");
}

TEST_F(ScriptWindowTest, AnEmptyScriptOrABusyWindowDoesNotRun) {
  S().SetText("", 0);
  S().Run();
  EXPECT_EQ(S().Status(), "Script is empty");
  S().SetText("RESET", 0);
  // An id other than -1 marks an effect as running in the main window. It is set back below so
  // that the window is torn down idle.
  window_->RunningId = 200;
  S().Run();
  EXPECT_EQ(S().LastNotice, "Please wait for the current effect to finish.");
  EXPECT_FALSE(S().Running);
  window_->RunningId = -1;
}

// Each command gets an equal share of the bar. At the start of command 3 of 4 two are done, which
// is 50; half of the third adds 50 / 4 and gives 62.5. A report of 10 would mean 52.5 and is
// dropped, as the bar may not go back.
TEST_F(ScriptWindowTest, ProgressFollowsTheCommandsAndNeverGoesBack) {
  // Progress calls are ignored while no script runs, so the running state is set first.
  S().SetRunning(true);
  S().ProgressStep(3, 4, "EFFECT Pencil");
  EXPECT_DOUBLE_EQ(S().Progress, 50);
  EXPECT_EQ(S().Status(), "3/4: EFFECT Pencil");
  S().ProgressPercent(50);
  EXPECT_DOUBLE_EQ(S().Progress, 62.5);
  S().ProgressPercent(10);
  EXPECT_DOUBLE_EQ(S().Progress, 62.5);
  S().ProgressPercent(120);  // out of range: ignored
  EXPECT_DOUBLE_EQ(S().Progress, 62.5);
  // The bar is 175 wide when full, so 62.5 percent fills 109.375.
  EXPECT_DOUBLE_EQ(S().Named("ScriptProgress")->property("fill").toDouble(), 62.5 * 175 / 100);
  // An empty text means success; any other is shown as the reason, in red.
  S().Completed("");
  EXPECT_EQ(S().Status(), "Script completed successfully");
  EXPECT_EQ(S().StatusColour, ScriptWindow::Green);
  S().ProgressStep(1, 2, "ignored when idle");
  EXPECT_EQ(S().CommandCount, 0);
}

// Three scripts come from the zip and one from the text file. Inside the zip only .grs entries
// count, also those in subfolders, but not the __MACOSX copies, which carry the same ending. A
// .txt file picked directly is accepted.
TEST_F(ScriptWindowTest, OpeningAZipAndALatin1TextAddsFourScripts) {
  testing::TempFolder folder;
  WriteZip(folder / "Three.zip", {{"First_one.grs", "RESET\r\nCLEAR"},
                                  {"__MACOSX/._First_one.grs", "junk"},
                                  {"Second.grs", "SWAP"},
                                  {"notes.txt", "not a script"},
                                  {"sub/Third.grs", "NOCLEAR"}});
  WriteAll(folder / "Caf\xC3\xA9_script.txt", "# caf\xE9\nRESET");  // \xE9 alone is no UTF-8
  const size_t before = S().Examples.size();
  PickFiles({(folder / "Three.zip").string(), (folder / "Caf\xC3\xA9_script.txt").string()});
  Await(S().Import());
  ASSERT_EQ(S().Examples.size(), before + 4);
  // The name shown is the file name without folder and ending, with underscores turned into
  // blanks.
  EXPECT_EQ(S().Examples[before].first, "First one");
  EXPECT_EQ(S().Examples[before + 3].first, "Caf\xC3\xA9 script");
  // The lone byte E9 does not form valid UTF-8, so the file is read as Latin-1 and the letter
  // becomes the two bytes C3 A9.
  EXPECT_EQ(S().Examples[before + 3].second, "# caf\xC3\xA9\nRESET");
  EXPECT_EQ(S().Status(), "Imported 4 script(s)");
  // The zip's first script is selected and loaded, its line ends made plain.
  EXPECT_EQ(S().Named("ScriptCombo")->property("currentIndex").toInt(), static_cast<int>(before));
  EXPECT_EQ(S().Text(), "RESET\nCLEAR");
}

// Three kinds of failure in one import: an archive without scripts, a file that is no archive and
// a file that does not exist. None may stop the import or leave an entry behind.
TEST_F(ScriptWindowTest, AZipWithoutScriptsAddsNothing) {
  testing::TempFolder folder;
  WriteZip(folder / "none.zip", {{"readme.txt", "hello"}});
  WriteAll(folder / "broken.zip", "not a zip archive");
  const size_t before = S().Examples.size();
  PickFiles({(folder / "none.zip").string(), (folder / "broken.zip").string(), (folder / "gone.grs").string()});
  Await(S().Import());
  EXPECT_EQ(S().Examples.size(), before);
  EXPECT_EQ(S().Status(), "No scripts found");
  EXPECT_EQ(S().StatusColour, ScriptWindow::Red);
}

// On disk the text is UTF-8 with a byte order mark and CR LF line ends; in the editor it has
// neither. Import has to undo both, so that the text survives the round trip unchanged.
TEST_F(ScriptWindowTest, SavingWritesCrLfAndAMarkAndReopensTheSameText) {
  testing::TempFolder folder;
  const std::filesystem::path path = folder / "mine.grs";
  S().SetText("RESET\nEFFECT 200 1 2 3 4 5\n# caf\xC3\xA9", 0);
  SaveTo(path);
  Await(S().Save());
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBFRESET\r\nEFFECT 200 1 2 3 4 5\r\n# caf\xC3\xA9");
  EXPECT_EQ(S().LastPath, path.string());
  EXPECT_EQ(S().Status(), "Saved: mine.grs");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);  // no file left beside it

  // The editor is emptied first, so the text found afterwards must come from the file.
  S().SetText("", 0);
  PickFiles({path.string()});
  Await(S().Import());
  EXPECT_EQ(S().Text(), "RESET\nEFFECT 200 1 2 3 4 5\n# caf\xC3\xA9");
  EXPECT_EQ(S().LastPath, std::nullopt);  // loading an entry forgets where the text was saved
}

// A folder with something in it takes the name kept.grs.tmp, so the file for the new text cannot
// be created there. As the target is not touched before that file is written, the old script
// survives. The notice names the file, and LastPath stays unset because nothing was saved.
TEST_F(ScriptWindowTest, AFailedSaveKeepsTheOldScriptAndSaysWhy) {
  testing::TempFolder folder;
  const std::filesystem::path path = folder / "kept.grs";
  WriteAll(path, "old script");
  // Nothing can be written beside the target.
  std::filesystem::create_directories(folder / "kept.grs.tmp" / "inside");
  S().SetText("new script", 0);
  SaveTo(path);
  Await(S().Save());
  EXPECT_EQ(ReadAll(path), "old script");
  EXPECT_NE(S().LastNotice.find("kept.grs"), std::string::npos) << S().LastNotice;
  EXPECT_EQ(S().LastPath, std::nullopt);
}

TEST_F(ScriptWindowTest, MinimizingShrinksTheWindowAroundItsCentreAndRestoringGoesBack) {
  // The scale is fixed at 1 so that the sizes below do not depend on the display.
  S().DisplayScale = [] { return 1.0; };
  QQuickWindow* window = S().Window();
  window->setPosition(100, 80);
  // The position is read back, as the platform may place the window elsewhere than asked.
  const int left = window->x();
  S().Minimize();  // not running: nothing happens
  EXPECT_EQ(window->width(), 829);
  S().SetRunning(true);
  S().Minimize();
  EXPECT_TRUE(S().Minimized);
  EXPECT_EQ(window->width(), 344);
  EXPECT_EQ(window->height(), 136);
  // Half of the lost width, (829 - 344) / 2 = 242.5, is cut to 242, which keeps the small panel
  // centred on the old window.
  EXPECT_EQ(window->x(), left + 242);
  EXPECT_FALSE(S().Named("ScriptCard")->isVisible());
  EXPECT_TRUE(S().Named("ScriptCompact")->isVisible());
  // The compact Cancel cancels the run through the main window.
  S().Completed("Cancelled by user");
  // The end of the run restores the window by itself, to its full size and exactly to its old
  // place, without the half pixel lost above.
  EXPECT_FALSE(S().Minimized);
  EXPECT_EQ(window->width(), 829);
  EXPECT_EQ(window->height(), 777);
  EXPECT_EQ(window->x(), left);
  EXPECT_EQ(S().Status(), "Cancelled by user");
  EXPECT_EQ(S().StatusColour, ScriptWindow::Red);
}

TEST_F(ScriptWindowTest, TheInterfaceZoomScalesTheWindowAndItsContent) {
  window_->SetUiZoom(1.25);
  EXPECT_DOUBLE_EQ(S().Window()->property("zoom").toDouble(), 1.25);
  const QRectF shown = S().Named("ScriptPanel")->mapRectToScene(QRectF(0, 0, 829, 777));
  EXPECT_DOUBLE_EQ(shown.width(), 1036.25);
  EXPECT_DOUBLE_EQ(shown.height(), 971.25);
  // The content is 829 x 777 times 1.25, so 1036.25 x 971.25. The window is rounded up to whole
  // pixels, since rounding down would cut off its edge.
  EXPECT_EQ(S().Window()->width(), 1037);
  EXPECT_EQ(S().Window()->height(), 972);
}

// MoveFocus(false) goes forwards and MoveFocus(true) backwards. Starting on the last item, one
// step each way crosses the seam of the ring twice.
TEST_F(ScriptWindowTest, TheTabRingWrapsBothWays) {
  const std::vector<QQuickItem*> ring = S().FocusRing();
  ASSERT_GE(ring.size(), 10u);
  EXPECT_EQ(ring.front(), S().Memo);
  EXPECT_EQ(ring.back(), S().Named("ScriptRun"));
  ring.back()->forceActiveFocus();
  S().MoveFocus(false);
  EXPECT_EQ(S().Framed, ring.front());
  S().MoveFocus(true);
  EXPECT_EQ(S().Framed, ring.back());
  QQuickItem* frame = S().Named("ScriptFocusFrame");
  EXPECT_TRUE(frame->isVisible());
  // The frame is 4 wider than the item, so it surrounds the item and does not cover its edge.
  EXPECT_DOUBLE_EQ(frame->width(), ring.back()->width() + 4);
  // The help panel, when shown, holds the ring.
  S().ToggleHelp();
  const std::vector<QQuickItem*> help = S().FocusRing();
  // While the help is open the ring has just these two, so Tab cannot reach the controls behind
  // it.
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[0], S().Named("ScriptHelpScroll"));
  EXPECT_EQ(help[1], S().Named("ScriptHelpClose"));
}

// Closing only hides the window: the object stays and is shown again by the next open. While a
// script runs the close is refused. CloseScriptWindow reports whether there was a shown window to
// close, so the second call returns false.
TEST_F(ScriptWindowTest, ClosingHidesTheWindowUnlessAScriptRuns) {
  S().SetRunning(true);
  S().Window()->close();
  EXPECT_TRUE(S().Shown());
  S().SetRunning(false);
  S().Window()->close();
  EXPECT_FALSE(S().Shown());
  EXPECT_TRUE(window_->Scripts() != nullptr);
  window_->OpenScriptWindow();
  EXPECT_TRUE(S().Shown());
  EXPECT_TRUE(window_->CloseScriptWindow());
  EXPECT_FALSE(window_->CloseScriptWindow());
}

// Half of 1040 is 520, and 520 / 24 gives 21 whole rows. 2080 pixels at scale 2 are the same 1040
// units. The result is kept between 8 and 24: a height of 300 would give 6 rows and 3000 would
// give 62.
TEST(ScriptComboTest, TheDropDownShowsHalfTheScreenInRowsOf24) {
  EXPECT_EQ(ScriptWindow::ComboRows(1040, 1), 21);
  EXPECT_EQ(ScriptWindow::ComboRows(2080, 2), 21);  // in units, not device pixels
  EXPECT_EQ(ScriptWindow::ComboRows(300, 1), 8);
  EXPECT_EQ(ScriptWindow::ComboRows(3000, 1), 24);
}

// The help page.

TEST(ScriptHelpTest, LinesAreColouredByWhatTheyAre) {
  const std::vector<std::string> page{"TITLE",        "=====",          "",        "  Example:  RESET", "RESET",
                                      "  explained",  "# a comment",    "#",       "X marks",           "Mixed words",
                                      "HEADING",      "-------",        "#no gap", "  # indented"};
  struct Case {
    size_t Line;
    uint32_t Dark, Light;
    bool Bold;
  };
  // The colour depends on the neighbouring lines too, which is why the whole page is passed.
  // "HEADING" and "RESET" are both words in capitals, but the dashes below the first make it a
  // heading, while the second is a command.
  const Case cases[] = {
      {0, 0xFFFF7F50u, 0xFFC0392Bu, true},   // followed by "="
      {1, 0xFFFF7F50u, 0xFFC0392Bu, true},   // the underline itself
      {3, 0xFFBBBBBBu, 0xFF777777u, false},  // an indented example
      {4, 0xFF44BBFFu, 0xFF0066CCu, true},   // a command line
      {5, 0xFFFFFFFFu, 0xFF202020u, false},  // an indented explanation
      {6, 0xFF98FB98u, 0xFF1E7A1Eu, false},  // a comment
      {7, 0xFF98FB98u, 0xFF1E7A1Eu, false},  // a lone "#"
      {8, 0xFFFFFFFFu, 0xFF202020u, false},  // one capital letter is no command
      {9, 0xFFFFFFFFu, 0xFF202020u, false},  // nor a word with small letters
      {10, 0xFFFF7F50u, 0xFFC0392Bu, true},
      {12, 0xFFFFFFFFu, 0xFF202020u, false},  // "#" without a blank
      {13, 0xFF98FB98u, 0xFF1E7A1Eu, false},  // indented comment
  };
  for (const Case& c : cases) {
    const ScriptWindow::HelpRun dark = ScriptWindow::ColourLine(page, c.Line, false);
    // The last argument selects the light theme. It changes the colour alone; weight and text are
    // the same in both.
    const ScriptWindow::HelpRun light = ScriptWindow::ColourLine(page, c.Line, true);
    EXPECT_EQ(dark.Colour, c.Dark) << page[c.Line];
    EXPECT_EQ(light.Colour, c.Light) << page[c.Line];
    EXPECT_EQ(dark.Bold, c.Bold) << page[c.Line];
    EXPECT_EQ(dark.Text, page[c.Line]);
  }
}

// A reference with a section for every keyword but BLEND.
std::vector<std::string> Reference() {
  std::vector<std::string> help{"SCRIPT REFERENCE", "================", "", "COMMANDS", "--------"};
  for (const std::string& keyword : ScriptWindow::HelpKeywords()) {
    // BLEND stays in the index but gets no section, which is the case the link tests need.
    if (keyword == "BLEND") continue;
    help.push_back(keyword + " <arguments>");
    for (int i = 0; i < 5; ++i) help.push_back("  explained " + std::to_string(i));
    help.push_back("");
  }
  // This line begins with BLEND as part of a longer word and holds it again further on; neither
  // may be taken for the section.
  help.push_back("BLENDING is not the BLEND section");
  return help;
}

TEST(ScriptHelpTest, ThePageStartsWithTheIndexInGroupsOfThree) {
  int index = 0, body = 0;
  const std::vector<std::string> page = ScriptWindow::HelpPage(Reference(), index, body);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(page[3], "QUICK INDEX  (click a command to jump)");
  EXPECT_EQ(ScriptWindow::ColourLine(page, 3, false).Bold, true);  // the dashes follow it
  EXPECT_EQ(page[5], "ANTIALIASING  BLEND         CANVAS");
  EXPECT_EQ(page[13], "WATERMARK     ");  // the first of a group is padded
  EXPECT_EQ(page[14], "");
  EXPECT_EQ(body, 15);
  EXPECT_EQ(page[15], "");  // the reference from its third line on
  EXPECT_EQ(page[16], "COMMANDS");
}

// Places are computed from the index grid, with 14 characters to a column and 18 units to a line.
// Each link reaches one unit beyond its word on both sides, hence the -1 and the + 2. CANVAS in
// column 2 starts at 2 * 14 * 9.6 - 1 = 267.8, even though BLEND before it has no link.
TEST(ScriptHelpTest, AKeywordWithoutASectionGetsNoLinkAndTheOthersKeepTheirPlaces) {
  int index = 0, body = 0;
  const std::vector<std::string> page = ScriptWindow::HelpPage(Reference(), index, body);
  const double w = 9.6;
  const std::vector<ScriptWindow::HelpLink> links = ScriptWindow::HelpLinks(page, index, body, w);
  ASSERT_EQ(links.size(), 24u);
  EXPECT_EQ(links[0].Keyword, "ANTIALIASING");
  EXPECT_DOUBLE_EQ(links[0].Left, -1);
  EXPECT_DOUBLE_EQ(links[0].Top, 5 * 18);
  EXPECT_DOUBLE_EQ(links[0].Width, 12 * w + 2);
  EXPECT_EQ(links[1].Keyword, "CANVAS");  // BLEND has none; CANVAS stays third in its row
  EXPECT_DOUBLE_EQ(links[1].Left, 2 * 14 * w - 1);
  EXPECT_DOUBLE_EQ(links[1].Top, 5 * 18);
  EXPECT_EQ(links[2].Keyword, "CLEAR");
  EXPECT_DOUBLE_EQ(links[2].Left, -1);
  EXPECT_DOUBLE_EQ(links[2].Top, 6 * 18);
  // Line points at the section in the page and not at the index row, so it is the place to scroll
  // to.
  EXPECT_EQ(page[static_cast<size_t>(links[2].Line)], "CLEAR <arguments>");
}

TEST_F(ScriptWindowTest, ALinkScrollsToItsSection) {
  // HelpLines is static and shared by all tests. It is put back right after ToggleHelp, which has
  // built the page by then.
  const auto kept = ScriptWindow::HelpLines;
  ScriptWindow::HelpLines = [] { return Reference(); };
  S().ToggleHelp();
  ScriptWindow::HelpLines = kept;
  ASSERT_TRUE(S().Named("ScriptHelp")->isVisible());
  QQuickItem* link = S().Named("HelpFONT");
  // Named throws for an unknown name, which shows that no item was made for the missing section.
  EXPECT_THROW(S().Named("HelpBLEND"), std::runtime_error);
  const auto found = std::find_if(S().Links.begin(), S().Links.end(), [](auto& l) { return l.Keyword == "FONT"; });
  ASSERT_NE(found, S().Links.end());
  QMetaObject::invokeMethod(link, "pressed");
  // The section's line times the line height of 18 puts it at the top of the view.
  EXPECT_DOUBLE_EQ(S().Named("ScriptHelpScroll")->property("contentY").toDouble(), found->Line * 18.0);
  EXPECT_TRUE(S().Named("ScriptHelpTop")->isVisible());
  QMetaObject::invokeMethod(S().Named("ScriptHelpTop"), "released");
  EXPECT_DOUBLE_EQ(S().Named("ScriptHelpScroll")->property("contentY").toDouble(), 0);
  // The help button hides it again.
  S().ToggleHelp();
  EXPECT_FALSE(S().Named("ScriptHelp")->isVisible());
}

// The cube.

TEST(ScriptCubeTest, AtTheStartItIsTiltedTwentyDegrees) {
  ScriptWindow::Cube cube;
  const ScriptWindow::Cube::Shape shape = cube.Project(QSizeF(160, 160));
  const double s = 42;  // p4 = 0: the largest size
  // The tilt turns the corner about the horizontal axis only, so x stays 80 - 42 = 38. With cos
  // 0.940 and sin 0.342 the y is about 54.9 and the depth about -1.28.
  const double b = 20 * std::numbers::pi / 180;
  EXPECT_DOUBLE_EQ(shape.Side, s);
  // Corner 0 is (-1, -1, -1).
  EXPECT_NEAR(shape.Corners[0].x(), 80 - s, 1e-9);
  EXPECT_NEAR(shape.Corners[0].y(), 80 + (-std::cos(b) + std::sin(b)) * s, 1e-9);
  EXPECT_NEAR(shape.Depths[0], -std::sin(b) - std::cos(b), 1e-9);
  ASSERT_EQ(shape.Edges.size(), 12u);
  // Greater depths are farther away, so the edges run from far to near and the near ones are
  // painted over the far ones.
  for (size_t i = 1; i < shape.Edges.size(); ++i) EXPECT_GE(shape.Edges[i - 1].Depth, shape.Edges[i].Depth);
}

// The phase P[5] picks the colour and the depth darkens it. At the back 0.4 of each channel is
// left: 128, 198 and 68 become 51, 79 and 27. The corners of the cube lie at most 1.73 from its
// centre, so -1.75 and 1.75 enclose every depth it can have.
TEST(ScriptCubeTest, ItsColourMovesBetweenTheKeyColours) {
  ScriptWindow::Cube cube;
  cube.P[5] = 0.5;  // halfway from the second key colour to the third
  EXPECT_EQ(cube.EdgeColour(-1.75), 0xFF80C644u);
  // Far edges are darker: k = 1 - 0.6 at the back.
  EXPECT_EQ(cube.EdgeColour(1.75), 0xFF334F1Bu);
  cube.P[5] = 0;
  EXPECT_EQ(cube.EdgeColour(-5), 0xFF00CFFFu);
}

// P[5] takes 4 s for a full turn and P[0] takes 6 s. The jump of 2000 ms counts as 0.1 s, and with
// the first 0.05 s that makes 0.15 s in all, so the cube does not leap after a pause.
TEST(ScriptCubeTest, AStalledClockMovesThePhasesByATenthOfASecondAtMost) {
  ScriptWindow::Cube cube;
  int64_t now = 1000;
  cube.Now = [&] { return now; };
  cube.Advance();  // the first advance counts 0.05 s
  EXPECT_DOUBLE_EQ(cube.P[5], 0.05 / 4);
  now += 2000;
  cube.Advance();
  EXPECT_DOUBLE_EQ(cube.P[5], 0.15 / 4);
  EXPECT_DOUBLE_EQ(cube.P[0], 0.15 / 6);
}

TEST_F(ScriptWindowTest, TheCubeIsHiddenAndStillWhileTheWindowIsInactive) {
  int64_t now = 5000;
  S().TheCube->Now = [&] { return now; };
  S().IsActive = [] { return false; };
  // A time left from an earlier advance. The inactive tick must clear it to 0, which marks the
  // next advance as a first one.
  S().TheCube->Last = 4000;
  S().Tick();
  EXPECT_FALSE(S().TheCube->isVisible());
  EXPECT_EQ(S().TheCube->Last, 0);
  EXPECT_EQ(S().TheCube->P[0], 0);
  S().IsActive = [] { return true; };
  now += 3000;
  S().Tick();
  EXPECT_TRUE(S().TheCube->isVisible());
  // The 3 s that went by count as 0.05 s and not as the 0.1 s of a stalled clock, because Last was
  // cleared.
  EXPECT_DOUBLE_EQ(S().TheCube->P[0], 0.05 / 6);  // counted as a first advance
  const double p2 = S().TheCube->P[2];
  // The cube, 160 wide, swings over a width of 574: x is 0 at phase 0, reaches 414 at phase 0.5
  // and returns, slowing down at both ends.
  EXPECT_NEAR(S().TheCube->x(), (574 - 160) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * p2)), 1e-9);
}

}  // namespace
}  // namespace gr
