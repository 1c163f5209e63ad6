// The headless mode in this process: how the command line is read, which
// effect runs with which parameters, and the status line of every outcome.
// Effects are stood in for by recording ones where the real effect is not
// the point.
#include "app/automation/Silent.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectMemory.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/photolab/Combine.h"
#include "core/effects/photolab/Frame.h"
#include "core/files/PictureFile.h"
#include "core/image/PixelBuffer.h"
#include "support/FilterPictures.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes, so line ends and picture signatures compare exactly. A file that
// cannot be opened gives an empty string, so a missing status file shows up as a failed comparison
// and not as an exception.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Expected values come from the catalogue, so the tests keep following it when an effect's
// defaults change.
std::array<int32_t, 5> Defaults(int32_t id) { return EffectCatalog::Find(id).value().Defaults; }

// What a stand-in effect was given.
struct Call {
  std::array<int32_t, 5> P{};
  // Starts at -1, which no test expects, so a record that was not filled in cannot pass for an
  // angularity of 0.
  int32_t Angularity = -1;
  int32_t Width = 0;
};

// Puts a recording effect in place of an id for one test. The normal
// function must never run: the mode asks for the alternative one.
class Recorder {
 public:
  explicit Recorder(int32_t id, std::function<void()> behaviour = {})
      : replacement_(id, EffectEntry{[](const PixelBuffer&, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        EffectContext&) -> PixelBuffer {
                                       // A run that came here would also leave calls empty, so the
                                       // tests that count calls notice the wrong choice as well.
                                       throw std::logic_error("the normal function ran");
                                     },
                                     [this, behaviour](const PixelBuffer& source, int32_t p1, int32_t p2,
                                                       int32_t p3, int32_t p4, int32_t p5,
                                                       EffectContext& context) {
                                       if (behaviour) behaviour();
                                       calls.push_back({{p1, p2, p3, p4, p5}, context.Angularity, source.Width});
                                       // The flat result differs from the grey 0xFF808080 input,
                                       // so a saved file of this colour proves that the effect's
                                       // result was written and not a copy of the input.
                                       return test::Filled(source.Width, source.Height, 0xFF102030u);
                                     }}) {}

  std::vector<Call> calls;

 private:
  EffectRegistry::ScopedReplacement replacement_;
};

// Each test gets a folder of its own holding a 12 x 8 grey input. The status file is looked for in
// that folder because the mode writes it beside the output picture, which is also there unless a
// test says otherwise.
class SilentTest : public ::testing::Test {
 protected:
  void SetUp() override { PictureFile::Save(test::Filled(12, 8, 0xFF808080u), input_, 90, 300); }

  Silent::Outcome Run(std::vector<std::string> args) { return Silent::Run(args); }
  std::string Status() const { return ReadText(folder_ / Silent::StatusFileName); }

  // Has to stay the first member: the two paths below are built from it, and members are
  // initialised in the order of their declaration.
  test::TempDir folder_;
  std::string input_ = (folder_ / "in.png").string();
  std::string output_ = (folder_ / "out.png").string();
};

// The option counts in any letter case and at any position, but only as a whole argument:
// "--silently" merely begins with it and is left alone.
TEST(Silent, RecognisesTheSilentOptionAnywhere) {
  EXPECT_TRUE(Silent::Handles({"--SILENT"}));
  EXPECT_TRUE(Silent::Handles({"in.jpg", "out.jpg", "--silent"}));
  EXPECT_FALSE(Silent::Handles({"--silently"}));
  EXPECT_FALSE(Silent::Handles({}));
}

// A successful silent run also has exit code 0, so Handled is what tells the two apart.
TEST(Silent, OtherCommandLinesAreNotHandled) {
  Silent::Outcome outcome = Silent::Run({"--screenshot", "a.png"});
  EXPECT_FALSE(outcome.Handled);
  EXPECT_EQ(outcome.ExitCode, 0);
}

