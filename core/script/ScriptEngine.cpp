#include "core/script/ScriptEngine.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/Errors.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/PauseGate.h"
#include "core/effects/photolab/AutoEnhance.h"
#include "core/effects/photolab/Luts.h"

namespace gr {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool IsFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

ScriptEngine::ScriptEngine(ScriptState& state) : State(state) {}

ScriptResult ScriptEngine::Run(const Script& script, const Picture& source, const Picture& start,
                               std::shared_ptr<VectorPicture> vector) {
  Slots.clear();
  VectorSlots.clear();
  RunSource = source;
  Slots["src"] = source;
  Canvas = Working = start;
  Slots["dst"] = start;
  ShapesOwner = vector ? start : nullptr;
  CurrentShapes = vector ? std::make_shared<Shapes>(std::move(vector)) : nullptr;
  FontName = "Arial";
  FontStyle = "";
  FontSize = 24.0f;
  FontColour = 0xFFFFFFFFu;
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
  State.Clear = clear;
  State.FixedSeed = fixedSeed;
  if (LiveContext) LiveContext(nullptr);
  return result;
}

ScriptResult ScriptEngine::Finish(const Picture& picture, const Picture& source, std::string error) const {
  ScriptResult result;
  if (picture) {
    result.Result = picture;
    const auto src = Slots.find("src");
    result.Source = src != Slots.end() ? src->second : source;
    if (CurrentShapes && ShapesOwner == picture) result.Vector = CurrentShapes->Vector;
  } else {
    result.Source = source;
  }
  result.Effect = LastEffect;
  result.P = LastParameters;
  result.Error = std::move(error);
  return result;
}

const ScriptEngine::Picture& ScriptEngine::Slot(const std::string& name, const std::string& after) const {
  const auto found = Slots.find(name);
  if (found == Slots.end()) throw Failure("Slot " + Quoted(name) + " not found" + after);
  return found->second;
}

void ScriptEngine::Reset() {
  Canvas = Working;
  if (CanvasShown) CanvasShown(Working);
  ResetPending = true;
  Working = Slot("src", "");
}

void ScriptEngine::Execute(const ScriptCommand& c) {
  switch (c.Kind) {
    case CommandKind::Effect: RunEffect(c); return;
    case CommandKind::Save:
      Slots[c.Name] = Working;
      if (CurrentShapes && ShapesOwner == Working) VectorSlots[c.Name] = CurrentShapes;
      else VectorSlots.erase(c.Name);
      return;
    case CommandKind::Load: Working = Slot(c.Name, ""); return;
    case CommandKind::Swap: {
      const Picture previous = Slot("src", "");
      Slots["dst"] = previous;
      Slots["src"] = Working;
      return;
    }
    case CommandKind::Reset: Reset(); return;
    case CommandKind::Font:
      if (!c.Name.empty()) FontName = c.Name;
      if (c.Size > 0.0f) FontSize = c.Size;
      if (!c.Style.empty()) FontStyle = c.Style;
      if (c.Colour != 0) FontColour = c.Colour;
      return;
    case CommandKind::Clear: State.Clear = c.On; return;
    case CommandKind::Contour:
      State.ShapeContourOn = c.On;
      if (c.On) State.ShapeContourColour = c.Colour;
      return;
    case CommandKind::Svg:
      State.ContourOn = c.On;
      State.ContourColor = static_cast<int32_t>(c.Colour);
      State.ContourWidth = c.Width;
      return;
    case CommandKind::Antialiasing: State.Antialiasing = c.On; return;
    case CommandKind::LutFile:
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
      State.Lut = std::make_shared<const gr::Lut>(gr::Lut::Load(found != names.end() ? *found : names.front()));
      return;
    }
    case CommandKind::PaletteEmbedded: State.PaletteReference = nullptr; return;
    case CommandKind::Enhance: Working = std::make_shared<const PixelBuffer>(AutoEnhance::Apply(*Working)); return;
    case CommandKind::Canvas: {
      const Picture& src = Slot("src", "");
      auto plain = std::make_shared<PixelBuffer>(src->Width, src->Height);
      std::fill(plain->Pixels.begin(), plain->Pixels.end(), c.Colour);
      Working = PendingCanvas = std::move(plain);
      return;
    }
    case CommandKind::Seed:
      if (c.On) State.FixedSeed.reset();
      else State.FixedSeed = c.Seed;
      return;
    case CommandKind::TruchetSet:
      TileList = IsFile(c.Name) ? TileSet::Load(c.Name) : std::vector<TileSet>();
      if (TileList.empty()) throw Failure("No tile set in " + Quoted(c.Name));
      State.Tile = std::make_shared<const TileSet>(TileList.front());
      return;
    case CommandKind::TruchetTile:
      if (c.Index > 0) {
        if (TileList.empty()) throw Failure(fmt::format("TRUCHET_TILE #{} needs a TRUCHET_SET first", c.Index));
        if (static_cast<size_t>(c.Index) > TileList.size())
          throw Failure(fmt::format("The tile set holds only {} tiles", TileList.size()));
        State.Tile = std::make_shared<const TileSet>(TileList[c.Index - 1]);
      } else {
        State.Tile = c.Tile;
      }
      return;
    case CommandKind::Blend:
    case CommandKind::Texture:
    case CommandKind::Frame:
    case CommandKind::Text:
    case CommandKind::Watermark:
    case CommandKind::Resize:
    case CommandKind::PaletteFile: break;
  }
  throw Failure(c.Describe() + " is not available in this version");
}

void ScriptEngine::RunEffect(const ScriptCommand& c) {
  if (PendingCanvas && Working == PendingCanvas) Reset();
  PendingCanvas = nullptr;
  if (!ResetPending) {
    Canvas = Working;
    if (CanvasShown) CanvasShown(Working);
  } else {
    ResetPending = false;
  }
  ShapesOwner = nullptr;
  CurrentShapes = nullptr;
  const std::vector<int32_t> parameters(c.P.begin(), c.P.end());
  // A LUT_FILE that gave no table skips the lookup effect without a word.
  if (c.EffectId == 404 && LutMissing) {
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
  if (!State.Clear) context.Background = Canvas;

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

}  // namespace gr
