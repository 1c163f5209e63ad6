/*
 * Runs a script's commands in order against a working picture, a set of named slots and the
 * caller's ScriptState. Pictures are shared and read-only: a step that changes the image puts a
 * new picture into Working, and comparing pointers tells whether two roles still hold the same
 * one. Run prepares the slots, hands each command to Execute and lets Finish turn the outcome, or
 * an exception's message, into the result. Vector shapes travel beside the pixels and describe
 * Working only while ShapesOwner points at that same picture. Canvas is the background for the
 * next effect.
 */
#include "core/script/ScriptEngine.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/PauseGate.h"
#include "core/effects/photolab/AutoEnhance.h"
#include "core/effects/Parallelism.h"
#include "core/effects/photolab/Luts.h"
#include "core/effects/photolab/PaintKit.h"
#include "core/files/TextFile.h"
#include "core/image/Canvas.h"
#include "core/image/ImageFilters.h"
#include "core/image/Paint.h"
#include "core/image/Text.h"
#include "core/files/PictureLimit.h"
#include "core/image/Geometry.h"
#include "core/image/Numerics.h"
#include "core/image/Resample.h"

namespace gr {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The error_code overload reports a missing or unreachable path as false instead of throwing, so
// each caller decides what a missing file means.
bool IsFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Folds ASCII letters only, independent of the locale. The sizes are compared first because this
// form of std::equal would otherwise read past the end of a shorter b.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Sides beyond this make pictures no screen or printer shows, and take
// minutes to fill.
constexpr int32_t kMaxResizeSide = 20000;

// A logo wider than this many pictures only costs memory.
constexpr double kMaxMarkWidths = 4.0;

// The drawing blend mode of a script's mode number.
BlendMode ModeOf(int32_t mode) {
  // Mode 3, the default of a command, and every number not listed end up as source-over. Mode 24
  // is also tested by number in Blend, so the two places must agree.
  switch (mode) {
    case 14: return BlendMode::Screen;
    case 15: return BlendMode::Overlay;
    case 16: return BlendMode::Darken;
    case 17: return BlendMode::Lighten;
    case 20: return BlendMode::HardLight;
    case 21: return BlendMode::SoftLight;
    case 22: return BlendMode::Difference;
    case 24: return BlendMode::Multiply;
    default: return BlendMode::SrcOver;
  }
}

// A length against the picture's extent in whole pixels.
int32_t Pixels(const ScriptLength& length, int32_t extent) {
  // A percentage never gives less than one pixel: 50 % of 640 is 320, and 0.01 % of 640 is 1. An
  // absolute length isn't raised, so zero or a negative value reaches the caller, and Resize
  // refuses it.
  if (length.Percent) return std::max(1, RoundToInt32(static_cast<double>(extent) * length.Value / 100.0));
  return RoundToInt32(length.Value);
}

std::shared_ptr<const PixelBuffer> Resized(const PixelBuffer& picture, int32_t width, int32_t height) {
  return std::make_shared<const PixelBuffer>(
      Resample::Resize(picture, width, height, SamplingOptions::Mitchell(), false));
}

}  // namespace

ScriptEngine::ScriptEngine(ScriptState& state) : State(state) {}

