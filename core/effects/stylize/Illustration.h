// Effect 509, "Illustration": simplified flat colour regions with lightness
// bands, a hatched brush texture and drawn contour lines. Parameters:
// simplification, colour intensity, shading, contours, brush texture.
//
// A preview crop is painted at the whole picture's working scale with the
// whole picture's tonal levels and palette; once a full preparation of the
// whole picture has been made on a background thread, later previews cut
// their regions, colours and tones out of it, so a preview shows the same
// area of the applied result. The cache holds the last palette and the last
// preparation only; whole-picture runs never touch it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/PixelBuffer.h"

namespace gr {
class EffectContext;
}

namespace gr::Illustration {

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context);

// The cache key of a whole picture (its number and size) and of the settings
// that shape its regions and colours: "number|width|height|seed|simplify|
// colour|shading"; the full key adds "|texture". Contours are in neither.
std::string Key(uint64_t picture, int32_t width, int32_t height, const Settings& settings);
std::string FullKey(uint64_t picture, int32_t width, int32_t height, const Settings& settings);

// The number of a picture object: a new one (1, 2, ...) the first time the
// object is asked for, the same while it lives.
uint64_t PictureNumber(const std::shared_ptr<const PixelBuffer>& picture);

// What the cache holds now, and how many background preparations were
// started and stored since the program began.
struct CacheState {
  std::string WorkKey;
  std::string PalKey;
  std::string InFlight;
  int64_t Started = 0;
  int64_t Stored = 0;
};
CacheState Cached();

// Called with the full key on the preparation's own thread before it starts
// painting (tests hold a preparation back with it); an empty function
// removes it.
void SetPreparationHook(std::function<void(const std::string& fullKey)> hook);

// Waits until every background preparation started so far has ended (the
// program does so at exit).
void WaitForBackgroundWork();

}  // namespace gr::Illustration
