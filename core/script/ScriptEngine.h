// Runs a parsed script on one picture: named picture slots, a working
// picture, the canvas the next effect paints over, the vector form of the
// working picture when it has one, and the choices of a ScriptState. One
// engine serves one run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/effects/CancelToken.h"
#include "core/effects/EffectContext.h"
#include "core/effects/stylize/TileSet.h"
#include "core/image/PixelBuffer.h"
#include "core/script/Script.h"
#include "core/script/ScriptState.h"
#include "core/vector/VectorPicture.h"

namespace gr {

class ScriptEngine {
 public:
  using Picture = std::shared_ptr<const PixelBuffer>;

  // The vector form of a picture; shared between the working picture and
  // the slots it was saved to.
  class Shapes {
   public:
    explicit Shapes(std::shared_ptr<VectorPicture> vector) : Vector(std::move(vector)) {}
    std::shared_ptr<VectorPicture> Vector;
  };

  // A script error: its message is the text shown after "Line N: ".
  struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  explicit ScriptEngine(ScriptState& state);

  ScriptState& State;
  // Before each command: 1-based index, command count, its progress text.
  std::function<void(int32_t, int32_t, const std::string&)> CommandProgress;
  std::function<void(int32_t)> EffectProgress;
  // The new canvas, whenever it changes.
  std::function<void(const Picture&)> CanvasShown;
  // The effect's context just before it runs and nullptr right after; being
  // set asks effects for live pictures.
  std::function<void(EffectContext*)> LiveContext;
  std::map<std::string, Picture> Slots;
  std::map<std::string, std::shared_ptr<Shapes>> VectorSlots;
  Picture Working;
  Picture Canvas;
  Picture RunSource;
  Picture PendingCanvas;
  Picture ShapesOwner;
  std::shared_ptr<Shapes> CurrentShapes;
  std::vector<TileSet> TileList;
  std::vector<int32_t> LastParameters;
  int32_t LastEffect = 0;
  bool ResetPending = false;
  bool LutMissing = false;
  CancelToken Cancel;
  std::string FontName;
  std::string FontStyle;
  float FontSize = 24.0f;
  uint32_t FontColour = 0xFFFFFFFFu;

  // Runs the script from start (usually the current result; may be source
  // itself) with source as the colour source. Never throws: failures,
  // cancellation and an empty script come back in the result's Error.
  ScriptResult Run(const Script& script, const Picture& source, const Picture& start,
                   std::shared_ptr<VectorPicture> vector);

  // The left or top edge of an element of that size along the extent: a
  // pixel length as it stands; a percentage below 50 puts the leading edge
  // there, above 50 the trailing edge, and 50 centres it.
  static float Place(const ScriptLength& length, float extent, float size);
  // The working picture with the slot picture (stretched to its size when
  // they differ) drawn over it at the opacity (0..1) in the blend mode.
  static Picture BlendPictures(const PixelBuffer& working, const PixelBuffer& slot, float opacity, int32_t mode);

 private:
  void Execute(const ScriptCommand& command);
  void RunEffect(const ScriptCommand& command);
  void Reset();
  void ApplyTexture(const ScriptCommand& command);
  void ApplyFrame(const ScriptCommand& command);
  void Resize(const ScriptCommand& command);
  void Blend(const ScriptCommand& command);
  void Watermark(const ScriptCommand& command);
  void DrawText(const ScriptCommand& command);
  const Picture& Slot(const std::string& name, const std::string& after) const;
  ScriptResult Finish(const Picture& result, const Picture& source, std::string error) const;
};

}  // namespace gr