ScriptResult ScriptEngine::Run(const Script& script, const Picture& source, const Picture& start,
                               std::shared_ptr<VectorPicture> vector) {
  // Slots belong to one run. "src" and "dst" are filled in beforehand, so a script can load or
  // blend them without saving them first.
  Slots.clear();
  VectorSlots.clear();
  RunSource = source;
  Slots["src"] = source;
  Canvas = Working = start;
  Slots["dst"] = start;
  // Shapes handed in describe the start picture. Without them both members are null, and the
  // ownership tests further down fail as they should.
  ShapesOwner = vector ? start : nullptr;
  CurrentShapes = vector ? std::make_shared<Shapes>(std::move(vector)) : nullptr;
  FontName = "Arial";
  FontStyle = "";
  FontSize = 24.0f;
  FontColour = 0xFFFFFFFFu;
  // Returns before State is touched, so there is nothing to put back.
  if (script.Commands.empty()) return Finish(nullptr, source, "Script is empty");

  // CLEAR, NOCLEAR and SEED last only for the run.
  const bool clear = State.Clear;
  const std::optional<int32_t> fixedSeed = State.FixedSeed;
  ScriptResult result;
  int32_t line = 0;
  try {
    const int32_t count = static_cast<int32_t>(script.Commands.size());
    for (int32_t i = 0; i < count; ++i) {
      const ScriptCommand& command = script.Commands[i];
      line = command.Line;
      if (CommandProgress) CommandProgress(i + 1, count, command.Describe());
      // The pause comes before the cancel check, so a cancel requested while paused stops the run
      // before this command has done anything.
      PauseGate::Wait();
      Cancel.ThrowIfCancellationRequested();
      Execute(command);
    }
    result = Finish(Working, source, "");
  } catch (const OperationCanceled&) {
    result = Finish(nullptr, source, "Cancelled by user");
  } catch (const std::exception& error) {
    result = Finish(nullptr, source, Script::FormatError(line, error.what()));
  }
  // Reached after success, cancellation and failure alike. Changes to other State members, such as
  // the LUT, the tile or the contour settings, stay in place after the run.
  State.Clear = clear;
  State.FixedSeed = fixedSeed;
  // An effect that throws skips the LiveContext(nullptr) call in RunEffect. Its context lived on
  // that function's stack, so the receiver must be told to let go of the pointer here.
  if (LiveContext) LiveContext(nullptr);
  return result;
}

// A null picture marks a run without a result: Source is then the caller's original. Otherwise
// Source is the "src" slot, which SWAP, RESIZE and the frames may have replaced. The last effect
// and its parameters are reported in both cases.
ScriptResult ScriptEngine::Finish(const Picture& picture, const Picture& source, std::string error) const {
  ScriptResult result;
  if (picture) {
    result.Result = picture;
    const auto src = Slots.find("src");
    result.Source = src != Slots.end() ? src->second : source;
    // Shapes are passed on only if no later step has replaced the picture they describe.
    if (CurrentShapes && ShapesOwner == picture) result.Vector = CurrentShapes->Vector;
  } else {
    result.Source = source;
  }
  result.Effect = LastEffect;
  result.P = LastParameters;
  result.Error = std::move(error);
  return result;
}

// The suffix completes the message for the caller, for example: Slot "keep" not found for BLEND.
// The returned reference points into Slots, so it shows the new picture once that entry is
// assigned again.
const ScriptEngine::Picture& ScriptEngine::Slot(const std::string& name, const std::string& after) const {
  const auto found = Slots.find(name);
  if (found == Slots.end()) throw Failure("Slot " + Quoted(name) + " not found" + after);
  return found->second;
}

// The picture made so far becomes the background and the source becomes the input again.
// ResetPending tells the next RunEffect to keep this Canvas, which it would otherwise overwrite
// with Working.
void ScriptEngine::Reset() {
  Canvas = Working;
  if (CanvasShown) CanvasShown(Working);
  ResetPending = true;
  Working = Slot("src", "");
}

