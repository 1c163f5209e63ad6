// The illustration's region stages at the working size of a 12-megapixel
// photograph (4242 x 2830 works at 1400 x 934): the reduction to the working
// size with L*a*b*, the pre-smoothing, the texture map, the four
// edge-preserving passes, the busy-area smoothing, segmentation, the
// priority merge, the reassignment, the clean-up, the shading bands, the
// accents, the region colours and palette, the tone colours, the brush
// texture, the contour strokes, the ink plane and the composition at the
// picture's size; then the whole preparation of the picture (a run in mode
// 1) and the whole painting (mode 0). Each stage is timed with one worker and with eight on the same
// inputs; one line per stage: wall seconds, the process's CPU seconds, and
// the rise of the peak resident memory over the memory in use when the stage
// began (freed memory is handed back and the peak reset before each run).
// The stage's inputs stay resident throughout.
//
// The photograph is the shared 12-megapixel benchmark picture (GR_BENCH_PHOTO
// or coffee.png enlarged), or generated colour waves without one.

#include <cstdio>
#include <optional>
#include <string>

#include "PeakMemory.h"
#include "SharedPhoto.h"
#include "StageMeasure.h"
#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/WcKit.h"
#include "core/image/WcPlanes.h"
#include "core/image/WcRandom.h"

namespace {

using gr::WcKit;
namespace Ill = gr::Illustration;

template <typename T>
unsigned long long Digest(const std::vector<T>& values) {
  return gr::WcRandom::Fnv1a({reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T)});
}

// The inputs and outputs of every stage, made once.
struct Inputs {
  int32_t W = 0, H = 0;
  WcKit::Planes Rgb;
  WcKit::Planes Lab;
  std::optional<std::vector<uint8_t>> Flat;
  Ill::WorkingPicture Picture;
  Ill::LabelGrid Segments, Merged, Reassigned, Cleaned, Shaded, Accented;
  Ill::Painting::RegionColourSet Colours;
  Ill::Painting::Palette Palette;
  std::vector<uint8_t> Tones;
  std::vector<int32_t> Index;
  std::vector<Ill::Painting::Stroke> Strokes;
  std::optional<std::vector<float>> Ink;
  WcKit::Planes Result;
};

// A painting of the whole picture on a kit of the current worker count.
Ill::Painting PaintingOf(const Inputs& in) {
  Ill::Settings s;
  s.Seed = 1;
  s.Simplify = s.Colour = s.Shading = s.Contours = s.Texture = 50;
  Ill::Painting painting(WcKit(gr::WorkTeam()), in.W, in.H, s);
  painting.Flat = in.Flat;
  return painting;
}

template <typename Stage>
void Measure(const char* name, Inputs& in, Stage stage, const std::string& note = "") {
  gr::bench::MeasureStage(name, note, [&](int) { stage(in); });
}

}  // namespace

