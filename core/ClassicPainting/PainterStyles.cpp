// The default record, the fourteen styles with their palettes, and the user
// mapping. The values are the styles' own: a change shows in every picture
// painted with them.
#include "core/ClassicPainting/PainterStyles.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/Errors.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// The default record: what every style keeps unless it replaces it (every
// field not set here is 0).
PainterStyle MakeDefault() {
  PainterStyle s;
  PainterStyles::Empty(s);
  s.MaxBrush = 40;
  s.MinBrush = 3;
  // Each ladder size is half the one before, so 40 leads to 20, 10 and 5 before the user mapping
  // rescales both ends.
  s.BrushStep = 0.5f;
  s.ReferenceBlur = 0.5f;
  s.GridSpacing = 1;
  // For a grey difference the colour distance equals the channel difference, so 0.07 is about 18
  // steps out of 255.
  s.ColourTolerance = 0.07f;
  s.MinLength = 4;
  s.MaxLength = 10;
  // The exponent lengthens strokes as brushes shrink: at size 5 after a first size of 40 the ratio
  // is 8, and 8^0.35 gives a factor of about 2.07.
  s.LengthGrowth = 0.35f;
  s.SizeJitter = 0.4f;
  s.DirectionFollow = 0.7f;
  s.AngleJitter = 12;
  s.ColourStop = 0.25f;
  s.LayerOpacity = 1;
  s.HueJitter = 0.02f;
  s.SaturationJitter = 0.05f;
  s.LightnessJitter = 0.04f;
  s.KeepMargin = 1;
  s.BristleSpacing = 2.5f;
  s.GrainAmount = 0.6f;
  s.BristleShade = 0.16f;
  s.StrokeTexture = 0.04f;
  s.PaintLoad = 0.35f;
  s.PaintUse = 0.5f;
  s.WetBlend = 0.35f;
  s.Impasto = 1;
  s.HeadLength = 0.55f;
  s.TailLength = 0.45f;
  // Zero would select the default tip for light paint, so "none" has to be set explicitly as -1.
  s.BrushTipLight = -1;
  // The luminance weights add up to 1, so a threshold of 1 leaves the light tip without effect. A
  // style that sets BrushTipLight must lower this as well, as rembrandt, turner and canaletto do.
  s.LightThreshold = 1;
  s.SideColour = 0.25f;
  s.SmoothRadius = 12;
  s.SmoothRange = 0.15f;
  s.Saturation = 1.1f;
  s.ToneContrast = 0.1f;
  // 1 is the neutral power. The zero of an empty record would raise each channel to the power 0
  // and turn the target white.
  s.Gamma = 1;
  s.PaletteMixSteps = 4;
  // Where the detail plane is 0, about half of the points in the fine passes are skipped. Where it
  // is 1 the limit becomes 1 and none are.
  s.DetailDensity = 0.5f;
  s.DetailFalloff = 0.3f;
  s.FlowSmooth = 4;
  s.FlowBias = 0.05f;
  s.FlowRadius = 120;
  // A place keeps asking for paint in the fill pass until about 75 % of it is covered.
  s.CoverageTarget = 0.25f;
  s.FlowBlendAmount = 0.5f;
  s.Relief = 0.6f;
  s.Gloss = 0.12f;
  s.Shininess = 70;
  s.CanvasTexture = 0.35f;
  s.WeaveSize = 4;
  s.GroundRed = 0.92f;
  s.GroundGreen = 0.9f;
  s.GroundBlue = 0.85f;
  s.Seed = 1;
  return s;
}

// The fields and the palette each style replaces in the default record.

// "modern", effect 508.
void Modern(PainterStyle& s) {
  s.MinBrush = 6;
  s.ColourTolerance = 0.06f;
  s.LengthGrowth = 0.3f;
  s.DirectionFollow = 0.3f;
  s.AngleJitter = 20;
  s.ColourStop = 0.12f;
  s.HueJitter = 0.01f;
  s.BristleShade = 0.1f;
  s.PaintLoad = 0.2f;
  s.PaintUse = 0.35f;
  s.WetBlend = 0.2f;
  s.HeadLength = 0.3f;
  s.TailLength = 0.4f;
  s.BrushTip = 1;
  s.SideColour = 0.1f;
  // Smoothing is switched off because RegionMerge below is positive, and abstract regions take the
  // place of the edge-aware smoothing.
  s.SmoothRadius = 0;
  s.RegionMerge = 16;
  s.RegionStep = 11;
  s.RegionMinSize = 60;
  // This must stay above 0 or the region colouring does not run. The spread of the colour cost is
  // 0.48 x 2500 = 1200.
  s.AbstractDiversity = 0.48f;
  s.AbstractSimplify = 16;
  // Dark regions are lifted before their colour is chosen: lightness 0 becomes 25 and lightness
  // 100 becomes 25 + 0.75 x 90 = 92.5.
  s.ToneFloor = 25;
  s.CornerRounds = 1;
  s.ChromaBonus = 9;
  s.SecondSegmentation = 1;
  s.AbstractCuts = 2;
  s.CutMinAngle = 30;
  s.CutsPerRegion = 2;
  s.RegionBlend = 25;
  s.RegionFocus = 8;
  // Saturation 1 and contrast 0 are the neutral values, so the target colours reach the
  // segmentation settings' stage without the default boost.
  s.Saturation = 1;
  s.ToneContrast = 0;
  s.DetailDensity = 0.7f;
  s.DetailFalloff = 0.2f;
  s.CoverageTarget = 0.5f;
  s.FlowBlendAmount = 0.3f;
  s.Relief = 0.45f;
  s.CanvasTexture = 0.5f;
  s.GroundBlue = 0.84f;
  s.Palette = {
      0xF4F0E2, 0xF4DC3C, 0xF0B418, 0xEE7A1E, 0xDC3A26, 0xA81E34, 0xEEA0B0, 0x7C3C9C, 0x24409C, 0x3C78C8, 0x8CC0E0,
      0x2E9E5A, 0x1E6448, 0xA8C83C, 0x161616
  };
}

