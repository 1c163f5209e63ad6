// The painter's fields, its checkpoint, the accessors of the stroke stages,
// the canvas tiles and the capacity rules of the stroke buffers.
#include "core/ClassicPainting/Painter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/ClassicPainting/CpMath.h"
#include "core/effects/EffectContext.h"
#include "core/effects/Parallelism.h"
#include "core/effects/PauseGate.h"
#include "core/image/LargeVectors.h"
#include "core/image/Numerics.h"
#include "core/image/StableMath.h"

namespace gr::ClassicPainting {
namespace {

// TileNoise wraps with & 511 and steps rows by 512, and BuildNoiseTile derives its periods from
// 512, so these must change together with this value. The mask needs a power of two.
constexpr int kNoiseSide = 512;
// Length of the per-bristle arrays, whatever the bristle count of a stroke.
constexpr size_t kBristles = 96;

// Gives ReliefTask a valid, finished future from the start, so waiting on it returns at once even
// before any relief was laid.
std::shared_future<void> CompletedTask() {
  std::promise<void> done;
  done.set_value();
  return done.get_future().share();
}

// Widens before multiplying, so that large planes do not overflow int. Callers also pass the row
// after the last one to get the end of a band.
size_t Index(int x, int y, int width) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// Replaces each buffer shorter than need by a new one of the given length
// (the old one let go first). The new entries are those the buffer's
// allocator makes: zeros, or nothing written for a box plane.
template <typename Buffers>
void RegrowAll(const Buffers& buffers, size_t need, size_t length) {
  // Each buffer is tested by itself, because SwapScratch can leave buffers of different lengths
  // side by side. length must be at least need, or the buffer would be regrown on each call.
  for (auto* buffer : buffers) {
    if (buffer->size() >= need) continue;
    // Released before the resize so that old and new storage are not held together and no old
    // contents are copied.
    ReleaseStorage(*buffer);
    buffer->resize(length);
  }
}

// A braced list cannot be deduced for the Buffers parameter of RegrowAll; this form names the list
// type so that callers can write the buffers in braces.
template <typename T>
void Regrow(std::initializer_list<std::vector<T>*> buffers, size_t need, size_t length) {
  RegrowAll(buffers, need, length);
}

}  // namespace

Painter::Painter()
    : Lut(std::make_shared<const PaletteLut>()),
      ReliefTask(CompletedTask()),
      ReliefSlots(ReliefSlotCount(Parallelism::WorkerCount())) {}

// Runs the default constructor first, then clears PlaneOwner, which would otherwise point at this
// painter. ReferenceColour, DirectionAt and TileNoise dereference it, so a worker must be given an
// owner before any of them is called.
Painter::Painter(WorkerOf worker) : Painter() {
  Context = worker.Parent.Context;
  IsWorker = true;
  PlaneOwner = nullptr;
}

// Half the workers, within 1 to 4: 1 worker gives 1 slot, 6 give 3, and 16 give 4. At least one
// slot is needed, or relief jobs waiting for one would never start.
int Painter::ReliefSlotCount(int workers) { return std::min(4, std::max(1, workers / 2)); }

// Leaves by exception when the painting is cancelled, so callers must be able to unwind here.
// Without a context only the pause applies.
void Painter::Checkpoint(float fraction) {
  PauseGate::Wait();
  if (Context == nullptr) return;
  // Tested after the first wait, so a cancellation made during a pause takes effect before any
  // more progress is reported.
  Context->Cancel.ThrowIfCancellationRequested();
  PauseGate::Wait();
  if (Context->Progress) {
    // With ProgressFrom 20 and ProgressTo 60, a fraction of 0.25 reports 30.
    float percent = ProgressFrom + std::clamp(fraction, 0.0f, 1.0f) * (ProgressTo - ProgressFrom);
    Context->Progress(RoundToInt32(percent));
  }
}

std::vector<float> Painter::SmoothPlane(int channel) const {
  std::vector<float> plane;
  SmoothPlaneInto(channel, plane, &Team);
  return plane;
}

void Painter::SmoothPlaneInto(int channel, std::vector<float>& plane, const WorkTeam* team) const {
  const std::vector<uint8_t>& bytes = SmoothBytes[static_cast<size_t>(channel)];
  // A plane of the right length is overwritten in place; one of any other length is replaced, its
  // contents dropped.
  if (plane.size() != bytes.size()) plane = ZeroedVector<float>(bytes.size());
  CpMath::ParallelBands(team, Height, [&](int from, int to) {
    // to is inclusive, so the band ends where row to + 1 begins: at width 10, rows 2 to 3 cover
    // entries 20 to 39.
    for (size_t i = Index(0, from, Width); i < Index(0, to + 1, Width); ++i) {
      plane[i] = static_cast<float>(bytes[i]) * (1.0f / 255.0f);
    }
  });
}

// Uses the same product as SmoothPlaneInto, so a single value agrees with the full plane. The
// index is not checked.
float Painter::SmoothAt(int channel, int index) const {
  return static_cast<float>(SmoothBytes[static_cast<size_t>(channel)][static_cast<size_t>(index)]) *
         (1.0f / 255.0f);
}

void Painter::BlurReference(float sigma) {
  ReferenceSigma = sigma;
  BlurTarget(Reference, sigma, &Team);
}

// Reads only SmoothBytes and the picture size and writes only into planes, which lets UseReference
// run it on another thread while a pass paints from Reference.
void Painter::BlurTarget(std::array<std::vector<float>, 3>& planes, float sigma, const WorkTeam* team) const {
  // Planes of an earlier pass are overwritten in place (no worker reads
  // them between passes): fresh planes cost their first touch.
  for (int c = 0; c < 3; ++c) {
    CpMath::GaussBlurBytes(SmoothBytes[static_cast<size_t>(c)].data(), planes[static_cast<size_t>(c)], Width, Height,
                           sigma, team);
  }
}

// Called once per pass, each naming the sigma of the next. The calls (8, 4), (4, 2), (2, -1) blur
// 8 on the spot and start 4, swap 4 in and start 2, then swap 2 in and free the spare planes.
void Painter::UseReference(float sigma, float nextSigma) {
  // Comes first because the running blur still writes NextReference. get also rethrows an
  // exception from that thread and leaves the future invalid, so it is not waited for twice.
  if (NextBlur.valid()) NextBlur.get();
  // The match is exact; a blur made ahead for another sigma is discarded and the right one made
  // here.
  if (NextSigma >= 0 && NextSigma == sigma) {
    // The swap hands the old planes to NextReference, where the next blur reuses their storage.
    std::swap(Reference, NextReference);
    ReferenceSigma = sigma;
  } else {
    BlurReference(sigma);
  }
  // Reset before the early return, or a later call could take the emptied planes for a finished
  // blur.
  NextSigma = -1;
  if (nextSigma < 0) {
    NextReference = {};
    return;
  }
  // The blurs read only the target bytes, which stay as they are until the
  // last pass; the passes' own loops keep the team.
  NextSigma = nextSigma;
  // The async policy makes the blur start now instead of waiting for get. It works through this,
  // so the painter must stay alive and SmoothBytes unchanged until it ends; nextSigma is copied
  // because the call returns first.
  NextBlur = std::async(std::launch::async, [this, nextSigma] { BlurTarget(NextReference, nextSigma, nullptr); });
}

bool Painter::ReferenceColour(float x, float y, float& r, float& g, float& b) const {
  // Written as a negated test so that NaN counts as outside. Testing before the conversion also
  // refuses -0.2, which truncation would turn into column 0.
  if (!(x >= 0 && y >= 0 && x < static_cast<float>(Width) && y < static_cast<float>(Height))) {
    r = g = b = 0;
    return false;
  }
  const size_t i = Index(ToInt32(x), ToInt32(y), Width);
  // A worker reads the planes of the painter it works for, but with its own Width and Height, so
  // both must have the same size.
  const auto& reference = PlaneOwner->Reference;
  r = reference[0][i];
  g = reference[1][i];
  b = reference[2][i];
  return true;
}

PointF Painter::DirectionAt(int index) const {
  // The byte indexes the tables directly, so they need 256 entries.
  const uint8_t k = PlaneOwner->Orientation[static_cast<size_t>(index)];
  return {CpMath::CosTable()[k], CpMath::SinTable()[k]};
}

PointF Painter::Direction(float x, float y) const {
  // Unlike ReferenceColour, points outside take the nearest border pixel. The picture must not be
  // empty, since clamp needs its upper bound to be at least 0.
  const int xi = std::clamp(ToInt32(x), 0, Width - 1);
  const int yi = std::clamp(ToInt32(y), 0, Height - 1);
  return DirectionAt(yi * Width + xi);
}

// The crop offset is added before scaling, so a crop shows the same pattern as that part of the
// whole picture. cell and Scale must not be 0.
float Painter::Noise(float x, float y, float cell, int salt) const {
  const float k = 1.0f / (cell * Scale);
  const float n = CpMath::FractalNoise((x + CropX) * k, (y + CropY) * k, salt + Style.Seed);
  // Stretches the noise around its middle: 0.5 gives 0 and 0.75 gives 0.9, while values from about
  // 0.78 up reach the limit of 1.
  return std::clamp((n - 0.5f) * 3.6f, -1.0f, 1.0f);
}

std::vector<float> Painter::CellMeans(const std::vector<float>& plane, int columns, int rows, float cell) const {
  std::vector<float> means =
      ZeroedVector<float>(static_cast<size_t>(std::max(0, columns)) * static_cast<size_t>(std::max(0, rows)));
  // Neighbours share the same truncated border, so cells of 2.5 over 10 pixels cover 0..2, 2..5,
  // 5..7 and 7..10. A cell past the edge falls back to the last pixel, and none is empty, which
  // keeps the division below from dividing by 0.
  auto range = [cell](int c, int limit, int& from, int& to) {
    from = std::min(ToInt32(static_cast<float>(c) * cell), limit - 1);
    to = std::max(from + 1, std::min(ToInt32(static_cast<float>(c + 1) * cell), limit));
  };
  CpMath::ParallelBands(&Team, rows, [&](int firstRow, int lastRow) {
    for (int cy = firstRow; cy <= lastRow; ++cy) {
      int y0 = 0, y1 = 0;
      range(cy, Height, y0, y1);
      for (int cx = 0; cx < columns; ++cx) {
        int x0 = 0, x1 = 0;
        range(cx, Width, x0, x1);
        double sum = 0;
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) sum += plane[Index(x, y, Width)];
        }
        means[Index(cx, cy, columns)] = static_cast<float>(sum / (static_cast<double>(y1 - y0) * (x1 - x0)));
      }
    }
  });
  return means;
}

