/*
 * Runs short script texts through ScriptEngine and checks the error text, the pictures returned
 * and the state left behind. Apart from the Place and pause gate tests, each test goes through
 * RunText, which parses the text and hands Run a source picture and a starting working picture.
 * The ScriptState belongs to the test and can outlive an engine, while slots, canvas and loaded
 * tile set are held by the engine. Callbacks have to be set before Run, because they report from
 * inside it. Pictures are shared pointers: comparing two of them checks identity, comparing their
 * Pixels checks content.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/effects/PauseGate.h"
#include "core/effects/stylize/TileSet.h"
#include "core/files/PictureEncoders.h"
#include "core/script/Script.h"
#include "core/script/ScriptEngine.h"
#include "support/FilterPictures.h"
#include "support/TempDir.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

using Picture = ScriptEngine::Picture;

// Each call allocates a new picture, so a test that compares pointers has to keep the one it
// passed in. Later size checks count from these 32 x 24 pixels.
Picture Photo(uint32_t seed) { return std::make_shared<const PixelBuffer>(test::Noise(32, 24, seed)); }

// A parse error is recorded as a non-fatal failure, so the caller still gets the script and goes
// on to run it.
Script Parsed(const std::string& text) {
  auto [script, errors] = Script::Parse(text);
  EXPECT_TRUE(errors.empty()) << text << ": " << (errors.empty() ? "" : errors.front());
  return script;
}

// The two pictures have separate roles: source is what result.Source is checked against, start is
// the working picture the commands change.
ScriptResult RunText(ScriptEngine& engine, const std::string& text, const Picture& source, const Picture& start) {
  return engine.Run(Parsed(text), source, start, nullptr);
}

// Comments and blank lines parse without errors but leave no commands, and it is the engine that
// reports this. A failed run gives a null Result and still hands back the source it was given.
TEST(ScriptEngine, EmptyScript) {
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  const ScriptResult result = RunText(engine, "# nothing\n\n   # still nothing", source, source);
  EXPECT_EQ(result.Error, "Script is empty");
  EXPECT_FALSE(result.Result);
  EXPECT_EQ(result.Source, source);
}

TEST(ScriptEngine, MissingSlotNamesTheLine) {
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  const ScriptResult result = RunText(engine, "LOAD nothere", source, source);
  EXPECT_EQ(result.Error, "Line 1: Slot \"nothere\" not found");
  EXPECT_FALSE(result.Result);
  EXPECT_EQ(result.Source, source);
  EXPECT_EQ(RunText(engine, "SWAP\n\nLOAD Other", source, source).Error, "Line 3: Slot \"other\" not found");
}

TEST(ScriptEngine, SwapLoadDstAndReset) {
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  const Picture start = Photo(2);
  std::vector<Picture> canvases;
  engine.CanvasShown = [&](const Picture& canvas) { canvases.push_back(canvas); };
  // With source A and working picture B, SWAP makes B the source, keeps B as the working picture
  // and puts A into the slot dst.
  const ScriptResult swapped = RunText(engine, "SWAP", source, start);
  EXPECT_EQ(swapped.Result, start);  // the working picture stays
  EXPECT_EQ(swapped.Source, start);
  EXPECT_EQ(engine.Slots.at("dst"), source);

  // The run is given the original pair again, so SWAP repeats the exchange: LOAD dst fetches A,
  // SAVE keeps it, and RESET returns the working picture to B, the current source, not to the A
  // that Run was called with.
  const ScriptResult result = RunText(engine, "SWAP\nLOAD dst\nSAVE keep\nRESET", source, start);
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(engine.Slots.at("keep"), source);  // LOAD dst gave the previous source
  EXPECT_EQ(result.Result, start);             // RESET went on from the picture swapped in
  // Both runs together announce a single canvas. It is still the engine's canvas at the end, so
  // RESET changes the working picture without touching the canvas.
  ASSERT_EQ(canvases.size(), 1u);
  EXPECT_EQ(canvases[0], source);
  EXPECT_EQ(engine.Canvas, source);
}

TEST(ScriptEngine, SeedAndClearLastOnlyForTheRun) {
  ScriptState state;
  // Differs from the 7 in the script, so a restored seed can be told from one left over by the
  // run.
  state.FixedSeed = 3;
  ScriptEngine engine(state);
  std::optional<int32_t> seedInside;
  bool clearInside = true;
  engine.CommandProgress = [&](int32_t index, int32_t count, const std::string&) {
    // Progress is reported before a command runs. At 3 of 3, SEED and NOCLEAR have therefore taken
    // effect and SWAP is still to come, which makes this the moment to see the values that hold
    // only inside the run.
    if (index == count) seedInside = state.FixedSeed, clearInside = state.Clear;
  };
  const Picture source = Photo(1);
  EXPECT_EQ(RunText(engine, "SEED 7\nNOCLEAR\nSWAP", source, source).Error, "");
  EXPECT_EQ(seedInside, 7);
  EXPECT_FALSE(clearInside);
  EXPECT_EQ(state.FixedSeed, 3);
  EXPECT_TRUE(state.Clear);
  // A failing run restores them too.
  EXPECT_NE(RunText(engine, "SEED AUTO\nNOCLEAR\nLOAD x", source, source).Error, "");
  EXPECT_EQ(state.FixedSeed, 3);
  EXPECT_TRUE(state.Clear);
}

// Unlike the seed and the clear flag, these switches stay in the state after the run. Colours
// written as six hex digits are stored with full alpha, so #F03510 becomes 0xFFF03510.
TEST(ScriptEngine, StateSwitches) {
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  EXPECT_EQ(RunText(engine, "CONTOUR ON #F03510\nSVG PATHS #102030 2\nANTIALIASING OFF", source, source).Error, "");
  EXPECT_TRUE(state.ShapeContourOn);
  EXPECT_EQ(state.ShapeContourColour, 0xFFF03510u);
  EXPECT_TRUE(state.ContourOn);
  // This field is signed, so the expected colour is cast; with its top bit set it is a negative
  // number.
  EXPECT_EQ(state.ContourColor, static_cast<int32_t>(0xFF102030u));
  EXPECT_EQ(state.ContourWidth, 2.0f);
  EXPECT_FALSE(state.Antialiasing);
  // The two commands switch off differently: CONTOUR OFF keeps the colour for a later ON, while
  // SVG FILLS puts the colour back to 0 and the width back to 1.
  EXPECT_EQ(RunText(engine, "CONTOUR OFF\nSVG FILLS", source, source).Error, "");
  EXPECT_FALSE(state.ShapeContourOn);
  EXPECT_EQ(state.ShapeContourColour, 0xFFF03510u);
  EXPECT_EQ(state.ContourColor, 0);
  EXPECT_EQ(state.ContourWidth, 1.0f);
}

TEST(ScriptEngine, TruchetTiles) {
  const test::TempDir dir;
  const std::vector<TileSet> two{TileSet::Presets()[0], TileSet::Presets()[1]};
  TileSet::Save(dir / "two.grt", two);
  const std::string set = "TRUCHET_SET " + (dir / "two.grt").string() + "\n";
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  // Tiles are numbered from 1: in a set of two, #2 is two[1] and #3 is already out of range.
  EXPECT_EQ(RunText(engine, set + "TRUCHET_TILE #3", source, source).Error, "Line 2: The tile set holds only 2 tiles");
  EXPECT_EQ(RunText(engine, set + "TRUCHET_TILE #2", source, source).Error, "");
  ASSERT_TRUE(state.Tile);
  EXPECT_EQ(state.Tile->Kind, two[1].Kind);
  // A tile spelled out by name and numbers needs no set and replaces the one picked before.
  EXPECT_EQ(RunText(engine, "TRUCHET_TILE Waves 2 10 46 0 100", source, source).Error, "");
  EXPECT_EQ(state.Tile->Kind, TileKind::Wave);

  // A new engine on the same state still finds state.Tile filled, but it has no loaded set, so a
  // numbered tile is refused until TRUCHET_SET has run on this engine.
  ScriptEngine fresh(state);
  EXPECT_EQ(RunText(fresh, "TRUCHET_TILE #1", source, source).Error,
            "Line 1: TRUCHET_TILE #1 needs a TRUCHET_SET first");
  const std::string missing = (dir / "missing.grt").string();
  EXPECT_EQ(RunText(fresh, "TRUCHET_SET " + missing, source, source).Error,
            "Line 1: No tile set in \"" + missing + "\"");
}

// A missing lookup file does not stop the script. LutMissing is raised, and the effect still
// counts as run and is named in the result.
TEST(ScriptEngine, MissingLutSkipsTheLookupEffect) {
  const test::TempDir dir;
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  const ScriptResult result = RunText(
      engine, "LUT_FILE " + (dir / "missing.cube").string() + "\nEFFECT 404 50 50 50 50 50", source, source);
  EXPECT_EQ(result.Error, "");
  ASSERT_TRUE(result.Result);
  // The result is a new picture with the same pixels: the pointers differ, the content does not.
  EXPECT_NE(result.Result, source);
  EXPECT_EQ(result.Result->Pixels, source->Pixels);
  EXPECT_EQ(result.Effect, 404);
  EXPECT_TRUE(engine.LutMissing);
}

TEST(ScriptEngine, EffectRunsWithClampedParameters) {
  ScriptState state;
  state.Threads = 2;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  const ScriptResult result = RunText(engine, "SEED 5\nEFFECT 401 300 900 0 0 0", source, source);
  EXPECT_EQ(result.Error, "");
  ASSERT_TRUE(result.Result);
  EXPECT_EQ(result.Effect, 401);
  // 300 and 900 are cut to 100, the zeros stay, and the result reports the values after clamping.
  EXPECT_EQ(result.P, (std::vector<int32_t>{100, 100, 0, 0, 0}));
  EXPECT_EQ(result.Result->Width, 32);
  EXPECT_EQ(result.Result->Height, 24);
}

TEST(ScriptEngine, PlainCanvasIsWatercolourPaper) {
  ScriptState state;
  state.Threads = 2;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  std::optional<uint32_t> paper;
  Picture background;
  // The callback can come without a context. The check keeps such a call from wiping the colour
  // and background copied out earlier.
  engine.LiveContext = [&](EffectContext* context) {
    if (context) paper = context->PaperColour, background = context->Background;
  };
  const ScriptResult result =
      RunText(engine, "SEED 1\nCANVAS #F5EEDC\nNOCLEAR\nEFFECT 313 50 50 50 50 50", source, source);
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(paper, 0xFFF5EEDCu);
  ASSERT_TRUE(background);
  EXPECT_EQ(background->UniformColour(), 0xFFF5EEDCu);
  EXPECT_EQ(result.Source, source);  // colours come from the source
  // The state remembers the paper after the run, together with the picture it belongs to. For is
  // compared by pointer, so an equal copy of the source would not match.
  EXPECT_TRUE(state.Paper.Has);
  EXPECT_EQ(state.Paper.For, source);
  EXPECT_EQ(state.Paper.Colour, 0xFFF5EEDCu);
}

TEST(ScriptEngine, Cancellation) {
  ScriptState state;
  state.Threads = 2;
  const Picture source = Photo(1);
  {
    // The token is cancelled before Run starts, so not even a cheap command like SWAP may produce
    // a result, and the source comes back unchanged.
    ScriptEngine engine(state);
    CancelSource cancel;
    cancel.Cancel();
    engine.Cancel = cancel.Token();
    const ScriptResult result = RunText(engine, "SWAP", source, source);
    EXPECT_EQ(result.Error, "Cancelled by user");
    EXPECT_FALSE(result.Result);
    EXPECT_EQ(result.Source, source);
  }
  {
    // Cancelled from inside a running effect.
    ScriptEngine engine(state);
    CancelSource cancel;
    engine.Cancel = cancel.Token();
    // The first progress report from the effect cancels the run. The run then has to end with the
    // error and no picture, neither a half-finished one nor the one SWAP would leave.
    engine.EffectProgress = [&](int32_t) { cancel.Cancel(); };
    const ScriptResult result = RunText(engine, "EFFECT 300 50 50 50 50 50\nSWAP", source, source);
    EXPECT_EQ(result.Error, "Cancelled by user");
    EXPECT_FALSE(result.Result);
  }
}

TEST(ScriptEngine, ResizeRoundsAndResizesTheSource) {
  ScriptState state;
  ScriptEngine engine(state);
  const auto odd = std::make_shared<const PixelBuffer>(test::Noise(101, 101, 4));
  // The odd side of 101 makes the half fall exactly between two sizes. The source is resized along
  // with the working picture, and the canvas becomes the very object returned as the result.
  const ScriptResult half = RunText(engine, "RESIZE 50% 50%", odd, odd);
  ASSERT_EQ(half.Error, "");
  EXPECT_EQ(half.Result->Width, 50);  // 50.5 rounds to even
  EXPECT_EQ(half.Result->Height, 50);
  EXPECT_EQ(half.Source->Width, 50);
  EXPECT_EQ(engine.Canvas, half.Result);
  const auto small = std::make_shared<const PixelBuffer>(test::Noise(50, 50, 4));
  // 1% of 50 is 0.5, which rounds to even as 0 and is then raised to 1, so a side never vanishes.
  // The 32 x 24 working picture ends up at the same 1 x 1.
  const ScriptResult tiny = RunText(engine, "RESIZE 1% 1%", small, Photo(2));
  ASSERT_EQ(tiny.Error, "");
  EXPECT_EQ(tiny.Result->Width, 1);
  EXPECT_EQ(tiny.Result->Height, 1);
  EXPECT_EQ(tiny.Source->Width, 1);
  // A comma is accepted as the decimal sign: 10,6 is read as 10.6 and rounds to 11.
  const ScriptResult pixels = RunText(engine, "RESIZE 40 10,6", small, small);
  EXPECT_EQ(pixels.Result->Width, 40);
  EXPECT_EQ(pixels.Result->Height, 11);
}

// A script cannot ask for a picture larger than the program holds.
TEST(ScriptEngine, ResizeRefusesHugeSizes) {
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  // 100000% of 32 is 32000 while 100% of 24 stays 24; 20001 is one step past the widest size
  // accepted below; 1e12 is held at the largest int32_t instead of overflowing. The error names
  // the size after this conversion.
  const std::pair<const char*, const char*> cases[] = {
      {"RESIZE 100000% 100%", "Line 1: Could not create 32000x24 surface"},
      {"RESIZE 20001 10", "Line 1: Could not create 20001x10 surface"},
      {"RESIZE 1e12 1e12", "Line 1: Could not create 2147483647x2147483647 surface"},
  };
  for (const auto& [line, error] : cases) {
    const ScriptResult result = RunText(engine, line, source, source);
    EXPECT_EQ(result.Error, error) << line;
    EXPECT_FALSE(result.Result) << line;
  }
  // A width of 20000 still works, so the limit lies exactly between this and the 20001 refused
  // above.
  EXPECT_EQ(RunText(engine, "RESIZE 20000 24", source, source).Result->Width, 20000);
}

TEST(ScriptEngine, TexturesAndFrames) {
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  const ScriptResult textured = RunText(engine, "TEXTURE #0 50 1", source, source);
  ASSERT_EQ(textured.Error, "");
  EXPECT_EQ(textured.Result->Width, 32);
  EXPECT_NE(textured.Result->Pixels, source->Pixels);
  // Textures and frames are numbered from 0, unlike truchet tiles, so the last valid index is the
  // list size less one.
  EXPECT_EQ(RunText(engine, "TEXTURE #99 50 1", source, source).Error,
            "Line 1: Texture #99 not found (indexes are #0..#" + std::to_string(state.Textures.size() - 1) + ")");
  EXPECT_EQ(RunText(engine, "FRAME #99", source, source).Error,
            "Line 1: Frame #99 not found (indexes are #0..#" + std::to_string(state.Frames.size() - 1) + ")");
  // A frame makes the picture larger, and the source has to take the same size so that later
  // commands can still match the two.
  const ScriptResult framed = RunText(engine, "FRAME #0 5 #FF0000", source, Photo(2));
  ASSERT_EQ(framed.Error, "");
  EXPECT_GT(framed.Result->Width, 32);
  EXPECT_EQ(framed.Source->Width, framed.Result->Width);
  EXPECT_EQ(framed.Source->Height, framed.Result->Height);
}

// The seed fixes where the texture starts, as it fixes every effect.
TEST(ScriptEngine, ASeededTextureRepeatsItsPicture) {
  ScriptState state;
  const Picture source = Photo(1);
  std::vector<std::vector<uint32_t>> runs;
  // Each round has its own engine, and the script sets the seed itself, so nothing but that seed
  // can make the four pictures agree.
  for (int run = 0; run < 4; ++run) {
    ScriptEngine engine(state);
    const ScriptResult textured = RunText(engine, "SEED 5\nTEXTURE #0 80 1", source, source);
    ASSERT_EQ(textured.Error, "");
    runs.push_back(textured.Result->Pixels);
  }
  for (const auto& pixels : runs) EXPECT_EQ(pixels, runs.front());
}

// The painted border grows the picture; the source must grow with it.
TEST(ScriptEngine, BrushstrokesFrameKeepsSourceAndResultOneSize) {
  ScriptState state;
  state.Threads = 2;
  const Picture source = Photo(1);
  // Covers both a working picture that is the same object as the source and one that is separate.
  for (const Picture& start : {source, Photo(2)}) {
    ScriptEngine engine(state);
    const ScriptResult result = RunText(engine, "SEED 3\nFRAME brushstrokes 6 #FFFFFF brush=10", source, start);
    ASSERT_EQ(result.Error, "");
    // A border of 6 on both sides adds 12 to the width: 32 becomes 44.
    EXPECT_EQ(result.Result->Width, 32 + 12);
    EXPECT_EQ(result.Source->Width, result.Result->Width);
    EXPECT_EQ(result.Source->Height, result.Result->Height);
  }
}

TEST(ScriptEngine, VectorFormFollowsResizeAndIsLostToRasterCommands) {
  ScriptState state;
  state.Threads = 2;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  // The slot is saved before the resize, so it would still hold the 32 wide drawing if it had a
  // copy of its own. 200% of 32 gives the 64 checked below.
  const ScriptResult vector = RunText(engine, "SEED 2\nEFFECT 505 50 50 50 50 50\nSAVE v\nRESIZE 200% 200%", source, source);
  ASSERT_EQ(vector.Error, "");
  ASSERT_TRUE(vector.Vector);
  EXPECT_EQ(vector.Vector->Width, 64);
  EXPECT_EQ(vector.Result->Width, 64);
  // The slot shares the vector form and so follows the resize too.
  EXPECT_EQ(engine.VectorSlots.at("v")->Vector, vector.Vector);
  // TEXTURE works on pixels, so the drawing made by the same effect no longer describes the
  // picture and is dropped.
  const ScriptResult raster = RunText(engine, "SEED 2\nEFFECT 505 50 50 50 50 50\nTEXTURE", source, source);
  ASSERT_EQ(raster.Error, "");
  EXPECT_FALSE(raster.Vector);
}

TEST(ScriptEngine, PlaceEdgesAndCentre) {
  struct Case {
    ScriptLength length;
    float expected;
  };
  // For an item of 20 in a span of 200, 1% is measured to its near edge (2), 50% to its centre
  // (100 - 10 = 90) and 99% to its far edge (198 - 20 = 178). Plain pixel lengths pass through
  // unchanged, negative ones included.
  const Case cases[] = {
      {{12, false}, 12.0f}, {{1, true}, 2.0f}, {{99, true}, 198.0f - 20.0f}, {{50, true}, 100.0f - 10.0f},
      {{-10, false}, -10.0f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ScriptEngine::Place(c.length, 200.0f, 20.0f), c.expected);
}

TEST(ScriptEngine, BlendSlots) {
  ScriptState state;
  ScriptEngine engine(state);
  const Picture source = Photo(1);
  const Picture start = Photo(2);
  // src can be used without a SAVE, but any other unknown name fails, and BLEND adds its own name
  // to the message LOAD gives.
  EXPECT_EQ(RunText(engine, "BLEND nothere 50", source, start).Error, "Line 1: Slot \"nothere\" not found for BLEND");
  // Opaque pictures: full opacity gives the slot, none keeps the picture.
  EXPECT_EQ(RunText(engine, "BLEND src 100", source, start).Result->Pixels, source->Pixels);
  EXPECT_EQ(RunText(engine, "BLEND src 0", source, start).Result->Pixels, start->Pixels);
  const ScriptResult half = RunText(engine, "BLEND src 50 multiply", source, start);
  ASSERT_EQ(half.Error, "");
  EXPECT_NE(half.Result->Pixels, start->Pixels);
  // A slot of another size is stretched over the picture.
  const ScriptResult stretched = RunText(engine, "RESIZE 16 12\nSAVE small\nLOAD dst\nBLEND small 100", source, start);
  // RESIZE had brought the working picture down to 16 x 12. A width of 32 shows that LOAD dst gave
  // back a full-size picture and that the slot was fitted to it, not the other way round.
  ASSERT_EQ(stretched.Error, "");
  EXPECT_EQ(stretched.Result->Width, 32);
}

TEST(ScriptEngine, Watermarks) {
  const test::TempDir dir;
  const PixelBuffer logo = test::Filled(8, 4, 0xFFFF0000u);
  const std::optional<std::vector<uint8_t>> png = PictureEncoders::EncodePng(logo);
  ASSERT_TRUE(png);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before a
  // script opens the file.
  std::ofstream(dir / "logo.png", std::ios::binary).write(reinterpret_cast<const char*>(png->data()), png->size());
  std::ofstream(dir / "notapicture.png") << "hello";
  ScriptState state;
  ScriptEngine engine(state);
  const auto white = std::make_shared<const PixelBuffer>(test::Filled(32, 24, 0xFFFFFFFFu));
  const std::string missing = (dir / "missing.png").string();
  // A path that does not exist stops the script, whereas a file that exists but cannot be decoded
  // is passed over below without an error.
  EXPECT_EQ(RunText(engine, "WATERMARK 0 0 " + missing, white, white).Error,
            "Line 1: Watermark file not found: " + missing);
  const ScriptResult skipped = RunText(engine, "WATERMARK 0 0 " + (dir / "notapicture.png").string(), white, white);
  EXPECT_EQ(skipped.Error, "");
  EXPECT_EQ(skipped.Result->Pixels, white->Pixels);
  // Default width: the logo's own 8 pixels (under a quarter of 32), at the top left.
  const ScriptResult marked = RunText(engine, "WATERMARK 0 0 " + (dir / "logo.png").string(), white, white);
  ASSERT_EQ(marked.Error, "");
  // Pixels are indexed as row * 32 + column. (2, 1) lies inside the 8 x 4 logo, (12, 1) to the
  // right of it and (2, 10) below it.
  EXPECT_EQ(marked.Result->Pixels[1 * 32 + 2], 0xFFFF0000u);
  EXPECT_EQ(marked.Result->Pixels[1 * 32 + 12], 0xFFFFFFFFu);
  EXPECT_EQ(marked.Result->Pixels[10 * 32 + 2], 0xFFFFFFFFu);
  // 50% 50% centres it; 100% of the width covers a 32 x 16 band.
  const ScriptResult wide =
      RunText(engine, "WATERMARK 50% 50% " + (dir / "logo.png").string() + " width=100%", white, white);
  ASSERT_EQ(wide.Error, "");
  // The band is 16 rows high in a picture of 24, so it covers rows 4 to 19: row 12 is red, rows 1
  // and 22 stay white.
  EXPECT_EQ(wide.Result->Pixels[12 * 32 + 16], 0xFFFF0000u);
  EXPECT_EQ(wide.Result->Pixels[1 * 32 + 16], 0xFFFFFFFFu);
  EXPECT_EQ(wide.Result->Pixels[22 * 32 + 16], 0xFFFFFFFFu);
}

TEST(ScriptEngine, TextDrawsOnCopies) {
  ScriptState state;
  ScriptEngine engine(state);
  const auto white = std::make_shared<const PixelBuffer>(test::Filled(32, 24, 0xFFFFFFFFu));
  // SAVE shares the picture with the slot. If TEXT drew into that picture in place, LOAD would
  // bring the letter back with it.
  const ScriptResult back = RunText(engine, "SAVE a\nTEXT 50% 50% 'H' size=16 color=#000000\nLOAD a", white, white);
  ASSERT_EQ(back.Error, "");
  EXPECT_EQ(back.Result->Pixels, white->Pixels);

  const ScriptResult text = RunText(engine, "TEXT 50% 50% 'H' size=16 color=#000000", white, white);
  ASSERT_EQ(text.Error, "");
  // The box starts inside out, so with no dark pixel right stays at -1 and the ASSERT_GE below
  // fails before any centre is worked out.
  int32_t left = 32, right = -1, top = 24, bottom = -1;
  for (int32_t y = 0; y < 24; ++y)
    for (int32_t x = 0; x < 32; ++x)
      if ((text.Result->Pixels[y * 32 + x] & 0xFF) < 128) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  ASSERT_GE(right, left);
  // The letter's ink is centred on the picture.
  EXPECT_NEAR((left + right) / 2.0, 15.5, 1.5);
  // Rows run from 0 to 23, so their middle is 11.5, just as 15.5 is the middle of 32 columns.
  EXPECT_NEAR((top + bottom) / 2.0, 11.5, 1.5);
  // An empty text is valid and changes no pixel.
  EXPECT_EQ(RunText(engine, "TEXT 1 1 ''", white, white).Result->Pixels, white->Pixels);

  // Drawing text leaves the picture without a vector form.
  ScriptState vectorState;
  vectorState.Threads = 2;
  ScriptEngine vectorEngine(vectorState);
  const ScriptResult raster = RunText(vectorEngine, "SEED 2\nEFFECT 505 50 50 50 50 50\nTEXT 1 1 x", white, white);
  ASSERT_EQ(raster.Error, "");
  EXPECT_FALSE(raster.Vector);
}

// The pause prompt holds a run before its next command, and a cancel while
// paused ends it once the gate opens.
TEST(ScriptEngine, WaitsAtThePauseGateBeforeEachCommand) {
  // The gate is shared by the whole process. The destructor opens it however the test ends; left
  // closed, it would hold up every later run.
  struct OpenAtEnd {
    ~OpenAtEnd() { PauseGate::SetPaused(false); }
  } openAtEnd;
  ScriptState state;
  ScriptEngine engine(state);
  std::vector<std::string> steps;
  // A promise can be fulfilled only once, so the callback sets it for the first command alone.
  std::promise<void> announced;
  engine.CommandProgress = [&](int32_t index, int32_t count, const std::string& text) {
    steps.push_back(fmt::format("{}/{} {}", index, count, text));
    if (index == 1) announced.set_value();
  };
  const Picture source = Photo(1);
  const Script script = Parsed("SAVE held\nSWAP");
  // The gate has to be closed before the thread starts, or SAVE could run before the check below.
  PauseGate::SetPaused(true);
  ScriptResult result;
  std::thread run([&] { result = engine.Run(script, source, source, nullptr); });
  // Progress is announced before the wait at the gate, so this returns although no command can run
  // yet.
  announced.get_future().wait();
  // The run is parked at the gate: the first command has not run yet.
  EXPECT_EQ(engine.Slots.count("held"), 0u);
  PauseGate::SetPaused(false);
  // The worker thread writes result and steps, so they are read only after the join.
  run.join();
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(engine.Slots.count("held"), 1u);
  EXPECT_EQ(steps, (std::vector<std::string>{"1/2 Save → held", "2/2 Swap source ↔ result"}));
}

}  // namespace
}  // namespace gr