// "oil", effect 600.
void Oil(PainterStyle& s) {
  // This style stays closest to the default record. It sets no palette, so the palette fields keep
  // their zeros and the colour setting has no palette mix to scale.
  s.ToneContrast = 0.12f;
  s.ShadowTintRed = 0.3f;
  s.ShadowTintGreen = 0.3f;
  s.ShadowTintBlue = 0.5f;
  // The amount falls with the square of the brightness: black gets the full 0.12, a lightness of
  // 0.5 only 0.03. The three tint channels must be set along with it, since their default of 0
  // would tint toward black.
  s.ShadowTint = 0.12f;
  s.HighlightTintRed = 1;
  s.HighlightTintGreen = 0.9f;
  s.HighlightTintBlue = 0.7f;
  s.HighlightTint = 0.1f;
}

// "vangogh", effect 601.
void Vangogh(PainterStyle& s) {
  s.MaxBrush = 24;
  s.MinBrush = 6;
  s.BrushStep = 0.6f;
  s.MaxLength = 7;
  s.DirectionFollow = 0.85f;
  s.AngleJitter = 8;
  s.HueJitter = 0.04f;
  s.SaturationJitter = 0.12f;
  s.LightnessJitter = 0.12f;
  s.BristleShade = 0.22f;
  s.StrokeTexture = 0.03f;
  s.PaintLoad = 0.2f;
  s.PaintUse = 0.3f;
  s.WetBlend = 0.1f;
  s.Impasto = 1.4f;
  s.HeadLength = 0.35f;
  s.TailLength = 0.35f;
  s.BrushTip = 2;
  s.SideColour = 0.5f;
  s.SmoothRadius = 16;
  s.SmoothRange = 0.2f;
  s.Saturation = 1.5f;
  s.ToneContrast = 0.15f;
  // The mix refers to the palette set at the end of this function, so the two belong together.
  s.PaletteMap = 0.75f;
  s.PaletteMixSteps = 2;
  s.DetailDensity = 0.3f;
  s.FlowSmooth = 6;
  s.FlowBias = 0.02f;
  s.FlowSwirl = 0.3f;
  s.FlowRadius = 150;
  s.FlowVortex = 1;
  s.CoverageTarget = 0.4f;
  // Zero skips the smoothing along the direction field, which the default record would otherwise
  // apply at 0.5.
  s.FlowBlendAmount = 0;
  s.Relief = 0.5f;
  s.GroundRed = 0.85f;
  s.GroundGreen = 0.83f;
  s.GroundBlue = 0.76f;
  s.Palette = {
      0xF5C518, 0xE8891F, 0xC08A35, 0xD23A26, 0x9E2A3B, 0x5BAA4A, 0x1F6B52, 0x3056B0, 0x1E2F7A, 0x162338, 0xF4EFDC
  };
}

// "monet", effect 602.
void Monet(PainterStyle& s) {
  s.MaxBrush = 18;
  s.MinBrush = 6;
  s.BrushStep = 0.6f;
  s.ColourTolerance = 0.06f;
  s.MinLength = 1.5f;
  s.MaxLength = 3;
  // An exponent of 0 makes the length factor 1 in every pass, so strokes stay short in proportion
  // to their brush: at most 3 half sizes, or 1.5 brush sizes, before LengthScale.
  s.LengthGrowth = 0;
  s.DirectionFollow = 0.4f;
  s.AngleJitter = 30;
  s.HueJitter = 0.07f;
  s.SaturationJitter = 0.2f;
  s.LightnessJitter = 0.08f;
  s.BristleShade = 0.18f;
  s.StrokeTexture = 0.1f;
  s.PaintLoad = 0.5f;
  s.PaintUse = 0.45f;
  s.WetBlend = 0.25f;
  s.Impasto = 1.1f;
  s.HeadLength = 0.6f;
  s.TailLength = 0.8f;
  s.BrushTip = 3;
  s.SideColour = 0.45f;
  s.SmoothRadius = 24;
  s.SmoothRange = 0.3f;
  s.Saturation = 1.3f;
  // A negative value works against the S-curve and flattens contrast. At 0.25 the smooth step is
  // 0.156, so the channel rises to about 0.259 instead of falling.
  s.ToneContrast = -0.1f;
  // A power below 1 brightens the midtones: 0.5 becomes about 0.57, while 0 and 1 stay where they
  // are.
  s.Gamma = 0.8f;
  s.ShadowTintRed = 0.45f;
  s.ShadowTintGreen = 0.35f;
  s.ShadowTintBlue = 0.75f;
  s.ShadowTint = 0.4f;
  s.HighlightTintRed = 1;
  s.HighlightTintGreen = 0.85f;
  s.HighlightTintBlue = 0.55f;
  s.HighlightTint = 0.25f;
  s.PaletteMap = 0.7f;
  s.PaletteMixSteps = 3;
  s.DetailDensity = 0.8f;
  s.FlowBlendAmount = 0;
  s.Relief = 0.45f;
  s.GroundRed = 0.9f;
  s.GroundGreen = 0.86f;
  s.GroundBlue = 0.78f;
  s.Palette = {0xFFF7E8, 0xF7D33C, 0xF29B2E, 0xE0442B, 0xB8325A, 0x8B5BA6, 0x4165B5, 0x2E3F95, 0x3E9E6E, 0x2C6E58};
}