// A Failure thrown from here ends the run, and Run adds the line number to its message.
void ScriptEngine::Execute(const ScriptCommand& c) {
  switch (c.Kind) {
    case CommandKind::Effect: RunEffect(c); return;
    case CommandKind::Save:
      Slots[c.Name] = Working;
      // The slot shares the Shapes object instead of copying it. When the picture has no shapes,
      // an older entry of that name must go, or BLEND would pair the new pixels with old shapes.
      if (CurrentShapes && ShapesOwner == Working) VectorSlots[c.Name] = CurrentShapes;
      else VectorSlots.erase(c.Name);
      return;
    case CommandKind::Load: Working = Slot(c.Name, ""); return;
    // The old source moves to "dst" and the result becomes "src". Working itself stays, so
    // afterwards it and the source are the same picture, a case ApplyFrame treats specially.
    case CommandKind::Swap: {
      const Picture previous = Slot("src", "");
      Slots["dst"] = previous;
      Slots["src"] = Working;
      return;
    }
    case CommandKind::Reset: Reset(); return;
    case CommandKind::Font:
      // Each value that is not given keeps what an earlier FONT line, or the start of the run, had
      // set.
      if (!c.Name.empty()) FontName = c.Name;
      if (c.Size > 0.0f) FontSize = c.Size;
      if (!c.Style.empty()) FontStyle = c.Style;
      if (c.Colour != 0) FontColour = c.Colour;
      return;
    case CommandKind::Clear: State.Clear = c.On; return;
    case CommandKind::Contour:
      State.ShapeContourOn = c.On;
      // Switching contours off leaves the last colour in State.
      if (c.On) State.ShapeContourColour = c.Colour;
      return;
    case CommandKind::Svg:
      State.ContourOn = c.On;
      State.ContourColor = static_cast<int32_t>(c.Colour);
      State.ContourWidth = c.Width;
      return;
    case CommandKind::Antialiasing: State.Antialiasing = c.On; return;
    case CommandKind::LutFile:
      // A missing file or one without tables is no error: the previous table stays in State, and
      // LutMissing makes RunEffect pass the picture through for effect 404.
      if (IsFile(c.Name)) {
        std::vector<gr::Lut> tables = gr::Lut::LoadFile(c.Name);
        LutMissing = tables.empty();
        if (!tables.empty()) State.Lut = std::make_shared<const gr::Lut>(std::move(tables.front()));
      } else {
        LutMissing = true;
      }
      return;
    case CommandKind::LutEmbedded: {
      LutMissing = false;
      const std::vector<std::string>& names = gr::Lut::EmbeddedNames();
      if (names.empty()) throw Failure("No embedded LUT");
      const auto found = std::find_if(names.begin(), names.end(),
                                      [&](const std::string& name) { return EqualsIgnoreCase(name, c.Name); });
      // A name that matches no embedded table falls back to the first one instead of failing.
      State.Lut = std::make_shared<const gr::Lut>(gr::Lut::Load(found != names.end() ? *found : names.front()));
      return;
    }
    case CommandKind::PaletteEmbedded: State.PaletteReference = nullptr; return;
    case CommandKind::Enhance: Working = std::make_shared<const PixelBuffer>(AutoEnhance::Apply(*Working)); return;
    case CommandKind::Canvas: {
      const Picture& src = Slot("src", "");
      auto plain = std::make_shared<PixelBuffer>(src->Width, src->Height);
      std::fill(plain->Pixels.begin(), plain->Pixels.end(), c.Colour);
      // Both members get the same pointer. RunEffect compares them to see whether the plain canvas
      // is still the working picture when the next effect starts.
      Working = PendingCanvas = std::move(plain);
      return;
    }
    case CommandKind::Seed:
      // An empty optional means an automatic seed, so On clears the value instead of storing one.
      if (c.On) State.FixedSeed.reset();
      else State.FixedSeed = c.Seed;
      return;
    case CommandKind::TruchetSet:
      // A missing file is treated like an empty set, so both give the same message. The first tile
      // becomes current, and the list is kept for later TRUCHET_TILE #N lines.
      TileList = IsFile(c.Name) ? TileSet::Load(c.Name) : std::vector<TileSet>();
      if (TileList.empty()) throw Failure("No tile set in " + Quoted(c.Name));
      State.Tile = std::make_shared<const TileSet>(TileList.front());
      return;
    case CommandKind::TruchetTile:
      // Tiles count from 1: with three tiles, #1 is TileList[0], #3 is TileList[2] and #4 fails.
      // An index of zero or less means that the line described the tile itself.
      if (c.Index > 0) {
        if (TileList.empty()) throw Failure(fmt::format("TRUCHET_TILE #{} needs a TRUCHET_SET first", c.Index));
        if (static_cast<size_t>(c.Index) > TileList.size())
          throw Failure(fmt::format("The tile set holds only {} tiles", TileList.size()));
        State.Tile = std::make_shared<const TileSet>(TileList[c.Index - 1]);
      } else {
        State.Tile = c.Tile;
      }
      return;
    case CommandKind::Texture: ApplyTexture(c); return;
    case CommandKind::Frame: ApplyFrame(c); return;
    case CommandKind::Resize: Resize(c); return;
    case CommandKind::PaletteFile: {
      PixelBuffer picture;
      try {
        picture = PixelBuffer::Load(c.Name);
      } catch (const OperationCanceled&) {
        // Cancellation must pass through unchanged, or Run would report it as an unreadable
        // picture.
        throw;
      } catch (const std::exception&) {
        throw Failure("Cannot read the picture " + Quoted(c.Name));
      }
      auto reference = std::make_shared<gr::PaletteReference>(gr::PaletteReference::FromPicture(picture));
      reference->File = c.Name;
      State.PaletteReference = std::move(reference);
      return;
    }
    case CommandKind::Blend: Blend(c); return;
    case CommandKind::Watermark: Watermark(c); return;
    case CommandKind::Text: DrawText(c); return;
  }
}