void Painter::BuildNoiseTile() {
  // Lattice steps per pixel. The lower limit of 0.8 keeps the finest grain from shrinking further
  // on small pictures.
  const float b = 1.0f / std::max(0.8f, Scale * 1.1f);
  // The tile's side in lattice steps of one octave, as a whole number of at least 1. At Scale 0.5,
  // b is 1.25 and the periods are 640, 320 and 160.
  auto period = [b](float side) { return std::max(1, RoundToInt32(side * b)); };
  const int p1 = period(512), p2 = period(256), p3 = period(128);
  NoiseTile.assign(static_cast<size_t>(kNoiseSide) * kNoiseSide, 0.0f);
  CpMath::ParallelBands(&Team, kNoiseSide, [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      const float y = static_cast<float>(i) * b;
      for (int j = 0; j < kNoiseSide; ++j) {
        const float x = static_cast<float>(j) * b;
        const float u = CpMath::PeriodicNoise(x, y, p1, 91);
        // Halving the coordinates doubles the grain, so the octave spans half as many steps over
        // the tile; its period is therefore taken from 256, and that of the next one from 128.
        const float v = CpMath::PeriodicNoise(x * 0.5f, y * 0.5f, p2, 92);
        const float w = CpMath::PeriodicNoise(x * 0.25f, y * 0.25f, p3, 93);
        const float sum = 0.4f * v + 0.3f * u + 0.3f * w;
        // The weights add up to 1, so the mean stays near 0.5, and the contrast is raised around
        // it: 0.6 becomes 0.72, and sums beyond about 0.27 and 0.73 are cut off.
        NoiseTile[Index(j, i, kNoiseSide)] = std::clamp((sum - 0.5f) * 2.2f + 0.5f, 0.0f, 1.0f);
      }
    }
  });
}