// "cezanne", effect 603.
void Cezanne(PainterStyle& s) {
  s.MaxBrush = 10;
  s.MinBrush = 4;
  s.BrushStep = 0.65f;
  s.ColourTolerance = 0.06f;
  s.MaxLength = 7;
  s.LengthGrowth = 0;
  s.DirectionFollow = 0;
  // Four strokes lie side by side at each point. With a 10 pixel brush and the spacing below,
  // neighbours are 11 pixels apart.
  s.HatchCount = 4;
  s.HatchSpacing = 1.1f;
  s.LayerOpacity = 0.85f;
  s.HueJitter = 0.03f;
  s.SaturationJitter = 0.12f;
  s.LightnessJitter = 0.1f;
  s.BristleShade = 0.15f;
  s.StrokeTexture = 0.12f;
  s.WetBlend = 0.05f;
  s.Impasto = 0.7f;
  s.HeadLength = 0.35f;
  s.TailLength = 0.6f;
  s.SideColour = 0.3f;
  s.SmoothRadius = 30;
  s.SmoothRange = 0.12f;
  s.Saturation = 1.2f;
  s.ShadowTintRed = 0.25f;
  s.ShadowTintGreen = 0.35f;
  s.ShadowTintBlue = 0.6f;
  s.ShadowTint = 0.3f;
  s.PaletteMap = 0.75f;
  s.PaletteMixSteps = 3;
  s.DetailDensity = 0.6f;
  s.FlowAngle = 60;
  // This is a hundred times the default strength, so the 60 degree turn shapes the field strongly.
  // With DirectionFollow at 0 the tracing does not bend toward the field along the way.
  s.FlowBias = 5;
  s.CoverageTarget = 0.5f;
  s.FlowBlendAmount = 0;
  s.Relief = 0.3f;
  s.GroundRed = 0.93f;
  s.GroundGreen = 0.91f;
  s.GroundBlue = 0.86f;
  s.Palette = {0x2E4A7C, 0x5D7FA8, 0x6F8A3E, 0x3F6B45, 0xC8963E, 0xB5602E, 0x8C3B2A, 0xE7C98A, 0xF2EDE0, 0x2B2A2A};
}

// "seurat", effect 604.
void Seurat(PainterStyle& s) {
  s.MaxBrush = 6.5f;
  s.MinBrush = 5;
  s.BrushStep = 0.8f;
  s.ReferenceBlur = 1;
  s.GridSpacing = 1.4f;
  s.DotMode = 1;
  // With a tolerance of 0 any colour difference calls for paint. The detail setting multiplies
  // this value, so it cannot change it.
  s.ColourTolerance = 0;
  s.MinLength = 0;
  s.MaxLength = 0;
  s.LengthGrowth = 0;
  s.DirectionFollow = 0;
  s.AngleJitter = 0;
  s.HueJitter = 0.015f;
  s.LightnessJitter = 0.05f;
  // A margin of 0 also lifts the rule that every regular stroke is scored.
  s.KeepMargin = 0;
  s.GrainAmount = 0.1f;
  s.BristleShade = 0.05f;
  s.StrokeTexture = 0.2f;
  s.PaintLoad = 0;
  s.PaintUse = 0;
  s.WetBlend = 0;
  s.Impasto = 0.35f;
  s.HeadLength = 1;
  s.TailLength = 1;
  s.BrushTip = 5;
  s.SideColour = 0;
  s.SmoothRadius = 20;
  s.SmoothRange = 0.2f;
  s.ToneContrast = 0.05f;
  // The paint itself is pulled to the palette here, while PaletteMap stays 0 and leaves the target
  // colours alone. A positive value also selects the arithmetic colour mixing of the palette
  // table.
  s.PaletteStrength = 1;
  s.UnderpaintBlur = 12;
  s.UnderpaintMix = 0.1f;
  // Zero means no point is skipped for lack of detail. Only a detail setting below 25 raises it,
  // up to 0.25 at setting 0.
  s.DetailDensity = 0;
  s.CoverageTarget = 0.6f;
  s.FlowBlendAmount = 0;
  s.Relief = 0.3f;
  s.GroundRed = 0.95f;
  s.GroundGreen = 0.93f;
  s.GroundBlue = 0.88f;
  s.Palette = {0xFFF6E0, 0xFFD83D, 0xF28C28, 0xE0362A, 0xC23A7A, 0x7A4FB0, 0x2F5DC0, 0x3AA0D8, 0x2E9E55, 0x8CC04A};
}