void ScriptEngine::RunEffect(const ScriptCommand& c) {
  // After a CANVAS line the plain picture is the background, not the input. Reset moves it to
  // Canvas and brings the source back as Working. If another command has replaced Working since,
  // the pointers differ and nothing is reset.
  if (PendingCanvas && Working == PendingCanvas) Reset();
  PendingCanvas = nullptr;
  if (!ResetPending) {
    Canvas = Working;
    if (CanvasShown) CanvasShown(Working);
  } else {
    ResetPending = false;
  }
  // The old shapes describe the effect's input. They are dropped before the effect runs, and new
  // ones are set only if it delivers some.
  ShapesOwner = nullptr;
  CurrentShapes = nullptr;
  const std::vector<int32_t> parameters(c.P.begin(), c.P.end());
  // A LUT_FILE that gave no table skips the lookup effect without a word.
  if (c.EffectId == 404 && LutMissing) {
    // The clone is a separate picture with the same pixels, and the effect still counts as the
    // last one run.
    Working = std::make_shared<const PixelBuffer>(Working->Clone());
    LastEffect = c.EffectId;
    LastParameters = parameters;
    return;
  }
  // A plain canvas is the paper Watercolor 4 paints on.
  const std::optional<uint32_t> paper = Canvas != RunSource ? Canvas->UniformColour() : std::nullopt;
  if (paper) State.Paper = {true, RunSource, *paper};
  else if (State.Paper.Has && State.Paper.For != RunSource) State.Paper = {};

  EffectContext context;
  context.Threads = State.Threads;
  context.Cancel = Cancel;
  context.Progress = EffectProgress;
  context.FixedSeed = State.FixedSeed;
  context.LiveViewWanted = static_cast<bool>(LiveContext);
  context.Angularity = c.Angular;
  context.SmoothEdges = c.Smooth;
  if (State.ShapeContourOn) context.ShapeContour = State.ShapeContourColour;
  context.ContourOn = State.ContourOn;
  context.ContourColor = static_cast<uint32_t>(State.ContourColor);
  context.ContourWidth = State.ContourWidth;
  context.VectorOutput = State.VectorOutput;
  if (c.EffectId == 313 && State.Paper.Has) context.PaperColour = State.Paper.Colour;
  context.Lut = State.Lut;
  context.PaletteReference = State.PaletteReference;
  context.TileSet = State.Tile;
  const auto brushes = State.CustomBrushes.find(c.EffectId);
  if (brushes != State.CustomBrushes.end()) context.CustomBrushes = brushes->second;
  // With CLEAR in force the effect gets no background. Otherwise it gets the Canvas chosen at the
  // top of this function.
  if (!State.Clear) context.Background = Canvas;

  // The context is a local variable, so the receiver may use the pointer only until the matching
  // call with nullptr.
  if (LiveContext) LiveContext(&context);
  Working = std::make_shared<const PixelBuffer>(EffectRunner::Run(c.EffectId, *Working, parameters, &context, true));
  if (LiveContext) LiveContext(nullptr);
  if (context.Vector) {
    ShapesOwner = Working;
    CurrentShapes = std::make_shared<Shapes>(context.Vector);
  }
  LastEffect = c.EffectId;
  LastParameters = parameters;
}

