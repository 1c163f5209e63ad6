/*
 * Guess turns packed pixels into byte planes, runs the eraser's network on them and lets Compose
 * merge the answer with the input. Unsuitable pictures are turned away before the network is
 * leased.
 */
#include "core/addons/EraserNet.h"

#include "core/Errors.h"
#include "core/addons/Onnx.h"

namespace gr::EraserNet {

// Colours lie in three planes of n values: with n = 4, pixel 1 takes bytes 1, 5 and 9. The caller
// guarantees 3 * n output bytes.
std::vector<uint32_t> Compose(const uint8_t* output, const std::vector<uint32_t>& pixels,
                              const std::vector<uint8_t>& hole, size_t n) {
  std::vector<uint32_t> answer(pixels.begin(), pixels.begin() + static_cast<std::ptrdiff_t>(n));
  for (size_t i = 0; i < n; ++i) {
    if (hole[i] == 0) continue;
    answer[i] = 0xFF000000u | uint32_t{output[i]} << 16 | uint32_t{output[n + i]} << 8 | output[2 * n + i];
  }
  return answer;
}

std::optional<std::vector<uint32_t>> Guess(const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& hole,
                                           int32_t width, int32_t height) {
  if (width < 8 || height < 8) return std::nullopt;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (pixels.size() < n || hole.size() < n) throw ArgumentError("the picture or the hole is smaller than its size");
  std::vector<uint8_t> image(3 * n);
  std::vector<uint8_t> mask(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t pixel = pixels[i];
    if (pixel >> 24 != 0xFF) return std::nullopt;
    image[i] = static_cast<uint8_t>(pixel >> 16);
    image[n + i] = static_cast<uint8_t>(pixel >> 8);
    image[2 * n + i] = static_cast<uint8_t>(pixel);
    // The mask is the reverse of hole: 255 marks a known pixel, 0 one to be painted.
    mask[i] = hole[i] == 0 ? 255 : 0;
  }
  // The lease must outlive the run that uses its session.
  Onnx::Lease lease(AddOn::EraserNN);
  if (!lease.HasSession()) return std::nullopt;
  return Onnx::Run<std::vector<uint32_t>>(
      lease, {{"image", image.data(), 3}, {"mask", mask.data(), 1}}, width, height, Onnx::ElementType::UInt8, 1,
      [&](const void* data) { return Compose(static_cast<const uint8_t*>(data), pixels, hole, n); });
}

}  // namespace gr::EraserNet