// "rembrandt", effect 605.
void Rembrandt(PainterStyle& s) {
  s.MaxBrush = 30;
  s.MinBrush = 5;
  s.ColourTolerance = 0.06f;
  s.MinLength = 3.5f;
  s.MaxLength = 7;
  s.DirectionFollow = 0.8f;
  s.AngleJitter = 10;
  s.HueJitter = 0.01f;
  s.SaturationJitter = 0.04f;
  s.LightnessJitter = 0.03f;
  s.GrainAmount = 0.7f;
  s.BristleShade = 0.1f;
  s.StrokeTexture = 0.12f;
  s.PaintLoad = 0.4f;
  s.PaintUse = 0.4f;
  s.WetBlend = 0.45f;
  s.Impasto = 1.3f;
  // Light paint switches to the flat tip above the threshold on the next line, and darker paint
  // keeps the default tip 0.
  s.BrushTipLight = 1;
  s.LightThreshold = 0.55f;
  s.SideColour = 0.2f;
  s.SmoothRadius = 18;
  s.Saturation = 0.9f;
  s.ToneContrast = 0.3f;
  // A power above 1 darkens the midtones: 0.5 becomes about 0.45.
  s.Gamma = 1.15f;
  s.ShadowTintRed = 0.35f;
  s.ShadowTintGreen = 0.22f;
  s.ShadowTintBlue = 0.1f;
  s.ShadowTint = 0.6f;
  s.HighlightTintRed = 1;
  s.HighlightTintGreen = 0.85f;
  s.HighlightTintBlue = 0.55f;
  s.HighlightTint = 0.3f;
  s.Vignette = 0.6f;
  s.Varnish = 0.5f;
  // White paint gets a density of 1 + 2.2 - 0.8 = 2.4 and black paint 0.2, so the body sits in the
  // lights.
  s.LightBody = 1;
  // Black paint keeps only 0.3 of the layer opacity. The loss fades out as luminance rises and is
  // gone at 0.45, where 2.2222 x luminance reaches 1.
  s.ShadowDamping = 0.7f;
  // Paint use starts to rise at luminance 0.45 and has doubled at about 0.78.
  s.LightPaintUse = 1;
  s.PaletteMap = 0.85f;
  s.Highlights = 1;
  s.DetailDensity = 0.85f;
  s.DetailFalloff = 0.7f;
  s.FlowBlendAmount = 0.9f;
  s.Relief = 0.5f;
  s.GroundRed = 0.36f;
  s.GroundGreen = 0.26f;
  s.GroundBlue = 0.17f;
  s.Palette = {0xF2E8D0, 0xE8CF6A, 0xC8963E, 0xA8452A, 0x8A4526, 0x5A4632, 0x4A2E1E, 0x1C1814, 0x5A6E8A};
}

// "sargent", effect 606.
void Sargent(PainterStyle& s) {
  s.MaxBrush = 50;
  s.MinBrush = 6;
  s.BrushStep = 0.6f;
  s.ColourTolerance = 0.1f;
  s.MaxLength = 9;
  s.DirectionFollow = 0.2f;
  s.AngleJitter = 45;
  s.ColourStop = 0.28f;
  s.HueJitter = 0.01f;
  s.SaturationJitter = 0.06f;
  s.LightnessJitter = 0.05f;
  s.GrainAmount = 0.7f;
  s.BristleShade = 0.12f;
  s.StrokeTexture = 0.03f;
  s.PaintLoad = 0.15f;
  s.PaintUse = 0.6f;
  s.WetBlend = 0.5f;
  s.Impasto = 1.2f;
  s.HeadLength = 0.25f;
  s.TailLength = 0.4f;
  s.BrushTip = 1;
  s.SideColour = 0.5f;
  s.SmoothRadius = 28;
  s.SmoothRange = 0.2f;
  s.Saturation = 1.05f;
  s.ToneContrast = 0.3f;
  s.ShadowTintRed = 0.3f;
  s.ShadowTintGreen = 0.35f;
  s.ShadowTintBlue = 0.5f;
  s.ShadowTint = 0.25f;
  // Flat places keep only about one point in twenty in the fine passes, so the small brushes
  // gather where the detail plane is high.
  s.DetailDensity = 0.95f;
  s.DetailFalloff = 0.8f;
  s.FlowBlendAmount = 0;
  s.GroundRed = 0.62f;
  s.GroundGreen = 0.57f;
  // No palette follows: like oil, this style takes its colours from the picture and the tints.
  s.GroundBlue = 0.5f;
}