std::vector<float> Painter::BuildWeaveTile(float spacing, int& size) {
  const float x = std::max(2.5f, spacing);
  int threads = RoundToInt32(96.0f / x);
  // An odd count is lowered by one, because over and under alternate with the parity of the thread
  // numbers and must continue across the tile's edge. Spacing 11 gives 9, then 8 threads and a
  // side of 88.
  threads = std::max(4, threads - (threads & 1));
  const int n = std::max(1, RoundToInt32(static_cast<float>(threads) * x));
  // The real thread pitch after rounding the side, so that the threads fill the tile exactly:
  // spacing 2.7 gives 36 threads on 97 pixels, about 2.694 each.
  const float e = static_cast<float>(n) / static_cast<float>(threads);
  const float f = 5 * e;
  // Hashes the thread number alone, so one thread keeps its shade over its whole length.
  auto shade = [](int k, uint32_t m, uint32_t c) { return CpMath::Hash24(static_cast<uint32_t>(k) * m + c); };
  const float pi = static_cast<float>(M_PI);
  std::vector<float> tile(static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const float g = static_cast<float>(i) / e;
    const int l = ToInt32(g);  // the weft thread
    for (int j = 0; j < n; ++j) {
      const float m = static_cast<float>(j) / e;
      const int o = ToInt32(m);  // the warp thread
      // u and v are 0 at a thread's edges and 1 along its middle: u across the warp thread, v
      // across the weft.
      const float u = static_cast<float>(StableMath::Sin((m - static_cast<float>(o)) * pi));
      const float v = static_cast<float>(StableMath::Sin((g - static_cast<float>(l)) * pi));
      float value = 0;
      // Where the thread numbers add up to an odd value the weft lies on top: v rounds it across,
      // and u darkens it to 0.45 toward the crossing's sides. The other branch does the same for
      // the warp with the axes exchanged.
      if (((l + o) & 1) != 0) {
        const float q = CpMath::ValueNoise(static_cast<float>(j) / f, static_cast<float>(l) * 3.1f, 80);
        value = static_cast<float>(StableMath::Pow(v, 0.6)) * (0.55f * u + 0.45f) *
                ((q - 0.5f) * 0.2f + 0.5f * shade(l, 668265263u, 1405319865u) + 0.75f) * 0.85f;
      } else {
        const float r = CpMath::ValueNoise(static_cast<float>(o) * 3.1f, static_cast<float>(i) / f, 78);
        value = static_cast<float>(StableMath::Pow(u, 0.6)) * (0.55f * v + 0.45f) *
                ((r - 0.5f) * 0.2f + 0.5f * shade(o, 374761393u, 1206642123u) + 0.75f) * 0.85f;
      }
      tile[Index(j, i, n)] = std::clamp(value, 0.0f, 1.0f);
    }
  }
  size = n;
  return tile;
}