int main() {
  Inputs in;
  {
    const gr::PixelBuffer& photo = gr::bench::TwelveMegapixels();
    in.W = photo.Width;
    in.H = photo.Height;
    in.Rgb = gr::WcPlanes::FromPixels(photo, WcKit()).Planes;
  }
  {
    const Ill::Painting p = PaintingOf(in);
    std::printf("picture: %d x %d, working size %d x %d, scale %.3f\n", in.W, in.H, p.WorkW, p.WorkH, p.Scale);
  }
  Measure("working size", in, [](Inputs& x) {
    const Ill::Painting p = PaintingOf(x);
    x.Lab = gr::WcPlanes::ToLabPlanes(p.ToWorkingSize(x.Rgb), p.WorkW, p.WorkH, p.Kit);
  }, "resize and L*a*b*");
  Measure("pre-smooth", in, [](Inputs& x) {
    Ill::Painting p = PaintingOf(x);
    x.Picture.Lab = p.PreSmooth(x.Lab);
    x.Flat = p.Flat;
  });
  Measure("texture map", in, [](Inputs& x) { x.Picture.T = PaintingOf(x).TextureMap(x.Picture.Lab[0], x.Picture.TMax); });
  std::printf("tmax: %.3f\n", in.Picture.TMax);
  Measure("passes", in, [](Inputs& x) { x.Picture.Fine = PaintingOf(x).SimplifyPasses(x.Picture.Lab, x.Picture.Mid); },
          "four edge-preserving passes");
  Measure("busy areas", in, [](Inputs& x) {
    x.Picture.Smooth = PaintingOf(x).SmoothBusy(x.Picture.Fine, x.Picture.T, x.Picture.TMax);
  });
  Measure("segmentation", in, [](Inputs& x) { x.Segments = PaintingOf(x).Segment(x.Picture.Smooth); });
  Measure("merge", in, [](Inputs& x) {
    x.Merged = PaintingOf(x).MergeRegions(x.Segments, x.Picture.Smooth, x.Picture.T);
  }, std::to_string(in.Segments.Count) + " segments");
  Measure("reassignment", in, [](Inputs& x) {
    x.Reassigned = x.Merged;
    x.Reassigned.Labels = PaintingOf(x).Reassign(x.Merged.Labels, x.Merged.Count, x.Picture.Lab);
  }, std::to_string(in.Merged.Count) + " regions");
  Measure("clean-up", in, [](Inputs& x) { x.Cleaned = PaintingOf(x).CleanRegions(x.Reassigned, x.Picture); });
  Measure("shading", in, [](Inputs& x) { x.Shaded = PaintingOf(x).Shade(x.Cleaned, x.Picture); },
          std::to_string(in.Cleaned.Count) + " regions");
  Measure("accents", in, [](Inputs& x) { x.Accented = PaintingOf(x).AddAccents(x.Shaded, x.Picture); },
          std::to_string(in.Shaded.Count) + " regions");
  std::printf("regions: %d (%d accents)\n", in.Accented.Count, in.Accented.Count - in.Shaded.Count);
  Measure("region colours", in, [](Inputs& x) {
    const Ill::Painting p = PaintingOf(x);
    x.Colours = p.RegionColours(x.Picture.Lab, x.Accented, x.Shaded.Count, x.Cleaned.Labels);
    p.ReducePalette(x.Colours);
  }, "and the palette");
  Measure("tone colours", in, [](Inputs& x) { x.Palette = PaintingOf(x).ToneColours(x.Colours.Colours); });
  Measure("brush texture", in, [](Inputs& x) {
    x.Tones = PaintingOf(x).PlaceStrokes(x.Picture.Fine[0], x.Accented.Labels, x.Colours.Areas);
    x.Index.resize(x.Tones.size());
    for (size_t i = 0; i < x.Tones.size(); ++i) x.Index[i] = 3 * x.Accented.Labels[i] + x.Tones[i];
  });
  Measure("contours", in, [](Inputs& x) { x.Strokes = PaintingOf(x).ContourStrokes(x.Picture.Lab[0], x.Picture.T); });
  Measure("ink plane", in, [](Inputs& x) { x.Ink = PaintingOf(x).DrawStrokes(x.Strokes); },
          std::to_string(in.Strokes.size()) + " strokes");
  Measure("composition", in, [](Inputs& x) { x.Result = PaintingOf(x).Compose(x.Index, x.Palette, x.Ink); });
  Measure("preparation", in, [](Inputs& x) {
    Ill::Painting p = PaintingOf(x);
    std::shared_ptr<const Ill::Work> work;
    p.Run(x.Rgb, 1, work);
  }, "the whole run in mode 1");
  Measure("painting", in, [](Inputs& x) {
    Ill::Painting p = PaintingOf(x);
    std::shared_ptr<const Ill::Work> work;
    x.Result = p.Run(x.Rgb, 0, work);
  }, "the whole run in mode 0");
  std::printf("digests: smooth %016llx segments %016llx merged %016llx cleaned %016llx shaded %016llx final %016llx\n",
              Digest(in.Picture.Smooth[0]), Digest(in.Segments.Labels), Digest(in.Reassigned.Labels),
              Digest(in.Cleaned.Labels), Digest(in.Shaded.Labels), Digest(in.Accented.Labels));
  std::printf("digests: tones %016llx result %016llx\n", Digest(in.Tones), Digest(in.Result[0]));
  std::printf("peak resident memory: %.0f MB\n", gr::bench::PeakMegabytes());
  return 0;
}