// "turner", effect 607.
void Turner(PainterStyle& s) {
  s.MaxBrush = 55;
  s.MinBrush = 5;
  s.BrushStep = 0.55f;
  s.ColourTolerance = 0.06f;
  s.MinLength = 3.5f;
  s.MaxLength = 9;
  s.AngleJitter = 30;
  s.LayerOpacity = 0.8f;
  s.SaturationJitter = 0.08f;
  s.LightnessJitter = 0.06f;
  s.GrainAmount = 0.7f;
  s.BristleShade = 0.1f;
  s.StrokeTexture = 0.15f;
  s.PaintLoad = 0.4f;
  s.PaintUse = 0.8f;
  s.WetBlend = 0.6f;
  s.Impasto = 0.6f;
  // Paint above luminance 0.7 uses the wash tip, which takes a fixed texture of 0.02 instead of
  // the StrokeTexture set above.
  s.BrushTipLight = 4;
  s.LightThreshold = 0.7f;
  s.SideColour = 0.35f;
  s.SmoothRadius = 25;
  s.SmoothRange = 0.3f;
  s.Saturation = 1;
  s.ToneContrast = -0.15f;
  s.Gamma = 0.7f;
  s.ShadowTintRed = 0.45f;
  s.ShadowTintGreen = 0.32f;
  s.ShadowTintBlue = 0.2f;
  s.ShadowTint = 0.25f;
  s.HighlightTintRed = 1;
  s.HighlightTintGreen = 0.85f;
  s.HighlightTintBlue = 0.4f;
  s.HighlightTint = 0.5f;
  s.Glow = 0.45f;
  s.PaletteMap = 0.6f;
  s.DetailDensity = 0.85f;
  s.DetailFalloff = 0.8f;
  s.FlowSwirl = 0.8f;
  // At the reference long side of 1600 pixels a swirl has a radius of a quarter of the picture.
  s.FlowRadius = 400;
  s.CoverageTarget = 0.5f;
  s.FlowBlendAmount = 1;
  s.Relief = 0.5f;
  s.CanvasTexture = 0.15f;
  s.GroundRed = 0.95f;
  // Green is left out on purpose of the default record: it keeps 0.9.
  s.GroundBlue = 0.78f;
  s.Palette = {0xFFE45C, 0xF3D98B, 0xFBF4E2, 0xD9542E, 0xC58A3E, 0x7A4A2A, 0x6F86A8, 0x3F5475, 0x9A9A88};
}

// "gauguin", effect 608.
void Gauguin(PainterStyle& s) {
  s.MaxBrush = 30;
  s.MinBrush = 6;
  s.BrushStep = 0.55f;
  s.ColourTolerance = 0.09f;
  s.AngleJitter = 20;
  s.HueJitter = 0.01f;
  s.SaturationJitter = 0.04f;
  s.LightnessJitter = 0.03f;
  s.GrainAmount = 0.3f;
  s.BristleShade = 0.08f;
  s.StrokeTexture = 0.03f;
  s.PaintLoad = 0.1f;
  s.PaintUse = 0.1f;
  s.WetBlend = 0.1f;
  s.Impasto = 0.5f;
  s.HeadLength = 0.4f;
  s.TailLength = 0.6f;
  s.SideColour = 0.15f;
  s.SmoothRadius = 60;
  s.SmoothRange = 0.35f;
  s.Saturation = 1.5f;
  s.PaletteMap = 1;
  // One step leaves only the pure palette colours in the table, and with PaletteMap at 1 the
  // target moves fully onto them.
  s.PaletteMixSteps = 1;
  s.DetailDensity = 0.6f;
  s.CoverageTarget = 0.5f;
  s.FlowBlendAmount = 1;
  s.Relief = 0.3f;
  s.CanvasTexture = 0.9f;
  s.WeaveSize = 6;
  s.GroundRed = 0.8f;
  s.GroundGreen = 0.7f;
  s.GroundBlue = 0.55f;
  s.Palette = {
      0xF2C12E, 0xE08A2C, 0xD6452B, 0xC24A6E, 0x7D4A9E, 0x24457E, 0x2F8C6A, 0x1F5A45, 0x9BBF4A, 0xF2E6C8, 0x4A2E24
  };
}

