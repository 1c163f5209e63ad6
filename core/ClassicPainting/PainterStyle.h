// The settings record of one classic painter style: brush sizes and their
// ladder, stroke placement and tracing, colour variation, brush tips and
// bristles, the colour treatment of the target picture, abstract regions,
// the direction field, relief, canvas, edge lines and veduta grading. A plain
// value: copied wherever it is passed. Lengths in pixels are meant for a long
// side of 1600 pixels and are scaled with the picture.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace gr::ClassicPainting {

class VedutaMap;

// Every field is zero here (the palette empty, no veduta map); the styles
// start from the default record of PainterStyles.
struct PainterStyle {
  // palette colours 0xRRGGBB, in order; empty = no palette
  std::vector<uint32_t> Palette;
  // the veduta tone map; set by ClassicPainters.Paint when VedutaMode = 2
  std::shared_ptr<const VedutaMap> Veduta;
  // largest brush size of the ladder, pixels
  float MaxBrush = 0;
  // smallest brush size of the ladder, pixels
  float MinBrush = 0;
  // factor from one ladder size to the next
  float BrushStep = 0;
  // 0..1; above 1/3 an extra, finer last size (last x (1 - 0.45 x)) is added
  float FineDetail = 0;
  // blur of the reference per pass: sigma = max(0.5, x x size)
  float ReferenceBlur = 0;
  // spacing of the placement grid, in brush sizes
  float GridSpacing = 0;
  // > 0: a cell's stroke point is a random pixel of the cell, not its worst one
  int32_t DotMode = 0;
  // colour difference (Euclidean distance / sqrt3) above which a place needs paint
  float ColourTolerance = 0;
  // minimum stroke length in half brush sizes (x LengthScale) before the canvas test may stop a trace
  float MinLength = 0;
  // maximum stroke length in half brush sizes (x LengthScale)
  float MaxLength = 0;
  // exponent of the pass's length factor: (first size / current size)^x
  float LengthGrowth = 0;
  // spread of the stroke size: factor exp(x x noise), clamped 0.45 ... 2
  float SizeJitter = 0;
  // weight of the field's direction against the current one at each tracing step
  float DirectionFollow = 0;
  // parallel strokes laid side by side at a point; below 2 one stroke
  int32_t HatchCount = 0;
  // spacing of those parallel strokes, in brush sizes
  float HatchSpacing = 0;
  // random turn of a stroke's direction, degrees
  float AngleJitter = 0;
  // a trace stops where the reference differs from the stroke's reference colour by more than x
  float ColourStop = 0;
  // opacity of one layer of paint (stroke scoring and the renderer's layer thickness)
  float LayerOpacity = 0;
  // random variation of the paint's hue
  float HueJitter = 0;
  // random variation of the paint's saturation
  float SaturationJitter = 0;
  // random variation of the paint's lightness
  float LightnessJitter = 0;
  // amount of mixing a randomly drawn palette colour into the paint (times a random factor and the stroke's
  // variation)
  float PaletteMix = 0;
  // less colour variation on skin tones: the jitter x (1 - x x skin mask)
  float SkinCalm = 0;
  // tint of skin tones toward the skin colour, times the skin mask
  float SkinTint = 0;
  // skin colour, red
  float SkinRed = 0;
  // skin colour, green
  float SkinGreen = 0;
  // skin colour, blue
  float SkinBlue = 0;
  // margin of the keep test: a scored stroke stays only when the error it leaves is at most the error before
  // minus x x 0.004 x its summed opacity; > 0 also makes every regular stroke scored
  float KeepMargin = 0;
  // spacing of the bristles: max(1.2, (0.5u + 0.8) x (x x Scale + 0.04 x width)) pixels, u random
  float BristleSpacing = 0;
  // strength of the paint-plane grain in a stroke: (x + 0.4) x a random factor 0.6 ... 1.4 x a size factor
  float GrainAmount = 0;
  // brightness variation between bristles: shade 1 + 2 x l for a bristle noise l
  float BristleShade = 0;
  // texture amount of the paint planes in a stroke (every tip but 4, which uses 0.02)
  float StrokeTexture = 0;
  // brush tip 0: the load at the end of a stroke is 1 - x
  float PaintLoad = 0;
  // dry-brush narrowing of the bristle spread near head and tail
  float DryBrush = 0;
  // rate at which a bristle uses up its paint (times the pass factor)
  float PaintUse = 0;
  // mixing with the wet paint on the canvas at stroke edges and head, and pick-up of canvas paint
  float WetBlend = 0;
  // thickness of the deposited paint, and of the veduta lines
  float Impasto = 0;
  // brush tip 0: length of the head taper, in stroke widths
  float HeadLength = 0;
  // brush tip 0: length of the tail taper, in stroke widths
  float TailLength = 0;
  // brush tip kind: 0 default, 1 flat, 2, 3, 4 wash, 5 dot (6 and above act as 0)
  int32_t BrushTip = 0;
  // brush tip kind for light paint (luminance above LightThreshold); -1 = none
  int32_t BrushTipLight = 0;
  // luminance (0.299 R + 0.587 G + 0.114 B) above which BrushTipLight applies
  float LightThreshold = 0;
  // > 0: a second colour taken beside the stroke is mixed into the bristles
  float SideColour = 0;
  // > 0 (without abstract regions): edge-aware smoothing of the target colours, spatial sigma x (pixels)
  float SmoothRadius = 0;
  // > 0: abstract regions instead of smoothing; merge limit of the segmentation
  float RegionMerge = 0;
  // superpixel step of the segmentation, pixels
  float RegionStep = 0;
  // minimum region size: the minimum area is (x x Scale)^2
  float RegionMinSize = 0;
  // random spread of the region colour cost (x 2500); the region colouring runs only when > 0
  float AbstractDiversity = 0;
  // tolerance of the outline simplification, pixels
  float AbstractSimplify = 0;
  // > 0: region lightness for the colour choice becomes x + (1 - x/100) x 0.9 x L, and bold-colour terms
  // join the choice
  float ToneFloor = 0;
  // rounds of corner cutting of the outline polygons (each edge p->q becomes 0.75 p + 0.25 q and 0.25 p +
  // 0.75 q)
  int32_t CornerRounds = 0;
  // preference for vivid palette colours in the region colour choice
  float ChromaBonus = 0;
  // > 0: a second, finer segmentation whose small central regions become accents of their own colour
  float SecondSegmentation = 0;
  // number of straight cuts across the whole picture (clamped to 0 ... 40)
  int32_t AbstractCuts = 0;
  // smallest angle between two of those cuts, degrees
  float CutMinAngle = 0;
  // straight cuts through each large region (clamped to 0 ... 2)
  int32_t CutsPerRegion = 0;
  // blend sigma of the segmentation, pixels
  float RegionBlend = 0;
  // focus weight of the segmentation (picture centre)
  float RegionFocus = 0;
  // colour range sigma of the edge-aware smoothing
  float SmoothRange = 0;
  // saturation of the target colours: c = L + (c - L) x x
  float Saturation = 0;
  // S-curve contrast of the target colours: c += (smoothstep(c) - c) x x
  float ToneContrast = 0;
  // extra saturation from the colour parameter: c = L + (c - L) x (1 + x)
  float SaturationBoost = 0;
  // power applied to each target channel when not 1
  float Gamma = 0;
  // shadow tint colour, red
  float ShadowTintRed = 0;
  // shadow tint colour, green
  float ShadowTintGreen = 0;
  // shadow tint colour, blue
  float ShadowTintBlue = 0;
  // amount of the shadow tint (x (1 - L)^2)
  float ShadowTint = 0;
  // highlight tint colour, red (also the glow colour)
  float HighlightTintRed = 0;
  // highlight tint colour, green
  float HighlightTintGreen = 0;
  // highlight tint colour, blue
  float HighlightTintBlue = 0;
  // amount of the highlight tint (x L^2)
  float HighlightTint = 0;
  // darkening toward the corners of the whole picture
  float Vignette = 0;
  // glow of the highlight colour over bright areas
  float Glow = 0;
  // compression of local lightness contrast: the difference d from the blurred luma moves toward 0.18 x
  // tanh(d / 0.06)
  float FlatLight = 0;
  // yellowed varnish over the finished picture
  float Varnish = 0;
  // light paint lays more body: density max(0.1, 1 + x x (2.2 luminance^2 - 0.8))
  float LightBody = 0;
  // lower layer opacity for dark paint: LayerOpacity x (1 - x x (1 - smoothstep(2.2222 x luminance)))
  float ShadowDamping = 0;
  // light paint runs out faster: paint use x (1 + x x smoothstep((luminance - 0.45) x 3))
  float LightPaintUse = 0;
  // mix of the target colours toward the palette table
  float PaletteMap = 0;
  // mix of the paint toward the palette table's colour; > 0 also makes the palette table mix colour pairs
  // arithmetically in linear light (otherwise geometrically)
  float PaletteStrength = 0;
  // > 0: the highlight pass runs, with a stroke count proportional to x
  float Highlights = 0;
  // > 0: the canvas starts as the target colours blurred with sigma x (pixels)
  float UnderpaintBlur = 0;
  // mix of that underpainting toward the ground colour
  float UnderpaintMix = 0;
  // mixing steps between two palette colours in the palette table; 1 or less = pure colours only
  int32_t PaletteMixSteps = 0;
  // in the fine passes a point is skipped when a random draw exceeds 1 - x + x x detail (detail 0..1 from
  // the detail plane)
  float DetailDensity = 0;
  // weakening of the detail plane toward the picture corners: detail x (1 - x x smoothstep((r -
  // 0.35)/0.65)), r = distance from the whole picture's centre over the half diagonal
  float DetailFalloff = 0;
  // smoothing of the direction field
  float FlowSmooth = 0;
  // turn of the direction field, degrees
  float FlowAngle = 0;
  // strength of that turn
  float FlowBias = 0;
  // swirl of the direction field
  float FlowSwirl = 0;
  // radius of the swirls, pixels
  float FlowRadius = 0;
  // > 0: vortices in the direction field
  float FlowVortex = 0;
  // fill pass: a place needs paint while its bare part (1 - coverage) exceeds x
  float CoverageTarget = 0;
  // weight of the smoothing along the direction field in flat areas; 0 or less skips it
  float FlowBlendAmount = 0;
  // strength of the relief lighting
  float Relief = 0;
  // strength of the specular highlight of the relief
  float Gloss = 0;
  // exponent of the specular highlight
  float Shininess = 0;
  // strength of the canvas texture
  float CanvasTexture = 0;
  // thread spacing of the canvas weave, pixels (at least 2.5 after scaling)
  float WeaveSize = 0;
  // canvas ground colour, red
  float GroundRed = 0;
  // canvas ground colour, green
  float GroundGreen = 0;
  // canvas ground colour, blue
  float GroundBlue = 0;
  // 2 = veduta: the veduta tone map is built and applied
  float VedutaMode = 0;
  // scale of the per-hue saturation limits of the veduta grading
  float VedutaSatLimit = 0;
  // shadow deepening of the veduta grading
  float VedutaShadow = 0;
  // strength of the veduta grading (saturation damping, soft clip, hue pull)
  float VedutaGrade = 0;
  // mix of the target colours toward the veduta map's colour table
  float VedutaLutMix = 0;
  // > 0: strength of the veduta edge plane made by the analysis
  float VedutaEdges = 0;
  // > 0: long straight luminance edges are drawn as wavy dark lines with pale lines on the light side
  float EdgeLines = 0;
  // seed of the painting: the painter's generator, the noise salts and the generators of the analysis and
  // the edge lines; the effect replaces it by the run's seed
  int32_t Seed = 0;

  bool operator==(const PainterStyle&) const = default;
};

}  // namespace gr::ClassicPainting