namespace {

// Entry #index of a list of textures or frames, or the current choice when
// the line named none.
template <typename T>
const std::shared_ptr<const T>& Choose(const std::vector<std::shared_ptr<const T>>& list,
                                       const std::shared_ptr<const T>& current, int32_t index, const char* what) {
  // A negative index asks for the current choice and skips this check. With three textures, #3
  // gives "Texture #3 not found (indexes are #0..#2)".
  if (index >= 0 && static_cast<size_t>(index) >= list.size())
    throw ScriptEngine::Failure(fmt::format("{} #{} not found (indexes are #0..#{})", what, index,
                                            static_cast<int64_t>(list.size()) - 1));
  const std::shared_ptr<const T>& chosen = index >= 0 ? list[index] : current;
  if (!chosen) throw ScriptEngine::Failure(fmt::format("No {} chosen", what));
  return chosen;
}

}  // namespace

void ScriptEngine::ApplyTexture(const ScriptCommand& c) {
  const std::shared_ptr<const gr::Texture>& texture = Choose(State.Textures, State.Texture, c.Index, "Texture");
  // Negative means not given, so a strength or scale of zero written in the script is used as it
  // stands.
  const int32_t strength = c.Amount >= 0 ? c.Amount : State.TextureStrength;
  const float scale = c.Scale >= 0.0f ? c.Scale : State.TextureScale;
  Working = std::make_shared<const PixelBuffer>(texture->Apply(*Working, strength, scale, State.FixedSeed));
}

void ScriptEngine::ApplyFrame(const ScriptCommand& c) {
  const uint32_t colour = c.Colour != 0 ? c.Colour : State.FrameColour;
  const Picture source = Slot("src", "");
  if (c.Brushstrokes) {
    EffectContext context;
    context.Threads = Parallelism::ProcessorCount();
    context.Cancel = Cancel;
    context.Progress = EffectProgress;
    context.FixedSeed = State.FixedSeed;
    const int32_t width = c.Amount >= 0 ? c.Amount : 60;
    // Widths of the brush outside 10 to 200 are pulled to the nearer limit, so 5 becomes 10.
    const int32_t brush = std::clamp(c.Brush, 10, 200);
    // The source gets the same border, unpainted, so that source and result
    // keep one size for RESET, BLEND and the effects that read the source.
    const bool sourceIsWorking = source == Working;
    const bool sameSize = source->Width == Working->Width && source->Height == Working->Height;
    // The source goes along as second picture only if it differs from Working and has its size.
    // Otherwise the call gets null.
    Frame::Strokes framed = Frame::ApplyStrokes(*Working, !sourceIsWorking && sameSize ? source.get() : nullptr,
                                                colour, width, brush, context);
    Working = std::make_shared<const PixelBuffer>(std::move(framed.Framed));
    if (sourceIsWorking) {
      Slots["src"] = Working;
    } else if (framed.Second) {
      Slots["src"] = std::make_shared<const PixelBuffer>(std::move(*framed.Second));
    } else {
      // The sizes differ, so the source is framed in a call of its own. It is passed as its own
      // companion, and only the companion's unpainted border is kept.
      Frame::Strokes own = Frame::ApplyStrokes(*source, source.get(), colour, width, brush, context);
      Slots["src"] = std::make_shared<const PixelBuffer>(std::move(*own.Second));
    }
    return;
  }
  const std::shared_ptr<const gr::Frame>& frame = Choose(State.Frames, State.Frame, c.Index, "Frame");
  const int32_t margin = c.Amount >= 0 ? c.Amount : State.FrameMargin;
  const SamplingOptions sampling = SamplingOptions::Mitchell();
  const bool sourceIsWorking = source == Working;
  // Working is framed first, so the source can share the finished picture if both were the same.
  // Otherwise it gets its own frame with the same settings.
  Working = frame->Apply(*Working, margin, colour, c.Shadow, sampling);
  Slots["src"] = sourceIsWorking ? Working : frame->Apply(*source, margin, colour, c.Shadow, sampling);
}