// "renoir", effect 609.
void Renoir(PainterStyle& s) {
  s.MaxBrush = 16;
  s.MinBrush = 4;
  s.BrushStep = 0.6f;
  s.ReferenceBlur = 0.6f;
  s.ColourTolerance = 0.065f;
  s.MinLength = 3;
  s.MaxLength = 8;
  s.LengthGrowth = 0.5f;
  s.SizeJitter = 0.25f;
  s.DirectionFollow = 0.25f;
  s.AngleJitter = 25;
  s.ColourStop = 0.2f;
  s.LayerOpacity = 0.9f;
  s.HueJitter = 0.05f;
  s.SaturationJitter = 0.25f;
  s.LightnessJitter = 0.12f;
  // The mixing draws from this style's palette, so an empty palette would give it nothing to draw.
  s.PaletteMix = 0.7f;
  // On a full skin mask only 0.2 of the colour jitter remains, which offsets the large jitter
  // values set above.
  s.SkinCalm = 0.8f;
  s.SkinTint = 0.3f;
  // The skin colour has no default beyond 0. A style with SkinTint above 0 has to set all three
  // channels, or skin would be tinted toward black.
  s.SkinRed = 1;
  s.SkinGreen = 0.72f;
  s.SkinBlue = 0.66f;
  s.GrainAmount = 0.5f;
  s.BristleShade = 0.25f;
  s.StrokeTexture = 0.08f;
  s.PaintLoad = 0.6f;
  s.PaintUse = 0.8f;
  s.WetBlend = 0.25f;
  s.Impasto = 0.7f;
  s.HeadLength = 0.3f;
  s.TailLength = 0.5f;
  s.SideColour = 0.6f;
  s.SmoothRadius = 14;
  s.SmoothRange = 0.25f;
  s.Saturation = 1.4f;
  s.ToneContrast = 0.05f;
  s.Gamma = 0.75f;
  s.ShadowTintRed = 0.35f;
  s.ShadowTintGreen = 0.45f;
  s.ShadowTintBlue = 0.75f;
  s.ShadowTint = 0.5f;
  s.HighlightTintRed = 1;
  s.HighlightTintGreen = 0.82f;
  s.HighlightTintBlue = 0.76f;
  s.HighlightTint = 0.3f;
  s.PaletteMap = 0.7f;
  s.PaletteMixSteps = 3;
  s.DetailFalloff = 0.5f;
  s.FlowSmooth = 6;
  s.FlowAngle = 25;
  s.FlowBias = 0.3f;
  s.FlowSwirl = 0.9f;
  s.FlowRadius = 35;
  s.CoverageTarget = 0.4f;
  s.FlowBlendAmount = 0;
  s.Relief = 0.35f;
  s.CanvasTexture = 0.6f;
  s.GroundRed = 0.95f;
  s.GroundGreen = 0.93f;
  s.GroundBlue = 0.88f;
  s.Palette = {
      0xFBF6EA, 0xF2DCA6, 0xF2C33A, 0xE2462C, 0xC8476E, 0xEDAA9A, 0x4470C2, 0x2C3E9C, 0x2E7D63, 0x49A86E, 0x1F2638
  };
}

// "hopper", effect 610.
void Hopper(PainterStyle& s) {
  s.MinBrush = 5;
  s.MaxLength = 12;
  s.LengthGrowth = 0.3f;
  s.DirectionFollow = 0.2f;
  s.AngleJitter = 8;
  s.ColourStop = 0.15f;
  s.LayerOpacity = 0.95f;
  s.HueJitter = 0.01f;
  s.SaturationJitter = 0.04f;
  s.LightnessJitter = 0.03f;
  s.GrainAmount = 0.7f;
  s.BristleShade = 0.12f;
  s.PaintLoad = 0.15f;
  s.PaintUse = 0.6f;
  s.WetBlend = 0.4f;
  s.Impasto = 0.9f;
  s.HeadLength = 0.25f;
  s.TailLength = 0.35f;
  s.BrushTip = 1;
  s.SideColour = 0.15f;
  s.SmoothRadius = 22;
  s.SmoothRange = 0.1f;
  s.Saturation = 1.15f;
  // Midtones move apart: 0.25 falls to about 0.21 and 0.75 rises to about 0.79, while 0.5 stays
  // put.
  s.ToneContrast = 0.4f;
  s.ShadowTintRed = 0.18f;
  s.ShadowTintGreen = 0.42f;
  s.ShadowTintBlue = 0.45f;
  s.ShadowTint = 0.7f;
  s.HighlightTintRed = 1;
  s.HighlightTintGreen = 0.86f;
  s.HighlightTintBlue = 0.5f;
  s.HighlightTint = 0.55f;
  // Large local differences are compressed most: one of 0.5 is drawn toward a limit of about 0.18.
  s.FlatLight = 0.35f;
  s.PaletteMap = 0.6f;
  s.DetailDensity = 0.9f;
  s.DetailFalloff = 0.6f;
  s.FlowBias = 0.1f;
  s.FlowBlendAmount = 0;
  s.Relief = 0.4f;
  s.CanvasTexture = 0.8f;
  s.GroundRed = 0.88f;
  s.GroundGreen = 0.86f;
  s.GroundBlue = 0.82f;
  s.Palette = {0xF4F0E4, 0xF5D547, 0xC9A04A, 0xC8402F, 0x8E4A2E, 0x2F6E5A, 0x5E7A3A, 0x4C8DB8, 0x2F4590, 0x1E1E22};
}

// "canaletto", effect 611.
void Canaletto(PainterStyle& s) {
  s.MaxBrush = 30;
  s.MinBrush = 5;
  s.ColourTolerance = 0.06f;
  s.MinLength = 3.5f;
  s.MaxLength = 7;
  s.DirectionFollow = 0.8f;
  s.AngleJitter = 10;
  s.HueJitter = 0.008f;
  s.SaturationJitter = 0.03f;
  s.LightnessJitter = 0.03f;
  s.GrainAmount = 0.7f;
  s.BristleShade = 0.1f;
  s.StrokeTexture = 0.12f;
  s.PaintLoad = 0.4f;
  s.DryBrush = 0.7f;
  s.PaintUse = 0.4f;
  s.WetBlend = 0.45f;
  s.BrushTipLight = 1;
  s.LightThreshold = 0.55f;
  s.SideColour = 0.2f;
  s.SmoothRadius = 18;
  s.ToneContrast = 0.3f;
  s.ShadowTintRed = 0.3f;
  s.ShadowTintGreen = 0.22f;
  s.ShadowTintBlue = 0.14f;
  s.ShadowTint = 0.3f;
  s.HighlightTintRed = 1;
  s.HighlightTintGreen = 0.93f;
  s.HighlightTintBlue = 0.8f;
  s.HighlightTint = 0.12f;
  s.LightBody = 0.6f;
  s.ShadowDamping = 0.7f;
  s.LightPaintUse = 1;
  s.DetailDensity = 0.85f;
  // Zero turns off the weakening toward the corners, so detail counts equally over the whole
  // picture.
  s.DetailFalloff = 0;
  s.FlowBlendAmount = 0.9f;
  s.Relief = 0.45f;
  s.CanvasTexture = 0.5f;
  s.GroundRed = 0.62f;
  s.GroundGreen = 0.42f;
  s.GroundBlue = 0.3f;
  // The value must be 2 for the tone map to be built and applied. The Veduta pointer stays null in
  // this record, since the map is set at painting time.
  s.VedutaMode = 2;
  s.VedutaSatLimit = 1;
  s.VedutaShadow = 0.5f;
  s.VedutaGrade = 1;
  s.VedutaLutMix = 0.33f;
  s.VedutaEdges = 1;
  s.EdgeLines = 1.25f;
  s.Palette = {
      0xF6F0DE, 0xE8D49A, 0xC9A14E, 0xA9773B, 0x8B4A2C, 0xB0533A, 0xC9482F, 0x74835E, 0x34506E, 0x6F8FA8, 0x5B4731,
      0x28241F
  };
}

