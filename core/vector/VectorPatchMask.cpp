#include "core/vector/VectorPatch.h"

namespace gr {

SharedArray<uint8_t> VectorPatch::EncodeMask(const PixelBuffer& mask) { return EmptyArray<uint8_t>(); }

std::optional<std::vector<uint8_t>> VectorPatch::DecodeMask() const { return std::nullopt; }

}  // namespace gr