void ScriptEngine::Resize(const ScriptCommand& c) {
  // Percentages refer to the working picture, not the source. Both sides are worked out before
  // Working changes.
  const int32_t w = Pixels(c.X, Working->Width);
  const int32_t h = Pixels(c.Y, Working->Height);
  // Sizes beyond what the program holds are refused before anything is made.
  if (w <= 0 || h <= 0 || w > kMaxResizeSide || h > kMaxResizeSide ||
      int64_t{w} * int64_t{h} > MaxPicturePixels)
    throw Failure(fmt::format("Could not create {}x{} surface", w, h));
  if (CurrentShapes && ShapesOwner == Working) {
    // The vector form is drawn anew at the new size and keeps up with it.
    Working = std::make_shared<const PixelBuffer>(CurrentShapes->Vector->Render(w, h, true));
    ShapesOwner = Working;
    CurrentShapes->Vector = std::make_shared<VectorPicture>(Geometry::ResizeVector(*CurrentShapes->Vector, w, h));
  } else {
    Working = Resized(*Working, w, h);
  }
  // The source takes the same pixel size, even if its proportions were different, so that later
  // steps can combine the two. The background follows below for the same reason.
  Slots["src"] = Resized(*Slot("src", ""), w, h);
  Canvas = Working;
  if (CanvasShown) CanvasShown(Working);
}

}  // namespace gr

namespace gr {

// Below 50 % the value places the near edge, above it the far edge, and exactly 50 % centres. With
// an extent of 1000 and a size of 200, 10 % gives 100, 50 % gives 400 and 100 % gives 800. An
// absolute length is used directly as the near edge.
float ScriptEngine::Place(const ScriptLength& length, float extent, float size) {
  if (!length.Percent) return length.Value;
  const float v = extent * length.Value / 100.0f;
  if (length.Value < 50.0f) return v;
  if (length.Value > 50.0f) return v - size;
  return v - size / 2.0f;
}

ScriptEngine::Picture ScriptEngine::BlendPictures(const PixelBuffer& working, const PixelBuffer& slot, float opacity,
                                                  int32_t mode) {
  Picture fitted;
  const PixelBuffer* over = &slot;
  // The slot is stretched to the working size, so the result always has the size of the working
  // picture and the drawing below maps pixel to pixel.
  if (slot.Width != working.Width || slot.Height != working.Height) {
    fitted = Resized(slot, working.Width, working.Height);
    over = fitted.get();
  }
  Paint paint;
  // Opacity becomes the alpha byte of the paint: 0.5 gives 127.5, which rounds to the even 128, so
  // the colour is 0x80000000. Values outside 0 to 1 are clamped first.
  paint.Colour = static_cast<uint32_t>(RoundEven(std::clamp(opacity, 0.0f, 1.0f) * 255.0f)) << 24;
  paint.Blend = ModeOf(mode);
  return std::make_shared<const PixelBuffer>(PaintKit::DrawOn(
      working, [&](gr::Canvas& canvas) { canvas.DrawImage(*over, 0.0f, 0.0f, SamplingOptions::Nearest(), &paint); }));
}

void ScriptEngine::Blend(const ScriptCommand& c) {
  const Picture slot = Slot(c.Name, " for BLEND");
  const auto slotShapes = VectorSlots.find(c.Name);
  // Decided before Working is replaced, since ShapesOwner no longer matches afterwards. Shapes
  // survive a blend only if both sides have them and the mode is source-over or multiply.
  const bool vectorBlend = CurrentShapes && ShapesOwner == Working && slotShapes != VectorSlots.end() &&
                           (c.Mode == 3 || c.Mode == 24);
  Working = BlendPictures(*Working, *slot, c.Opacity, c.Mode);
  if (!vectorBlend) return;
  const std::shared_ptr<Shapes>& other = slotShapes->second;
  // If the slot shares the current Shapes object, null is passed in place of a second vector. An
  // empty result means that the overlay could not be expressed as shapes, so only the pixels go
  // on.
  std::optional<VectorPicture> merged = CurrentShapes->Vector->AddOverlay(
      other == CurrentShapes ? nullptr : other->Vector.get(), other, c.Opacity, c.Mode == 24);
  if (merged) {
    ShapesOwner = Working;
    CurrentShapes = std::make_shared<Shapes>(std::make_shared<VectorPicture>(std::move(*merged)));
  } else {
    ShapesOwner = nullptr;
    CurrentShapes = nullptr;
  }
}

void ScriptEngine::Watermark(const ScriptCommand& c) {
  if (!IsFile(c.Name)) throw Failure("Watermark file not found: " + c.Name);
  Picture logo;
  try {
    // Everything below measures the trimmed logo, so transparent margins affect neither its size
    // nor its position.
    logo = PaintKit::TrimTransparent(std::make_shared<const PixelBuffer>(PixelBuffer::Load(c.Name)));
  } catch (const OperationCanceled&) {
    throw;
  } catch (const std::exception&) {
    return;  // a file that is no picture leaves the picture unmarked
  }
  if (!logo || logo->Width <= 0 || logo->Height <= 0) return;
  const double pictureWidth = Working->Width;
  // Without a width the logo keeps its own, up to a quarter of the picture: an 800x400 logo on a
  // picture 1000 wide becomes 250x125. The cap is applied before the height is derived, so the
  // proportions hold.
  double w = c.MarkWidth.Value > 0.0f
                 ? (c.MarkWidth.Percent ? c.MarkWidth.Value * pictureWidth / 100.0 : c.MarkWidth.Value)
                 : std::min(static_cast<double>(logo->Width), 0.25 * pictureWidth);
  w = std::min(w, kMaxMarkWidths * pictureWidth);
  const double h = w * logo->Height / logo->Width;
  // The reduced copy only supplies the pixels. The target rectangle uses the exact w and h, so
  // rounding the width here doesn't move or distort the mark.
  const Picture reduced = PaintKit::HalveDown(logo, RoundToInt32(w));
  const float x = Place(c.X, static_cast<float>(Working->Width), static_cast<float>(w));
  const float y = Place(c.Y, static_cast<float>(Working->Height), static_cast<float>(h));
  const Rect where{x, y, x + static_cast<float>(w), y + static_cast<float>(h)};
  Working = std::make_shared<const PixelBuffer>(PaintKit::DrawOn(
      *Working, [&](gr::Canvas& canvas) { PaintKit::DrawImage(canvas, *reduced, where, c.Alpha / 100.0f); }));
}

}  // namespace gr