// "abstract", effect 507.
void Abstract(PainterStyle& s) {
  // As in modern, smoothing gives way to regions. Here ToneFloor and SecondSegmentation stay 0, so
  // neither the lifted region lightness nor the accents take part.
  s.SmoothRadius = 0;
  s.RegionMerge = 16;
  s.RegionStep = 11;
  // The minimum area is 30 x 30 = 900 pixels at scale 1, a quarter of modern's 3600, so smaller
  // shapes survive.
  s.RegionMinSize = 30;
  s.AbstractDiversity = 1;
  s.AbstractSimplify = 8;
  s.AbstractCuts = 3;
  s.Saturation = 1;
  s.ToneContrast = 0;
  s.Palette = {
      0xF4F0E2, 0xF4DC3C, 0xF0B418, 0xEE7A1E, 0xDC3A26, 0xA81E34, 0xEEA0B0, 0x7C3C9C, 0x24409C, 0x3C78C8, 0x8CC0E0,
      0x2E9E5A, 0x1E6448, 0xA8C83C, 0x161616
  };
}

// The styles of the effects 600 .. 611, in id order.
constexpr std::array<std::string_view, 12> kKeys{"oil",       "vangogh", "monet",  "cezanne", "seurat", "rembrandt",
                                                 "sargent",   "turner",  "gauguin", "renoir",  "hopper", "canaletto"};

// Pairs a key with the function that overwrites fields of a record. The function expects the
// default values to be in place already, because it sets only what differs.
struct NamedStyle {
  std::string_view Key;
  void (*Replace)(PainterStyle&);
};

// FromName searches this table in order by exact key, so the order carries no meaning. The array
// size must change together with the entries, and each key used by Spec needs an entry here.
constexpr std::array<NamedStyle, 14> kStyles{{{"modern", Modern},
                                             {"oil", Oil},
                                             {"vangogh", Vangogh},
                                             {"monet", Monet},
                                             {"cezanne", Cezanne},
                                             {"seurat", Seurat},
                                             {"rembrandt", Rembrandt},
                                             {"sargent", Sargent},
                                             {"turner", Turner},
                                             {"gauguin", Gauguin},
                                             {"renoir", Renoir},
                                             {"hopper", Hopper},
                                             {"canaletto", Canaletto},
                                             {"abstract", Abstract}}};

// The record is built once, on the first call, and C++ guarantees that concurrent first calls wait
// for it. It is shared and const, so callers copy it before changing anything.
const PainterStyle& DefaultRecord() {
  static const PainterStyle record = MakeDefault();
  return record;
}

int ClampParameter(int p) { return std::clamp(p, 0, 100); }

}  // namespace

