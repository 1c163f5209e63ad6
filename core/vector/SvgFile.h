// Opening SVG files: the program's own files are read back with everything
// they carry, other SVG files are turned into shapes by the general reader,
// and what neither reads is drawn by the SVG renderer as pixels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image/PixelBuffer.h"
#include "core/vector/SvgBudget.h"
#include "core/vector/SvgLoopBuilder.h"
#include "core/vector/VectorPicture.h"

namespace gr::SvgFile {

// The marker comment of the program's own files.
inline constexpr std::string_view Marker = "Created with Grisaillerie Studio - Vectorize effect";

// The largest side of an opened SVG picture, and of any size an own file
// declares (picture, patch, patch position).
inline constexpr int MaxSide = 8192;
// Outline layers composited more often than this are read as this often.
inline constexpr int MaxPasses = 100;

// The opening size rule: -1 automatic, 0 the file's own size, otherwise the
// longer side in pixels. Below -1 reads as -1, 1 to 63 as 64, above 8192 as
// 8192.
int OpenSize(int size);

// The size factor for a picture whose longer side is L: 1 when L <= 0;
// size / L for a positive size; for the automatic size and enlarge,
// max(1, 1024 / L); otherwise 1.
float Scale(float longestSide, bool enlarge, int size);

// An own file (recognised by its marker) read back exactly and rescaled by
// the size rule; any other SVG through the general reader. Nothing when
// neither yields shapes, or when the general reader leaves the document to
// the renderer. An own file whose declared sizes exceed MaxSide throws
// (PictureTooLargeException for the picture, DataError for a patch); a
// budget that runs out, or a picture whose drawing would outlast it, throws
// TooComplex; a cancelled budget OperationCanceled.
std::optional<VectorPicture> Read(std::string_view text, int size, const OpenBudget& budget = OpenBudget());

// The pixel rows that drawing the picture's outlines crosses, the measure
// of what drawing it costs: for every segment (and the edge that closes each
// loop) the rows between its highest and lowest point, plus one; an
// overlay's shapes once per pass. The count
// stops once it passes cap.
int64_t DrawCost(const VectorPicture& picture, int64_t cap);

// How many of those rows drawing gets through in a millisecond (measured on
// a crowded outline; simple pictures draw faster). Read refuses a picture
// whose drawing would not fit in its budget's time left.
inline constexpr int64_t DrawRowsPerMillisecond = 6000;

// The renderer failed on a document (it crashed, ran out of memory or could
// not be started).
struct RendererFailed : std::runtime_error {
  RendererFailed() : std::runtime_error("the SVG renderer failed") {}
};

// The SVG drawn by the SVG renderer at the size rule (enlarged like a
// foreign file, at most 8192 pixels on the longer side, at least one pixel a
// side) into a buffer cleared to transparent. Nothing when the document does
// not load or has no size. No file or address outside the text is read.
// The renderer runs in a child process of its own within the budget's time
// and a memory limit: its failure throws RendererFailed and leaves this
// process as it was; a budget that runs out throws TooComplex.
std::optional<PixelBuffer> Rasterise(std::string_view text, int size, const OpenBudget& budget = OpenBudget());

// The drawing of Rasterise, made in this process (the child's own work); in
// the library grsvgrender, which the helper links.
std::optional<PixelBuffer> RasteriseHere(std::string_view text, int size);

// The program's own dialect; nothing without a usable size or without any
// shape or patch.
std::optional<VectorPicture> ParseOwn(std::string_view text, const OpenBudget* budget = nullptr);

// The value of an attribute in a tag written by the program: the first
// ` name="` up to the next double quote; "" when absent.
std::string_view Attribute(std::string_view name, std::string_view tag);

// "#RRGGBB" as an opaque colour (black when the digits are not
// hexadecimal); any other text 0.
uint32_t ParseColour(std::string_view text);

// A real number with '.' as the decimal point, white space around, a sign
// and an exponent allowed; the default for anything else.
float ParseFloat(std::string_view text, float fallback);

// The path data of the own dialect (M, L, C, Z; numbers separated by
// spaces) as loops.
std::vector<LoopRef> ParsePath(std::string_view data);

// The whole text as one number (the rule of ParseFloat); nothing when it is
// not one or does not fit a float.
std::optional<float> ParseNumber(std::string_view text);

}  // namespace gr::SvgFile