namespace gr {

void ScriptEngine::DrawText(const ScriptCommand& c) {
  if (c.Name.empty()) return;
  // The line's own style wins over that of FONT. After trimming and upper-casing, only the exact
  // words BOLD, ITALIC and BOLDITALIC have an effect; "bold italic" with a space gives the plain
  // face.
  std::string style(TextFile::Trim(!c.Style.empty() ? c.Style : FontStyle));
  std::transform(style.begin(), style.end(), style.begin(),
                 [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; });
  const float size = c.Size > 0.0f ? c.Size : FontSize;
  const uint32_t colour = c.Colour != 0 ? c.Colour : FontColour;
  // An unknown family falls back to the default typeface inside MakeFont.
  const std::string family = !c.Font.empty() ? c.Font : FontName;
  const bool bold = style == "BOLD" || style == "BOLDITALIC";
  const bool italic = style == "ITALIC" || style == "BOLDITALIC";
  const Font font = PaintKit::MakeFont(family, bold, italic, size);
  // The shadow grows with the text but never falls below two pixels: size 24 gives 2 for both
  // values, size 100 gives an offset of 5 and a blur of 4.
  const float offset = std::max(2.0f, 0.05f * size);
  const float blur = std::max(2.0f, 0.04f * size);
  Paint paint;
  paint.AntiAlias = true;
  paint.Colour = colour;
  if (c.ShadowOn) paint.ImageFilter = ImageFilters::DropShadow(offset, offset, blur, blur, 0xDD000000u, false);
  // The outline is measured at the origin, so Left and Top tell how far the ink lies from the
  // drawing position. Subtracting them lines up the visible ink. With Left 3, width 100 and a
  // picture 500 wide, 100 % gives x = 397, and the ink runs from 400 to 500.
  const Rect ink = Text::Outline(c.Name, font, 0.0f, 0.0f).Bounds();
  const float x = Place(c.X, static_cast<float>(Working->Width), ink.Width()) - ink.Left;
  const float y = Place(c.Y, static_cast<float>(Working->Height), ink.Height()) - ink.Top;
  Working = std::make_shared<const PixelBuffer>(
      PaintKit::DrawOn(*Working, [&](gr::Canvas& canvas) { Text::Draw(canvas, c.Name, font, x, y, paint); }));
}

}  // namespace gr
