// HEIC and HEIF pictures through libheif, which the program does not carry:
// the "Heif" add-on supplies it, and it is loaded at run time from the
// add-on's folders only. One lock serialises loading, decoding and
// unloading.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/image/PixelBuffer.h"

namespace gr::HeifDecoder {

// The primary image of a file: premultiplied pixels, and the file's ICC
// colour profile when it has one (empty otherwise).
struct Picture {
  PixelBuffer Buffer;
  std::vector<uint8_t> ColorProfile;
};

// The lower-cased extension is ".heic" or ".heif".
bool IsHeic(const std::filesystem::path& path);

// A HEIC path while the add-on could be installed by the user and is found
// nowhere: the caller offers the add-on first.
bool NeedsAddOn(const std::filesystem::path& path);

// Loads the library once (a failed attempt is not repeated until Unload);
// true when it is loaded with every entry point.
bool Load();

// The primary image; none when the library is missing or libheif cannot
// decode the file (also for an empty file). Throws IoError when the file
// cannot be read, PictureTooLargeException when the image is over the pixel
// limit.
std::optional<Picture> Decode(const std::filesystem::path& path);

// Frees the library and forgets the failed attempt, then runs then (still
// under the lock), so the add-on's files can be replaced; the next Decode
// loads again.
void Unload(const std::function<void()>& then = {});

}  // namespace gr::HeifDecoder