TEST_F(SilentTest, CapitalSwitchWithOnlyPathsRunsTheDefaultEffectAtItsDefaults) {
  Recorder gouache(308);
  Silent::Outcome outcome = Run({"--SILENT", input_, output_});
  EXPECT_TRUE(outcome.Handled);
  EXPECT_EQ(outcome.ExitCode, 0);
  // Exactly one call: the effect runs once per job, and the index 0 used below is valid only after
  // this check.
  ASSERT_EQ(gouache.calls.size(), 1u);
  std::array<int32_t, 5> d = Defaults(308);
  EXPECT_EQ(gouache.calls[0].P, d);
  // Without --angular the effect is given 0, not the -1 that a fresh record holds.
  EXPECT_EQ(gouache.calls[0].Angularity, 0);
  EXPECT_EQ(Status(), "ok effect=308 12x8 P=" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," +
                          std::to_string(d[2]) + "," + std::to_string(d[3]) + "," + std::to_string(d[4]));
  // PNG is lossless, so the flat colour must come back exactly.
  PixelBuffer saved = PixelBuffer::Load(output_);
  EXPECT_EQ(saved, test::Filled(12, 8, 0xFF102030u));
}

// No Recorder here, so the registered effect 308 does the work. Only the size and the status are
// checked, since the pixels are the effect's own matter.
TEST_F(SilentTest, WithoutAnIdTheGouachePainterItselfRuns) {
  PictureFile::Save(test::Filled(24, 16, 0xFF4080C0u), input_, 90, 300);
  Silent::Outcome outcome = Run({"--silent", input_, output_});
  EXPECT_EQ(outcome.ExitCode, 0) << Status();
  const std::array<int32_t, 5> d = Defaults(308);
  EXPECT_EQ(Status(), "ok effect=308 24x16 P=" + std::to_string(d[0]) + "," + std::to_string(d[1]) + "," +
                          std::to_string(d[2]) + "," + std::to_string(d[3]) + "," + std::to_string(d[4]));
  PixelBuffer saved = PixelBuffer::Load(output_);
  EXPECT_EQ(saved.Width, 24);
  EXPECT_EQ(saved.Height, 16);
}

// The argument tests use effects that do not offer the angularity pre-pass,
// whose first use in a process builds a large table: the value the effect
// receives in its context is what they check.
TEST_F(SilentTest, SwitchAfterAnotherArgumentWithAngularityBeforeOrAfter) {
  Recorder luts(404);
  // The order that the mode reads after the switch: input, output, five parameters, effect id.
  std::vector<std::string> job = {"--silent", input_, output_, "1", "2", "3", "4", "5", "404"};
  // Positions are counted from the switch, so "unrelated" in front of it is not taken for the
  // input path. The --angular option and its value may stand after the id or before the switch,
  // again in any letter case.
  std::vector<std::string> after = {"unrelated"};
  after.insert(after.end(), job.begin(), job.end());
  after.insert(after.end(), {"--angular", "60"});
  std::vector<std::string> before = {"--ANGULAR", "60"};
  before.insert(before.end(), job.begin(), job.end());
  for (const auto& args : {after, before}) {
    EXPECT_EQ(Run(args).ExitCode, 0);
    // The status line is the same for both orders and does not mention the angularity; that shows
    // only in the recorded calls.
    EXPECT_EQ(Status(), "ok effect=404 12x8 P=1,2,3,4,5");
  }
  ASSERT_EQ(luts.calls.size(), 2u);
  for (const Call& call : luts.calls) {
    EXPECT_EQ(call.P, (std::array<int32_t, 5>{1, 2, 3, 4, 5}));
    EXPECT_EQ(call.Angularity, 60);
  }
}