// Exchanges storage without copying, so a second call with the same set undoes the first. PaintR,
// PaintG, PaintB, StrokeAlpha, StrokeHeight and StrokeRidge are left out and stay with this
// painter.
void Painter::SwapScratch(StrokeScratch& s) {
  const std::pair<BoxPlane*, BoxPlane*> planes[] = {
      {&PixDistance, &s.PixDistance},       {&PixAlong, &s.PixAlong},
      {&PixAcross, &s.PixAcross},           {&PixEdgeDepth, &s.PixEdgeDepth},
      {&PixHeadGap, &s.PixHeadGap},         {&ScoreBefore, &s.ScoreBefore},
      {&ScoreAfter, &s.ScoreAfter},         {&ScoreAlpha, &s.ScoreAlpha},
      {&StrokeBody, &s.StrokeBody},         {&StrokeGrain, &s.StrokeGrain},
      {&OwnRelief.Temp, &s.ReliefTemp}};
  for (const auto& [mine, lent] : planes) mine->swap(*lent);
  const std::pair<std::vector<float>*, std::vector<float>*> pairs[] = {
      {&SampleAlong, &s.SampleAlong},       {&SampleX, &s.SampleX},
      {&SampleY, &s.SampleY},               {&SampleTx, &s.SampleTx},
      {&SampleTy, &s.SampleTy},             {&SamplePressure, &s.SamplePressure},
      {&SampleBrightness, &s.SampleBrightness}, {&SampleSpread, &s.SampleSpread},
      {&BristleOffset, &s.BristleOffset},   {&BristleDeposit, &s.BristleDeposit},
      {&BristleRidge, &s.BristleRidge},     {&BristleInvLeft, &s.BristleInvLeft},
      {&BristleInvRight, &s.BristleInvRight}, {&BristleR, &s.BristleR},
      {&BristleG, &s.BristleG},             {&BristleB, &s.BristleB},
      {&BristleContact, &s.BristleContact}, {&BristleLife, &s.BristleLife},
      {&BristlePaint, &s.BristlePaint},     {&TravelBefore, &s.TravelBefore},
      {&TravelAfter, &s.TravelAfter}};
  for (const auto& [mine, lent] : pairs) mine->swap(*lent);
  // The stamps and the render count must move together: a pixel counts as reached when its stamp
  // equals the count, so stamps paired with another count could mark pixels wrongly.
  PixStamp.swap(s.PixStamp);
  std::swap(RenderCount, s.RenderCount);
}

