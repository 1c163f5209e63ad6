// One illustration run: the stages in order, the live-view moments, the
// reuse of a prepared work of the whole picture (a crop then shows exactly
// the regions, colours and tones of the same area of the whole painting),
// and the building of such a work.
#include <algorithm>

#include "core/effects/stylize/IllustrationModel.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"

namespace gr::Illustration {

namespace {

// The rows of a whole-picture plane under this run's working grid.
template <typename T>
std::vector<T> CutRows(const std::vector<T>& whole, int32_t wholeW, int32_t x, int32_t y, int32_t w, int32_t h) {
  std::vector<T> out(static_cast<size_t>(w) * h);
  for (int32_t row = 0; row < h; ++row) {
    // Row 2 of a cut at x 10, y 5 from a plane 100 wide starts at (2 + 5) * 100 + 10 = 710.
    // Nothing here checks the bounds; Run cuts only after CanUseWork has found the rectangle
    // inside the work and the planes as long as W times H.
    const auto from = whole.begin() + (static_cast<int64_t>(row) + y) * wholeW + x;
    std::copy(from, from + w, out.begin() + static_cast<int64_t>(row) * w);
  }
  return out;
}

// A live-view picture of the tone colours of every working pixel.
std::function<WcKit::Planes()> TonePicture(std::shared_ptr<const std::vector<int32_t>> index,
                                           std::shared_ptr<const WcKit::Planes> tones) {
  // Both shared pointers are captured by value, so the index and the tones live as long as the
  // returned function, and the planes are built only when it is called.
  return [index, tones] {
    WcKit::Planes rgb(3, std::vector<float>(index->size()));
    for (size_t i = 0; i < index->size(); ++i) {
      for (size_t c = 0; c < 3; ++c) rgb[c][i] = (*tones)[c][(*index)[i]];
    }
    return rgb;
  };
}

}  // namespace

bool Painting::CanUseWork() const {
  // A work fits only if it was made for the same whole picture at the same working size and this
  // run's grid lies inside it: on a work 1000 wide, CropX 700 with WorkW 300 passes and 301 fails.
  const auto& work = Settings.Work;
  return work && FullW == Settings.RefW && FullH == Settings.RefH && work->W == FullWorkW && work->H == FullWorkH &&
         CropX >= 0 && CropY >= 0 && CropX + WorkW <= work->W && CropY + WorkH <= work->H &&
         work->Labels.size() == static_cast<size_t>(work->W) * work->H && work->Strokes.size() == work->Labels.size();
}

WcKit::Planes Painting::Run(const WcKit::Planes& rgb, int32_t mode, std::shared_ptr<const Illustration::Work>& work) {
  // Cleared first, so the caller finds a work here only after a run with mode 1, which returns no
  // planes.
  work.reset();
  Report(1);
  WorkingPicture picture = PrepareWorkingPicture(rgb);
  const bool reuse = CanUseWork();
  LabelGrid regions;
  RegionColourSet colours;
  if (reuse) {
    // The regions would all be replaced by the work's, so they are not made.
    for (const int32_t percent : {26, 32, 44, 54, 60}) Report(percent);
    const Illustration::Work& prepared = *Settings.Work;
    // The cut labels keep the numbering of the whole picture, so Count, Colours and Areas are
    // taken whole; a crop may well hold no pixel of some regions.
    regions.Labels = CutRows(prepared.Labels, prepared.W, CropX, CropY, WorkW, WorkH);
    regions.Count = prepared.RegionCount;
    colours.Colours = prepared.Colours;
    colours.Areas = prepared.Areas;
  } else {
    Shaped shaped = ShapeRegions(std::move(picture));
    picture = std::move(shaped.Picture);
    regions = std::move(shaped.Regions);
    // Reads the picture that ShapeRegions handed back, so it has to follow the two moves above. A
    // stored work holds colours taken after ReducePalette, which is why the other branch does not
    // call it.
    colours = RegionColours(picture.Lab, regions, shaped.Ordinary, shaped.Parents.Labels);
    ReducePalette(colours);
  }
  Report(64);
  const auto palette = std::make_shared<const Palette>(ToneColours(colours.Colours));
  // Points at the tones but shares ownership of the palette, so a live-view function that outlasts
  // this run keeps them valid without a copy.
  const auto tones = std::shared_ptr<const WcKit::Planes>(palette, &palette->Tones);
  if (Stage && mode == 0) {
    auto flat = std::make_shared<std::vector<int32_t>>(regions.Labels.size());
    // Each region has three tones in a row; region 5 owns 15, 16 and 17, and the middle one, 16,
    // is the tone without a stroke.
    for (size_t i = 0; i < flat->size(); ++i) (*flat)[i] = 3 * regions.Labels[i] + 1;
    Stage(TonePicture(std::move(flat), tones), WorkW, WorkH);
  }
  std::vector<uint8_t> strokes;
  if (reuse) {
    // PlaceStrokes reports these three marks only when there is texture, so the reuse follows the
    // same condition.
    if (Values.Texture > 0) {
      for (const int32_t percent : {68, 73, 78}) Report(percent);
    }
    strokes = CutRows(Settings.Work->Strokes, Settings.Work->W, CropX, CropY, WorkW, WorkH);
  } else {
    strokes = PlaceStrokes(picture.Fine.at(0), regions.Labels, colours.Areas);
  }
  if (mode == 1) {
    auto made = std::make_shared<Illustration::Work>();
    made->Labels = std::move(regions.Labels);
    // Copied, not moved like its neighbours, because the loop below still reads the colours.
    made->Colours = colours.Colours;
    made->Areas = std::move(colours.Areas);
    made->Strokes = std::move(strokes);
    made->W = WorkW;
    made->H = WorkH;
    made->RegionCount = regions.Count;
    for (int32_t k = 0; k < regions.Count; ++k) {
      const double l = colours.Colours[0][k], a = colours.Colours[1][k], b = colours.Colours[2][k];
      bool known = false;
      // Pal lists each distinct colour once as three numbers in a row, in order of first use:
      // regions coloured A, B, A give six numbers.
      for (size_t j = 0; j < made->Pal.size() && !known; j += 3) {
        known = made->Pal[j] == l && made->Pal[j + 1] == a && made->Pal[j + 2] == b;
      }
      if (!known) made->Pal.insert(made->Pal.end(), {l, a, b});
    }
    work = std::move(made);
    return {};
  }
  auto index = std::make_shared<std::vector<int32_t>>(ZeroedVector<int32_t>(static_cast<size_t>(Count)));
  for (int64_t i = 0; i < Count; ++i) (*index)[i] = 3 * regions.Labels[i] + strokes[i];
  Report(84);
  if (Stage && Values.Texture > 0) Stage(TonePicture(index, tones), WorkW, WorkH);
  const std::vector<Stroke> lines = ContourStrokes(picture.Lab.at(0), picture.T);
  Report(90);
  const std::optional<std::vector<float>> ink = DrawStrokes(lines);
  Report(92);
  WcKit::Planes result = Compose(*index, *palette, ink);
  Report(100);
  return result;
}

}  // namespace gr::Illustration