TEST_F(SilentTest, ParametersThatAreMissingWrongOrOutOfRange) {
  Recorder luts(404);
  const std::array<int32_t, 5> d = Defaults(404);
  struct Case {
    std::vector<std::string> p;
    std::array<int32_t, 5> expected;
  };
  // Text that is no whole number, an empty text and a negative number each give the default of
  // that position. Surrounding white space, a plus sign and "-0" are accepted. A number above the
  // range is cut to its top, so 500 and 2147483647 become 100, but 99999999999 does not fit into
  // 32 bits and counts as unreadable, which gives the default instead of 100.
  const std::vector<Case> cases = {
      {{"5", "-1", "word", "40", "50"}, {5, d[1], d[2], 40, 50}},
      {{" +7 ", "\t-0", "100", "0", "2147483647"}, {7, 0, 100, 0, 100}},
      {{"500", "-5", "99999999999", "", "1.5"}, {100, d[1], d[2], d[3], d[4]}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--silent", input_, output_};
    args.insert(args.end(), c.p.begin(), c.p.end());
    args.push_back("404");
    // The Recorder lives through the whole loop, so earlier calls have to go before the next case
    // is counted.
    luts.calls.clear();
    EXPECT_EQ(Run(args).ExitCode, 0) << Status();
    ASSERT_EQ(luts.calls.size(), 1u);
    EXPECT_EQ(luts.calls[0].P, c.expected) << c.p[0];
  }
}

// The id is read only from the sixth place after the two paths. With just "3" and "4" given, the 4
// is therefore the second parameter and not an effect id, and the three remaining parameters take
// their defaults.
TEST_F(SilentTest, ParametersBeforeAMissingIdGoToTheDefaultEffect) {
  Recorder gouache(308);
  EXPECT_EQ(Run({"--silent", input_, output_, "3", "4"}).ExitCode, 0);
  const std::array<int32_t, 5> d = Defaults(308);
  ASSERT_EQ(gouache.calls.size(), 1u);
  EXPECT_EQ(gouache.calls[0].P, (std::array<int32_t, 5>{3, 4, d[2], d[3], d[4]}));
}

TEST_F(SilentTest, AngularityValues) {
  Recorder luts(404);
  // Unlike a parameter, an unreadable or negative angularity gives 0 and not a catalogue default.
  // 150 is cut to 100 and " 30 " is trimmed. An --angular at the end of the line with no value
  // after it is no error and also gives 0.
  const std::vector<std::pair<std::vector<std::string>, int32_t>> cases = {
      {{"--angular", "word"}, 0}, {{"--angular", "150"}, 100}, {{"--angular", " 30 "}, 30},
      {{"--angular", "-4"}, 0},   {{"--angular"}, 0},          {{}, 0},
  };
  for (const auto& [tail, expected] : cases) {
    std::vector<std::string> args = {"--silent", input_, output_, "1", "1", "1", "1", "1", "404"};
    args.insert(args.end(), tail.begin(), tail.end());
    luts.calls.clear();
    EXPECT_EQ(Run(args).ExitCode, 0);
    ASSERT_EQ(luts.calls.size(), 1u);
    // A tail of fewer than two entries has no value to print, so the message is then empty.
    EXPECT_EQ(luts.calls[0].Angularity, expected) << (tail.size() > 1 ? tail[1] : "");
  }
}

// A bad id must not fall back to the default effect, which is why the Recorder sits on 308. An
// empty id in the sixth place is refused too, unlike an id left out altogether. The id is repeated
// in the message as it was typed, so for the empty one the status ends with the colon and a space.
TEST_F(SilentTest, AnIdThatIsNotAWholeNumberIsRefused) {
  Recorder gouache(308);
  for (const std::string id : {"word", "308x", "", "3.0"}) {
    Silent::Outcome outcome = Run({"--silent", input_, output_, "1", "2", "3", "4", "5", id});
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(Status(), "ERROR ArgumentError: the effect id is not a whole number: " + id);
  }
  EXPECT_TRUE(gouache.calls.empty());
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(SilentTest, StatusOfEachFailure) {
  const std::string notFound = (folder_ / "none.jpg").string();
  const std::string damaged = (folder_ / "damaged.png").string();
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the run reads them.
  std::ofstream(damaged) << "not a picture";
  struct Case {
    std::vector<std::string> args;
    std::string status;
  };
  // A folder given as input is reported like a missing file. 999 and -308 are readable whole
  // numbers, so they pass the check for a number and fail only in the search for the effect. An
  // empty frame index reaches the frame search as -1, and 10 is the first index past the last
  // frame, #9.
  const std::vector<Case> cases = {
      {{"--silent", notFound, output_}, "ERROR IoError: input not found: " + notFound},
      {{"--silent", folder_.Path().string(), output_}, "ERROR IoError: input not found: " + folder_.Path().string()},
      {{"--silent", damaged, output_}, "ERROR IoError: cannot decode " + damaged},
      {{"--silent", input_, output_, "1", "1", "1", "1", "1", "999"}, "ERROR ArgumentError: unknown effect 999"},
      {{"--silent", input_, output_, "1", "1", "1", "1", "1", "-308"}, "ERROR ArgumentError: unknown effect -308"},
      {{"--silent", input_, output_, "", "", "", "", "", "901"},
       "ERROR ArgumentError: frame #-1 not found (indexes are #0..#9)"},
      {{"--silent", input_, output_, "10", "5", "", "", "", "901"},
       "ERROR ArgumentError: frame #10 not found (indexes are #0..#9)"},
  };
  for (const Case& c : cases) {
    Silent::Outcome outcome = Run(c.args);
    // A failed job still counts as handled; only the exit code and the status line tell of the
    // failure.
    EXPECT_TRUE(outcome.Handled);
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(Status(), c.status);
  }
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(SilentTest, TheBrushStrokesFramePutsAWhiteBorderAroundThePicture) {
  struct Case {
    std::vector<std::string> p;
    std::string details;
    int32_t border;
  };
  // The border is added on both sides: 12 + 2 * 60 = 132 and 8 + 2 * 60 = 128, or 26 x 22 for a
  // border of 7. A first value of 0 or none gives 60. Of the second values, 5 is raised to 10, 500
  // is cut to 200 and -3 gives 40, which is also what an empty one gives.
  const std::vector<Case> cases = {
      {{"0", "5"}, "900 12x8 -> 132x128 P=60,10", 60},
      {{"", "500"}, "900 12x8 -> 132x128 P=60,200", 60},
      {{"7", "-3"}, "900 12x8 -> 26x22 P=7,40", 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--silent", input_, output_, c.p[0], c.p[1], "", "", "", "900"};
    Silent::Outcome outcome = Run(args);
    EXPECT_EQ(outcome.ExitCode, 0) << Status();
    EXPECT_EQ(Status(), "ok effect=" + c.details);
    PixelBuffer saved = PixelBuffer::Load(output_);
    // Checked with ASSERT so that a picture of the wrong size ends the test before its pixels are
    // read.
    ASSERT_EQ(saved.Width, 12 + 2 * c.border);
    EXPECT_EQ(saved.Pixels[0], 0xFFFFFFFFu);  // the corners stay plain white
  }
}

TEST_F(SilentTest, TheNumberedFrameFramesThePictureOnAWhiteMat) {
  const auto& frames = Frame::Builtins();
  // Pairs of frame index and margin. The first and the last index are included, as these are the
  // ends of the valid range.
  for (const auto& [index, margin] : std::vector<std::pair<int32_t, int32_t>>{{0, 20}, {7, 5}, {9, 20}}) {
    // A margin of 20 is passed as an empty text, so these rounds also check that 20 is the
    // default. Only the margin of 5 is written out.
    const std::string p2 = margin == 20 ? "" : std::to_string(margin);
    Silent::Outcome outcome = Run({"--silent", input_, output_, std::to_string(index), p2, "", "", "", "901"});
    EXPECT_EQ(outcome.ExitCode, 0) << Status();
    // The frame itself supplies the expected outer size, so the test holds no measurements of the
    // built-in frames.
    const auto [w, h] = frames[static_cast<size_t>(index)]->OuterSize(12, 8, margin);
    EXPECT_EQ(Status(), fmt::format("ok effect=901 12x8 -> {}x{} P={},{}", w, h, index, margin));
    PixelBuffer saved = PixelBuffer::Load(output_);
    ASSERT_EQ(saved.Width, w);
    ASSERT_EQ(saved.Height, h);
    // The opening is where the mat begins. The picture lies one margin further in, so column
    // o.Left + margin - 1 is the last one of the mat, and the offset of 6 and 4 beyond the margin
    // lands in the middle of the 12 x 8 picture.
    const Combine::IntRect o = frames[static_cast<size_t>(index)]->Opening();
    EXPECT_EQ(test::At(saved, o.Left + margin - 1, o.Top + margin), 0xFFFFFFFFu);  // the mat
    EXPECT_EQ(test::At(saved, o.Left + margin + 6, o.Top + margin + 4), 0xFF808080u);  // the picture
  }
}

TEST_F(SilentTest, FramesAroundADotAndALongStrip) {
  PictureFile::Save(test::Filled(1, 1, 0xFF204060u), input_, 90, 300);
  EXPECT_EQ(Run({"--silent", input_, output_, "", "", "", "", "", "900"}).ExitCode, 0) << Status();
  // Even a single pixel gets the full border: 1 + 2 * 60 = 121 on each side.
  EXPECT_EQ(Status(), "ok effect=900 1x1 -> 121x121 P=60,40");
  const PixelBuffer dot = PixelBuffer::Load(output_);
  EXPECT_EQ(dot.Width, 121);
  EXPECT_EQ(test::At(dot, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Run({"--silent", input_, output_, "3", "", "", "", "", "901"}).ExitCode, 0) << Status();
  const Frame& frame = *Frame::Builtins()[3];
  // Not const, because both values are assigned again for the strip further down.
  auto [w, h] = frame.OuterSize(1, 1, 20);
  EXPECT_EQ(Status(), fmt::format("ok effect=901 1x1 -> {}x{} P=3,20", w, h));
  // Replaces the input of the two runs above. At 20000 x 50, one side is 400 times the other.
  PictureFile::Save(test::Filled(20000, 50, 0xFF204060u), input_, 90, 300);
  EXPECT_EQ(Run({"--silent", input_, output_, "5", "", "", "", "", "901"}).ExitCode, 0) << Status();
  std::tie(w, h) = Frame::Builtins()[5]->OuterSize(20000, 50, 20);
  EXPECT_EQ(Status(), fmt::format("ok effect=901 20000x50 -> {}x{} P=5,20", w, h));
  const PixelBuffer saved = PixelBuffer::Load(output_);
  EXPECT_EQ(saved.Width, w);
  EXPECT_EQ(saved.Height, h);
}

TEST_F(SilentTest, StatusNamesTheKindOfAnEffectFailure) {
  struct Case {
    std::function<void()> fail;
    std::string status;
  };
  // The first word after ERROR names the kind of exception; a plain standard exception and a
  // thrown value of another type are both called Error. For bad_alloc the message is made up from
  // the effect id and the picture size. A line break in a message becomes a space, so that the
  // status stays on one line.
  const std::vector<Case> cases = {
      {[] { throw IoError("cannot read brushes.zip"); }, "ERROR IoError: cannot read brushes.zip"},
      {[] { throw DataError("bad table"); }, "ERROR DataError: bad table"},
      {[] { throw ArgumentError("bad size"); }, "ERROR ArgumentError: bad size"},
      {[] { throw PictureTooLargeException(40000, 30000); },
       "ERROR PictureTooLargeException: The picture is too large (40000 x 30000 pixels)."},
      {[] { throw OperationCanceled(); }, "ERROR OperationCanceled: The operation was canceled."},
      {[] { throw std::bad_alloc(); }, "ERROR OutOfMemory: not enough memory to finish effect 202 on 12 x 8 pixels"},
      {[] { throw std::runtime_error("first line\nsecond line"); }, "ERROR Error: first line second line"},
      {[] { throw 42; }, "ERROR Error: unknown failure"},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so every case has its own failure in place. It throws inside the
    // effect, after the input was read and before anything is saved.
    Recorder failing(202, c.fail);
    Silent::Outcome outcome = Run({"--silent", input_, output_, "1", "1", "1", "1", "1", "202"});
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(Status(), c.status);
  }
  // The output path was the same in all rounds, so one check at the end covers every failure.
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(SilentTest, OutputFormatFollowsTheExtensionAndReplacesAnOldFile) {
  Recorder cartoon(501);
  const std::string jpeg = (folder_ / "out.JPG").string();
  // The old content must be gone afterwards: the file has to begin with the JPEG signature FF D8
  // FF, although the extension is written in capitals.
  std::ofstream(jpeg) << "old";
  EXPECT_EQ(Run({"--silent", input_, jpeg, "1", "1", "1", "1", "1", "501"}).ExitCode, 0);
  std::string bytes = ReadText(jpeg);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  const std::string other = (folder_ / "out.bin").string();
  EXPECT_EQ(Run({"--silent", input_, other, "1", "1", "1", "1", "1", "501"}).ExitCode, 0);
  // An extension that names no known format gives a PNG, recognised here by its signature of eight
  // bytes.
  EXPECT_EQ(ReadText(other).substr(0, 8), "\x89PNG\r\n\x1A\n");
}

TEST_F(SilentTest, OutputInAMissingFolderFailsWithoutAStatusFile) {
  Recorder cartoon(501);
  // Neither "no" nor "such" exists. The mode must not create them, and the status file, which
  // belongs beside the output, has no place to go either. It is not put beside the input instead.
  const fs::path missing = folder_ / "no" / "such" / "out.png";
  Silent::Outcome outcome = Run({"--silent", input_, missing.string(), "1", "1", "1", "1", "1", "501"});
  EXPECT_TRUE(outcome.Handled);
  EXPECT_EQ(outcome.ExitCode, 1);
  // The effect did run: the missing folder stops the job only when the result is saved.
  EXPECT_EQ(cartoon.calls.size(), 1u);
  EXPECT_FALSE(fs::exists(folder_ / "no"));
  EXPECT_FALSE(fs::exists(folder_ / Silent::StatusFileName));
}

TEST_F(SilentTest, PlantedStatusLinkIsReplacedNotFollowed) {
  // A link under the status file's name must not let a run overwrite
  // another file.
  Recorder cartoon(501);
  const fs::path victim = folder_ / "victim.txt";
  std::ofstream(victim) << "precious";
  // The target exists and holds text, so a write through the link would show as changed content.
  fs::create_symlink(victim, folder_ / Silent::StatusFileName);
  EXPECT_EQ(Run({"--silent", input_, output_, "1", "1", "1", "1", "1", "501"}).ExitCode, 0);
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(folder_ / Silent::StatusFileName));
  // Fourteen characters reach up to the space after the id, which is enough to tell a successful
  // run.
  EXPECT_EQ(Status().substr(0, 14), "ok effect=501 ");
}

TEST_F(SilentTest, StatusThatCannotBeWrittenGoesToStandardError) {
  Recorder cartoon(501);
  // A folder under that name cannot be replaced by a file, so writing the status fails even where
  // permissions would not stop it.
  fs::create_directory(folder_ / Silent::StatusFileName);
  ::testing::internal::CaptureStderr();
  Silent::Outcome outcome = Run({"--silent", input_, output_, "1", "1", "1", "1", "1", "501"});
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // The picture was saved, so a lost status file does not turn the run into a failure.
  EXPECT_EQ(outcome.ExitCode, 0);
  // The printed line ends with a line break, while the text in the status file has none.
  EXPECT_EQ(printed, "ok effect=501 12x8 P=1,1,1,1,1\n");
  EXPECT_TRUE(fs::is_directory(folder_ / Silent::StatusFileName));
  // A status file that is written is not printed.
  fs::remove(folder_ / Silent::StatusFileName);
  ::testing::internal::CaptureStderr();
  Run({"--silent", input_, output_, "1", "1", "1", "1", "1", "501"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SilentTest, InputOrOutputThatIsNotARegularFileIsRefused) {
  // Reading a FIFO would wait for ever; writing one would replace it.
  Recorder cartoon(501);
  const std::string pipe = (folder_ / "pipe.png").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Nothing has the pipe open at its other end, so a run that opened it would hang the whole test
  // program.
  EXPECT_EQ(Run({"--silent", pipe, output_, "1", "1", "1", "1", "1", "501"}).ExitCode, 1);
  EXPECT_EQ(Status(), "ERROR IoError: input is not a regular file: " + pipe);
  EXPECT_EQ(Run({"--silent", input_, pipe, "1", "1", "1", "1", "1", "501"}).ExitCode, 1);
  EXPECT_EQ(Status(), "ERROR IoError: cannot write " + pipe + ": it is not a regular file");
  // Still a pipe: it was neither replaced by a picture nor removed.
  EXPECT_EQ(fs::status(pipe).type(), fs::file_type::fifo);
  // One call for two runs. The refused input gave no picture to work on, so the call belongs to
  // the second run, whose output is refused only after the effect has finished.
  EXPECT_EQ(cartoon.calls.size(), 1u);
}

TEST_F(SilentTest, OutputThatIsTheInputIsRefusedAndThePhotoKept) {
  Recorder cartoon(501);
  // The bytes are kept before the first run, so that any rewrite of the photo shows, even one with
  // the same pixels.
  const std::string photo = ReadText(input_);
  const std::string link = (folder_ / "link.png").string();
  fs::create_symlink(input_, link);
  const std::string hard = (folder_ / "hard.png").string();
  // A hard link has a path of its own and nothing to resolve, so comparing path texts would miss
  // it; the files themselves have to be compared. The "." path below is the opposite case, one
  // file under two spellings.
  fs::create_hard_link(input_, hard);
  const std::string dotted = (folder_ / "." / "in.png").string();
  for (const std::string& output : {input_, link, hard, dotted}) {
    EXPECT_EQ(Run({"--silent", input_, output, "1", "1", "1", "1", "1", "501"}).ExitCode, 1) << output;
    EXPECT_EQ(Status(), "ERROR ArgumentError: the output file is the input file: " + output);
    EXPECT_EQ(ReadText(input_), photo) << output;
  }
  // Through the link as the input, too.
  EXPECT_EQ(Run({"--silent", link, input_, "1", "1", "1", "1", "1", "501"}).ExitCode, 1);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadText(input_), photo);
  // The refusal comes before the effect starts, so no work is done for a result that could not be
  // saved.
  EXPECT_TRUE(cartoon.calls.empty());
}

TEST_F(SilentTest, OutputWithTheLongestNameTheFolderTakesIsSaved) {
  Recorder cartoon(501);
  // 251 letters and ".png" make 255 characters, the usual limit for a file name. Saving first
  // under a longer name made from this one would fail here.
  const std::string output = (folder_ / (std::string(251, 'o') + ".png")).string();
  EXPECT_EQ(Run({"--silent", input_, output, "1", "1", "1", "1", "1", "501"}).ExitCode, 0) << Status();
  EXPECT_EQ(PixelBuffer::Load(output), test::Filled(12, 8, 0xFF102030u));
}

TEST_F(SilentTest, RunThatDoesNotFitInMemoryIsRefusedBeforeItStarts) {
  Recorder cartoon(501);
  // With 1000 as the figure for available memory, even a 12 x 8 picture asks for too much.
  EffectMemory::ScopedAvailable tight(1000);
  EXPECT_EQ(Run({"--silent", input_, output_, "1", "1", "1", "1", "1", "501"}).ExitCode, 1);
  // The wording differs from a bad_alloc during the run, which says "to finish effect". The 62
  // characters end after the picture size, and the rest of the line is left unchecked.
  EXPECT_EQ(Status().substr(0, 62), "ERROR OutOfMemory: not enough memory for effect 501 on 12 x 8 ");
  EXPECT_TRUE(cartoon.calls.empty());
  EXPECT_FALSE(fs::exists(output_));
}

// A picture with soft regions and grain, on which the angularity pre-pass
// has something to simplify.
PixelBuffer Scene() {
  PixelBuffer picture(96, 72);
  uint32_t seed = 7;
  for (int32_t y = 0; y < picture.Height; ++y) {
    for (int32_t x = 0; x < picture.Width; ++x) {
      // The unsigned product wraps around at 32 bits, and the fixed seed gives the same picture in
      // each run. The top four bits are taken as grain from 0 to 15, since the low bits of such a
      // generator repeat quickly.
      seed = seed * 1664525u + 1013904223u;
      int32_t grain = static_cast<int32_t>(seed >> 28);
      int32_t dx = x - 40, dy = y - 30;
      // A disc around (40, 30) with a radius of about 22, the square root of 500.
      bool disc = dx * dx + dy * dy < 500;
      // No channel can pass 255 and spill into its neighbour when packed: the largest are 200 + 15
      // = 215 for red, 90 + 71 + 15 = 176 for green and 180 + 15 = 195 for blue.
      uint32_t r = static_cast<uint32_t>((disc ? 200 : 40 + x) + grain);
      uint32_t g = static_cast<uint32_t>((disc ? 60 : 90 + y) + grain);
      uint32_t b = static_cast<uint32_t>((x > 70 ? 180 : 50) + grain);
      picture.Pixels[static_cast<size_t>(y) * picture.Width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return picture;
}

// The saved result of a registered effect at its defaults, with and without
// an angularity of 60.
std::pair<std::string, std::string> WithAndWithoutAngularity(const test::TempDir& folder, int32_t id) {
  const std::string input = (folder / "scene.png").string();
  PictureFile::Save(Scene(), input, 90, 300);
  const std::string plain = (folder / "plain.png").string(), angular = (folder / "angular.png").string();
  // The id has to stand in the sixth place after the paths, so the five parameters cannot be left
  // out. -1 in each place asks for its default.
  const std::string idText = std::to_string(id);
  EXPECT_EQ(Silent::Run({"--silent", input, plain, "-1", "-1", "-1", "-1", "-1", idText}).ExitCode, 0)
      << ReadText(folder / Silent::StatusFileName);
  EXPECT_EQ(
      Silent::Run({"--silent", input, angular, "-1", "-1", "-1", "-1", "-1", idText, "--angular", "60"}).ExitCode,
      0)
      << ReadText(folder / Silent::StatusFileName);
  // Whole files are returned, not pixels, so a test for equality also relies on equal pixels being
  // encoded to equal bytes.
  return {ReadText(plain), ReadText(angular)};
}

TEST(SilentAngularity, ChangesTheResultOfAnEffectThatOffersIt) {
  const int32_t id = 200;
  ASSERT_TRUE(EffectRegistry::Find(id)) << "the test needs effect " << id;
  test::TempDir folder;
  auto [plain, angular] = WithAndWithoutAngularity(folder, id);
  // A picture that was not saved reads as empty text and would differ from the other one, so the
  // test below could pass without a result.
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(plain, angular);
}

TEST(SilentAngularity, LeavesAnEffectWithoutItUnchanged) {
  // 201 does not offer the pre-pass; 106 neither, while 201 is not built.
  const int32_t id = EffectRegistry::Find(201) ? 201 : 106;
  ASSERT_TRUE(EffectRegistry::Find(id)) << "the test needs effect " << id;
  test::TempDir folder;
  auto [plain, angular] = WithAndWithoutAngularity(folder, id);
  // Two missing files would compare as equal, so at least one has to be there.
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain, angular);
}

}  // namespace
}  // namespace gr