// Both GrowPixelBuffers and ReleaseStrokeBuffers work from this list, so a plane missing here
// would be neither grown nor released. PixStamp holds integers and is handled beside it.
std::array<BoxPlane*, 16> Painter::PixelPlanes() {
  return {&PixDistance, &PixAlong, &PixAcross, &PaintR, &PaintG, &PaintB, &ScoreBefore, &ScoreAfter,
          &ScoreAlpha, &StrokeAlpha, &StrokeHeight, &StrokeBody, &StrokeGrain, &StrokeRidge, &PixEdgeDepth,
          &PixHeadGap};
}

void Painter::GrowPixelBuffers(int boxPixels) {
  const size_t need = static_cast<size_t>(std::max(0, boxPixels));
  // A quarter of slack spares slightly larger boxes a new allocation: a box of 1000 pixels makes
  // 1250 entries, and one of 1300 then makes 1625.
  const size_t length = need + need / 4;
  RegrowAll(PixelPlanes(), need, length);
  // The stamps must start at zero: a stamp equal to the render count marks
  // a pixel the stroke has reached.
  Regrow<int32_t>({&PixStamp}, need, length);
}

// No relief job may still be running, since OwnRelief and the pooled jobs lose their buffers here.
// The next GrowPixelBuffers makes the stroke planes anew.
void Painter::ReleaseStrokeBuffers() {
  for (BoxPlane* buffer : PixelPlanes()) ReleaseStorage(*buffer);
  for (BoxPlane* buffer : {&OwnRelief.Rise, &OwnRelief.Blend, &OwnRelief.Temp}) ReleaseStorage(*buffer);
  // The stamps go with their pixels: a new buffer starts with none set.
  ReleaseStorage(PixStamp);
  while (ReliefPool.TryTake()) {
  }
}

// Doubling leaves room for taller boxes: a height of 300 makes 600 entries. The old spans are lost
// when the arrays grow, so this must precede filling them.
void Painter::GrowSpans(int boxHeight) {
  const size_t need = static_cast<size_t>(std::max(0, boxHeight));
  Regrow<int32_t>({&SpanStart, &SpanEnd}, need, 2 * need);
}

void Painter::GrowArcLength(int points) {
  const size_t need = static_cast<size_t>(std::max(0, points));
  Regrow<float>({&ArcLength}, need, 2 * need);
}

// Need and length are equal, so only the first call allocates. Later calls leave the values of the
// previous stroke in place.
void Painter::GrowBristleBuffers() {
  Regrow<float>({&BristleCentre, &BristleWidth, &BristleInvWidth, &BristleReach, &BristleEnd, &BristleLoad,
                 &BristleUse, &BristleFirstTouch, &BristleMerge, &BristleBrightness, &HeadR, &HeadG, &HeadB, &TailR,
                 &TailG, &TailB, &PickedR, &PickedG, &PickedB, &PickedAmount, &PickUpRate, &HeadKsR, &HeadKsG,
                 &HeadKsB, &HeadLum, &TailKsR, &TailKsG, &TailKsB, &TailLum},
                kBristles, kBristles);
  Regrow<int32_t>({&BristleFirstSample}, kBristles, kBristles);
}

void Painter::GrowSampleBuffers(int samples, int bristles) {
  const size_t need = static_cast<size_t>(std::max(0, samples));
  Regrow<float>({&SampleAlong, &SampleX, &SampleY, &SampleTx, &SampleTy, &SamplePressure, &SampleBrightness,
                 &SampleSpread},
                need, 2 * need);
  // Only the product counts: 50 samples with 20 bristles need 1000 entries and make 2000, which
  // also holds 100 samples with 20 bristles. It is formed in size_t to avoid int overflow.
  const size_t cells = need * static_cast<size_t>(std::max(0, bristles));
  Regrow<float>({&BristleOffset, &BristleDeposit, &BristleRidge, &BristleInvLeft, &BristleInvRight, &BristleR,
                 &BristleG, &BristleB, &BristleContact, &BristleLife, &BristlePaint, &TravelBefore, &TravelAfter},
                cells, 2 * cells);
}

void Painter::GrowAcrossStart(int count) {
  // A negative count is taken as 0, which needs no storage, instead of wrapping to a huge size.
  const size_t need = static_cast<size_t>(std::max(0, count));
  Regrow<float>({&AcrossStart}, need, 2 * need);
}

}  // namespace gr::ClassicPainting