namespace PainterStyles {

// Assigning a fresh record also empties the palette and releases this record's hold on a veduta
// map.
void Empty(PainterStyle& style) { style = PainterStyle{}; }

// Finds the style by exact, case-sensitive key and returns an independent record with the user
// settings not yet applied. An unknown key throws ArgumentError with the key as its text.
PainterStyle FromName(std::string_view key) {
  for (const NamedStyle& named : kStyles) {
    if (named.Key != key) continue;
    // The copy matters: the replace function writes into it, and the shared default must stay
    // unchanged for the next style.
    PainterStyle style = DefaultRecord();
    named.Replace(style);
    return style;
  }
  throw ArgumentError(std::string(key));
}

// Maps the five user settings, each clamped to 0 ... 100, onto the record in place. Most steps
// multiply what is already there, so the function must run once on a fresh style; a second call
// would compound the changes.
void ApplyUser(PainterStyle& style, int p1, int p2, int p3, int p4, int p5) {
  p1 = ClampParameter(p1);
  p2 = ClampParameter(p2);
  p3 = ClampParameter(p3);
  p4 = ClampParameter(p4);
  p5 = ClampParameter(p5);

  // Size: large brushes come down toward 9 pixels first (never below 52 %);
  // 35 keeps that size and every 40 points double or halve it.
  float k = std::max(0.52f, std::min(1.0f, 9.0f / style.MaxBrush));
  // With a largest brush of 40, 9/40 is below the floor, so k is 0.52: setting 35 gives 20.8
  // pixels and 75 gives 41.6. A largest brush of 10 gets k = 0.9 and comes to 9. Both ends of the
  // ladder take the same factor, which keeps their ratio.
  float f = static_cast<float>(StableMath::Pow(2.0, (p1 - 35) / 40.0) * k);
  style.MaxBrush *= f;
  style.MinBrush *= f;

  // Detail: -0.5 at 0, 0 at 25, 0.9 at 70, 1.2 at 100.
  float o = p2 <= 70 ? static_cast<float>(p2 - 25) / 50.0f : static_cast<float>(p2 - 70) * 0.01f + 0.9f;
  // More detail means a stricter tolerance: a style value of 0.07 becomes about 0.111 at setting
  // 0, 0.031 at 70 and 0.023 at 100.
  style.ColourTolerance = static_cast<float>(style.ColourTolerance * StableMath::Pow(2.5, -o));
  // The size factor is already in MinBrush here, so small sizes and high detail add up. A style
  // value of 3 at size 35 and detail 100 would be about 0.89, and the floor holds it at 1 pixel.
  style.MinBrush = std::max(1.0f, static_cast<float>(style.MinBrush * StableMath::Pow(1.6, -o)));
  // High detail lowers the density value so that fewer points are skipped: 0.5 becomes 0.185 at
  // setting 70 and 0.08 at 100. Below 25 it moves part of the way toward 1, to 0.625 at setting 0.
  // Both branches keep a value from 0 to 1 within that range.
  style.DetailDensity = o > 0 ? style.DetailDensity * (1.0f - 0.7f * o)
                              : style.DetailDensity + (1.0f - style.DetailDensity) * -o * 0.5f;

  // Colour: 50 keeps the style's colours, 0 takes them out, 100 doubles them.
  float a = static_cast<float>(p3) / 50.0f;
  // At 0 the boost is -0.6, which leaves a factor of 0.4 on the target's saturation. At 100 it is
  // 1, a factor of 2.
  style.SaturationBoost = a < 1 ? (a - 1.0f) * 0.6f : a - 1.0f;
  // The cap keeps this a valid mix: gauguin's 1 cannot grow above setting 50, and a style with 0
  // stays at 0.
  style.PaletteMap = std::min(1.0f, a * style.PaletteMap);
  style.PaletteStrength = std::min(1.0f, a * style.PaletteStrength);
  // Only the departure from the neutral 1 is scaled. At 100 vangogh's 1.5 becomes 2, but
  // rembrandt's 0.9 becomes 0.8, so a muted style grows more muted; at 0 both are 1.
  style.Saturation = std::max(0.0f, (style.Saturation - 1.0f) * a + 1.0f);
  style.ShadowTint *= a;
  style.HighlightTint *= a;
  // Hue and saturation variation follow the colour setting, but LightnessJitter is left alone, so
  // strokes still differ in brightness at 0.
  style.HueJitter *= a;
  style.SaturationJitter *= a;

  // Relief: the upper half grows faster.
  float g = static_cast<float>(p4) / 50.0f;
  // The added square is 0 at g = 1, so the curve has no jump or kink there. Setting 75 gives 1.875
  // and 100 gives 3.5.
  float h = g > 1 ? g + 1.5f * (g - 1.0f) * (g - 1.0f) : g;
  // The factor 1.4 applies at every setting, so 50 is not neutral: a style value of 0.6 becomes
  // 0.84, and 2.94 at 100. Gloss takes the same factor, which keeps its ratio to the relief.
  style.Relief *= 1.4f * h;
  style.Gloss *= 1.4f * h;

  // Canvas: 50 keeps the style's texture.
  style.CanvasTexture = style.CanvasTexture * static_cast<float>(p5) / 50.0f;
}

// Turns an effect id and the user settings into a finished record: id to key, key to style, then
// the user mapping. It accepts 508 and 600 ... 611; the abstract style is reached through FromName
// instead. For id 600 the later FineDetail is 1/3 at detail 80, so the extra brush size needs a
// setting above that.
PainterStyle Spec(int id, int p1, int p2, int p3, int p4, int p5) {
  std::string_view key;
  if (id == 508) {
    key = "modern";
  } else if (id >= 600 && id < 600 + static_cast<int>(kKeys.size())) {
    // The position in kKeys is the id minus 600, so reordering that list would give effects the
    // wrong style.
    key = kKeys[static_cast<size_t>(id - 600)];
  } else {
    throw ArgumentError("There is no painter style for effect " + std::to_string(id) + ".");
  }
  PainterStyle style = FromName(key);
  // The settings go by value and are clamped inside, so p2 here is still the caller's raw number
  // and is clamped again for FineDetail.
  ApplyUser(style, p1, p2, p3, p4, p5);
  // Classic oil adds a finer last brush size from a detail level above 70.
  if (id == 600) style.FineDetail = std::clamp(static_cast<float>(ClampParameter(p2) - 70) / 30.0f, 0.0f, 1.0f);
  return style;
}

}  // namespace PainterStyles
}  // namespace gr::ClassicPainting
