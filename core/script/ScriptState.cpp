/*
 * Gives a fresh state its starting choices, and compares and prints the outcome of a run.
 */
#include "core/script/ScriptState.h"

#include <fmt/format.h>

#include "core/effects/Parallelism.h"

namespace gr {

// Textures and Frames are declared before Texture and Frame, so each list is filled before its
// second entry is picked; a list with fewer than two entries leaves the choice null.
ScriptState::ScriptState()
    : Textures(gr::Texture::Builtins()),
      Texture(Textures.size() > 1 ? Textures[1] : nullptr),
      Frames(gr::Frame::Builtins()),
      Frame(Frames.size() > 1 ? Frames[1] : nullptr),
      Threads(Parallelism::ProcessorCount()) {}

bool ScriptResult::operator==(const ScriptResult& other) const {
  const bool sameVector =
      Vector == other.Vector || (Vector && other.Vector && *Vector == *other.Vector);
  return Result == other.Result && Source == other.Source && sameVector && Effect == other.Effect &&
         P == other.P && Error == other.Error;
}

std::string ScriptResult::PrintMembers() const {
  // P prints as the same word whatever it holds.
  return fmt::format("Result = {}, Source = {}, Vector = {}, Effect = {}, P = {}, Error = {}",
                     Result ? "PixelBuffer" : "", Source ? "PixelBuffer" : "", Vector ? "VectorPicture" : "",
                     Effect, "Int32[]", Error);
}

std::string ScriptResult::ToString() const { return "ScriptResult { " + PrintMembers() + " }"; }

}  // namespace gr
