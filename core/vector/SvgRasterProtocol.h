// What the SVG renderer's child process and its parent agree on: the
// helper's name, its arguments (opening size, memory limit in MiB, processor
// seconds), its exit codes and the picture it writes on its standard output
// (this header, then Width x Height premultiplied ARGB pixels in the
// machine's own byte order).
#pragma once

#include <cstdint>

namespace gr::SvgFile::RasterProtocol {

inline constexpr const char* HelperName = "grsvgraster";
inline constexpr char Magic[4] = {'G', 'R', 'S', 'V'};

// The child's address space: room for the largest picture (256 MB) and the
// renderer's own surfaces for filters and groups.
inline constexpr int MemoryLimitMiB = 4096;

// The document does not load, has no size or could not be drawn.
inline constexpr int NothingDrawn = 3;
// The arguments were wrong.
inline constexpr int BadArguments = 2;

struct Header {
  char Magic[4];
  uint32_t Width;
  uint32_t Height;
};

}  // namespace gr::SvgFile::RasterProtocol
