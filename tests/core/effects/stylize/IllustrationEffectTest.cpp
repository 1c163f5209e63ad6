/*
 * Checks the illustration effect from outside: direct paintings, runs through the effect runner,
 * and previews of crops. A preview paints its crop at once and starts a background preparation of
 * the whole picture, whose result later previews with the same key reuse. That cache outlives a
 * single test, so the counters in Cached() are compared with a snapshot taken beforehand. To look
 * at the moments in between, a hook blocks chosen preparations; it must be released before
 * anything waits for background work.
 */
#include "core/effects/stylize/Illustration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "ComicFixtures.h"
#include "IllustrationFixtures.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/image/WcPlanes.h"
#include "support/FilterPictures.h"

namespace gr {
namespace {

using Illustration::Painting;
using Params = std::array<int32_t, 5>;
// Simplify, Colour, Shading, Contours, Texture, in that order, so index 3 changes the contours and
// index 4 the texture.
constexpr Params kDefaults{50, 50, 50, 50, 50};

PixelBuffer Illustrate(const PixelBuffer& source, EffectContext& context, Params p = kDefaults) {
  return Illustration::Apply(source, p[0], p[1], p[2], p[3], p[4], context);
}

// Progress reports of one run, in order.
struct Reports {
  std::mutex Lock;
  std::vector<int32_t> Values;
  // The callback keeps a pointer to this object, so the Reports must outlive every run that uses
  // the context.
  void Attach(EffectContext& context) {
    context.Progress = [this](int32_t p) {
      std::lock_guard lock(Lock);
      Values.push_back(p);
    };
  }
};

// Holds the background preparations of chosen full keys until released.
class HeldPreparations {
 public:
  // The hook captures this object, so it must be taken down again before the object dies.
  HeldPreparations() {
    Illustration::SetPreparationHook([this](const std::string& key) {
      std::unique_lock lock(Lock);
      // The key is recorded before the wait, so WaitUntilSeen returns even for a preparation that
      // is then held.
      Seen.push_back(key);
      Changed.notify_all();
      // Keys that are not held pass straight through. The wait gives up the lock, which lets a
      // second preparation enter the hook while the first is still blocked here.
      Changed.wait(lock, [&] { return Released || std::find(Held.begin(), Held.end(), key) == Held.end(); });
    });
  }
  // The order matters: waiting for background work before the release would hang on a blocked
  // preparation, and the hook may only go once no preparation can still be using this object.
  ~HeldPreparations() {
    Release();
    Illustration::WaitForBackgroundWork();
    Illustration::SetPreparationHook({});
  }
  // Has to be called before the preview that starts the preparation, otherwise the key may already
  // have passed the hook.
  void Hold(const std::string& key) {
    std::lock_guard lock(Lock);
    Held.push_back(key);
  }
  void WaitUntilSeen(const std::string& key) {
    std::unique_lock lock(Lock);
    Changed.wait(lock, [&] { return std::find(Seen.begin(), Seen.end(), key) != Seen.end(); });
  }
  // Lets every held key go, for good: Released is not reset, so later Hold calls on this object
  // have no effect.
  void Release() {
    std::lock_guard lock(Lock);
    Released = true;
    Changed.notify_all();
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::string> Held, Seen;
  bool Released = false;
};

// Previews of crops of one whole picture, as the main window makes them.
struct Preview {
  // Pictures are numbered by object and not by content, so runs share cached work only if they
  // pass this same pointer.
  std::shared_ptr<const PixelBuffer> Whole;
  // Counted by a callback that points into this object. A test must therefore wait for background
  // work before its Preview is destroyed.
  std::atomic<int32_t> Notified{0};

  // Paints the w x h crop at (x, y), while the context carries the whole picture and the crop's
  // place in it. Each call has a fresh context, so whatever one preview takes over from another
  // comes from the cache.
  PixelBuffer Run(int32_t x, int32_t y, int32_t w, int32_t h, Params p = kDefaults, Reports* reports = nullptr) {
    EffectContext context;
    context.FullSource = Whole;
    context.FullWidth = Whole->Width;
    context.FullHeight = Whole->Height;
    context.CropX = x;
    context.CropY = y;
    context.Notify = [this] { ++Notified; };
    if (reports) reports->Attach(context);
    return Illustrate(Whole->Crop(x, y, w, h), context, p);
  }
  std::string FullKey(Params p = kDefaults) const {
    Illustration::Settings s;
    // Run sets no fixed seed, and the keys of such runs carry seed 1.
    s.Seed = 1;
    s.Simplify = p[0];
    s.Colour = p[1];
    s.Shading = p[2];
    s.Contours = p[3];
    s.Texture = p[4];
    return Illustration::FullKey(Illustration::PictureNumber(Whole), Whole->Width, Whole->Height, s);
  }
};

// Equal neighbours pass: progress may repeat a value but not go back.
bool Monotonic(const std::vector<int32_t>& v) { return std::is_sorted(v.begin(), v.end()); }

TEST(IllustrationRun, ProgressOfAPaintingAndOfAPreparation) {
  const WcKit::Planes rgb = test::RgbScene(96, 72);
  std::vector<int32_t> painted, prepared;
  Painting paint(WcKit(WorkTeam()), 96, 72, test::IllustrationSettings(), [&](int32_t p) { painted.push_back(p); });
  std::shared_ptr<const Illustration::Work> work;
  // With 0 as second argument Run paints to the end, returns three planes and leaves work null.
  // With 1, as below, it stops after the preparation, returns no planes and fills work.
  const WcKit::Planes out = paint.Run(rgb, 0, work);
  EXPECT_EQ(work, nullptr);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].size(), 96u * 72u);
  EXPECT_EQ(painted, (std::vector<int32_t>{1, 4, 7, 10, 13, 16, 20, 26, 32, 44, 54, 60, 64, 68, 73, 78, 84, 90, 92, 100}));

  Illustration::Settings plain = test::IllustrationSettings();
  // Without texture every stroke value is expected to be 1, which is checked below.
  plain.Texture = 0;
  Painting prepare(WcKit(WorkTeam()), 96, 72, plain, [&](int32_t p) { prepared.push_back(p); });
  EXPECT_TRUE(prepare.Run(rgb, 1, work).empty());
  ASSERT_NE(work, nullptr);
  // 64 is also one of the steps in the list above: a preparation ends where a full painting would
  // go on.
  EXPECT_EQ(prepared.back(), 64);
  EXPECT_EQ(work->W, 96);
  EXPECT_EQ(work->Labels.size(), 96u * 72u);
  EXPECT_EQ(work->Areas.size(), static_cast<size_t>(work->RegionCount));
  EXPECT_TRUE(std::all_of(work->Strokes.begin(), work->Strokes.end(), [](uint8_t t) { return t == 1; }));
  // The palette holds every region colour once.
  EXPECT_EQ(work->Pal.size() % 3, 0u);
  // Three values per colour. Regions may share a colour, so 5 regions with 4 different colours
  // need 12 values where 15 is the limit.
  EXPECT_LE(work->Pal.size(), 3u * work->RegionCount);
  for (int32_t k = 0; k < work->RegionCount; ++k) {
    int32_t found = 0;
    for (size_t j = 0; j < work->Pal.size(); j += 3) {
      found += work->Pal[j] == work->Colours[0][k] && work->Pal[j + 1] == work->Colours[1][k] &&
               work->Pal[j + 2] == work->Colours[2][k];
    }
    EXPECT_EQ(found, 1) << k;
  }
}

TEST(IllustrationRun, APaintingIsTheSameWithOneAndEightWorkers) {
  for (const auto& [w, h] : {std::pair{96, 72}, std::pair{3, 200}, std::pair{181, 130}}) {
    // The kit is built inside the lambda so that it takes the worker count in force for that call.
    // The planes are compared exactly, without a tolerance.
    const auto [one, eight] = test::WithOneAndEightWorkers([&] {
      Illustration::Settings s = test::IllustrationSettings();
      s.Contours = 90;
      s.Texture = 90;
      Painting p(WcKit(WorkTeam()), w, h, s);
      std::shared_ptr<const Illustration::Work> work;
      return p.Run(test::RgbScene(w, h), 0, work);
    });
    EXPECT_EQ(one, eight) << w << " x " << h;
  }
}

// The painting of a small scene at the scale of a 1400-pixel picture, where
// the texture and the contour lines are drawn, pinned so that a faster
// stage must keep every value.
// The second is worked at a third of its size and enlarged threefold.
TEST(IllustrationRun, PinnedPaintingsOfASmallScene) {
  auto digest = [](int32_t refW, int32_t refH) {
    Illustration::Settings s = test::PartOf(refW, refH);
    s.Contours = 70;
    s.Texture = 70;
    Painting p(WcKit(WorkTeam()), 140, 105, s);
    std::shared_ptr<const Illustration::Work> work;
    const WcKit::Planes out = p.Run(test::RgbScene(140, 105), 0, work);
    // The factors 3 and 7 tell the planes apart: with a bare XOR, swapped planes would give the
    // same digest and two equal planes would cancel out.
    return test::Digest(out[0]) ^ test::Digest(out[1]) * 3 ^ test::Digest(out[2]) * 7;
  };
  EXPECT_EQ(digest(1400, 1050), 2058078820665671522u);
  EXPECT_EQ(digest(4200, 3150), 16609295512507256260u);
}

TEST(IllustrationEffect, RunsThroughTheRunnerReproducibly) {
  ASSERT_TRUE(EffectRegistry::Find(509).has_value());
  const PixelBuffer source = test::ComicScene(90, 64);
  const PixelBuffer kept = source.Clone();
  // Other tests may have filled the cache already, so only the difference to this snapshot counts.
  const Illustration::CacheState before = Illustration::Cached();
  auto run = [&](std::optional<int32_t> seed) {
    EffectContext context;
    context.FixedSeed = seed;
    return EffectRunner::Run(509, source, {50, 50, 50, 50, 50}, &context);
  };
  // The seed is left open here, and the pixels must agree all the same.
  const auto [one, eight] = test::WithOneAndEightWorkers([&] { return run(std::nullopt); });
  EXPECT_EQ(one.Width, 90);
  EXPECT_EQ(one.Height, 64);
  EXPECT_EQ(one.Pixels, eight.Pixels);
  EXPECT_NE(one.Pixels, source.Pixels);
  // The effect must not write into its source, hence the clone taken before the runs.
  EXPECT_EQ(source.Pixels, kept.Pixels);
  EXPECT_EQ(run(7).Pixels, run(7).Pixels);
  // Whole-picture runs never touch the cache.
  const Illustration::CacheState after = Illustration::Cached();
  EXPECT_EQ(after.Started, before.Started);
  EXPECT_EQ(after.Stored, before.Stored);
  EXPECT_EQ(after.PalKey, before.PalKey);
  EXPECT_EQ(after.InFlight, before.InFlight);
}

TEST(IllustrationEffect, ParametersOutsideTheirRangeBecomeFiftyAndThinPicturesAreCopied) {
  const PixelBuffer source = test::ComicScene(48, 40);
  auto run = [&](Params p) {
    EffectContext context;
    return Illustrate(source, context, p).Pixels;
  };
  // A value outside 0 to 100 is replaced by 50, not clamped. The next check shows the difference:
  // a texture of 100 changes the picture, whereas 101 gives the default one.
  EXPECT_EQ(run({-1, 101, 1000000, -1, 101}), run(kDefaults));
  EXPECT_NE(run({50, 50, 50, 50, 100}), run(kDefaults));
  // Painting refuses sides below 2, so the effect has to deal with these pictures itself and hand
  // back equal pixels.
  for (const auto& [w, h] : {std::pair{1, 100}, std::pair{100, 1}, std::pair{1, 1}}) {
    const PixelBuffer thin = test::Noise(w, h, 3, true);
    EffectContext context;
    EXPECT_EQ(Illustrate(thin, context).Pixels, thin.Pixels) << w << " x " << h;
  }
}

TEST(IllustrationEffect, AlphaIsKept) {
  PixelBuffer source = test::ComicScene(40, 30);
  source.Pixels[5] = 0x40102030u;
  // For a fully transparent pixel the whole value must stay 0, not just its alpha.
  source.Pixels[70] = 0;
  EffectContext context;
  const PixelBuffer out = Illustrate(source, context);
  EXPECT_EQ(out.Pixels[5] >> 24, 0x40u);
  EXPECT_EQ(out.Pixels[70], 0u);
  EXPECT_EQ(out.Pixels[6] >> 24, 255u);
}

TEST(IllustrationEffect, KeysNameThePictureItsSizeAndTheSettings) {
  Illustration::Settings s = test::IllustrationSettings();
  s.Contours = 80;
  // Key is FullKey without its last field. The contour value 80 appears in neither, which is why
  // prepared work can serve any contour setting.
  EXPECT_EQ(Illustration::Key(7, 4000, 3000, s), "7|4000|3000|1|50|50|50");
  EXPECT_EQ(Illustration::FullKey(7, 4000, 3000, s), "7|4000|3000|1|50|50|50|50");
  auto a = std::make_shared<const PixelBuffer>(test::ComicScene(20, 20));
  // Same pixels, other object: the clone gets a number of its own, higher than the earlier one.
  auto b = std::make_shared<const PixelBuffer>(a->Clone());
  const uint64_t na = Illustration::PictureNumber(a);
  EXPECT_EQ(Illustration::PictureNumber(a), na);
  EXPECT_GT(Illustration::PictureNumber(b), na);
}

TEST(IllustrationEffect, PreviewsUseThePaletteThenThePreparationOfTheWholePicture) {
  HeldPreparations held;
  Preview preview{std::make_shared<const PixelBuffer>(test::ComicScene(200, 150))};
  const std::string fullKey = preview.FullKey();
  held.Hold(fullKey);
  const int64_t started = Illustration::Cached().Started;

  // The first preview prepares the palette (1 ... 30), then paints (... 99).
  Reports first;
  const PixelBuffer a = preview.Run(40, 30, 96, 96, kDefaults, &first);
  EXPECT_EQ(a.Width, 96);
  EXPECT_EQ(first.Values.front(), 1);
  EXPECT_EQ(first.Values.back(), 99);
  EXPECT_TRUE(Monotonic(first.Values));
  EXPECT_NE(std::find(first.Values.begin(), first.Values.end(), 30), first.Values.end());
  EXPECT_EQ(Illustration::Cached().Started, started + 1);
  // The hook holds the preparation, so it is certain to be still in flight here.
  EXPECT_EQ(Illustration::Cached().InFlight, fullKey);
  // Cutting the last field off the full key gives the form of Key: "7|200|150|1|50|50|50|50"
  // becomes "7|200|150|1|50|50|50".
  EXPECT_EQ(Illustration::Cached().PalKey, fullKey.substr(0, fullKey.rfind('|')));

  // The next one, while the preparation is held, takes the cached palette.
  Reports second;
  const PixelBuffer b = preview.Run(40, 30, 96, 96, kDefaults, &second);
  EXPECT_EQ(b.Pixels, a.Pixels);
  // These are the steps of a plain painting with 99 in place of the final 100. The palette stage
  // that filled 1 to 30 in the first run is gone.
  EXPECT_EQ(second.Values, (std::vector<int32_t>{1, 4, 7, 10, 13, 16, 20, 26, 32, 44, 54, 60, 64, 68, 73, 78, 84,
                                                 90, 92, 99}));
  EXPECT_EQ(Illustration::Cached().Started, started + 1);

  // Must come before the wait, which would otherwise never return.
  held.Release();
  Illustration::WaitForBackgroundWork();
  EXPECT_EQ(preview.Notified.load(), 1);
  EXPECT_EQ(Illustration::Cached().WorkKey, fullKey);

  // Another contour value repaints from the cached work and starts nothing.
  Params thin = kDefaults;
  // Contours are not part of the full key, so the work just stored still fits.
  thin[3] = 20;
  Reports third;
  preview.Run(40, 30, 96, 96, thin, &third);
  Illustration::WaitForBackgroundWork();
  EXPECT_EQ(Illustration::Cached().Started, started + 1);
  EXPECT_EQ(third.Values.front(), 1);
  EXPECT_EQ(third.Values.back(), 99);
}

TEST(IllustrationEffect, APreparedCropShowsTheSameAreaOfTheWholePainting) {
  Preview preview{std::make_shared<const PixelBuffer>(test::ComicScene(240, 180))};
  Params plain = kDefaults;
  plain[3] = 0;  // contours are computed on the crop itself
  // Run only to start the preparation; its picture is dropped.
  preview.Run(60, 40, 120, 100, plain);
  Illustration::WaitForBackgroundWork();
  // Makes sure the next preview finds prepared work, as the comparison would otherwise test
  // something else.
  ASSERT_EQ(Illustration::Cached().WorkKey, preview.FullKey(plain));
  const PixelBuffer crop = preview.Run(60, 40, 120, 100, plain);
  EffectContext wholeContext;
  const PixelBuffer whole = Illustrate(*preview.Whole, wholeContext, plain);
  // Pixels of the crop, three or more from its border, unlike the whole
  // painting's at the same place.
  auto differing = [&](const PixelBuffer& part, const PixelBuffer& all) {
    int64_t count = 0;
    for (int32_t y = 3; y < 97; ++y) {
      for (int32_t x = 3; x < 117; ++x) count += test::At(part, x, y) != test::At(all, x + 60, y + 40) ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(differing(crop, whole), 0);
  // Before the preparation the crop chose its own regions.
  Params other = plain;
  // Another simplification means another key, so this crop cannot use the work stored above.
  other[0] = 80;
  const PixelBuffer unprepared = preview.Run(60, 40, 120, 100, other);
  EffectContext otherContext;
  // Shows that the zero above comes from the preparation and that the count does notice differing
  // regions.
  EXPECT_GT(differing(unprepared, Illustrate(*preview.Whole, otherContext, other)), 0);
  // The last preview's callback points into preview, so nothing may still be running when it goes
  // out of scope.
  Illustration::WaitForBackgroundWork();
}

TEST(IllustrationEffect, ANewTextureRestartsThePreparationAndTheStaleOneStoresNothing) {
  HeldPreparations held;
  Preview preview{std::make_shared<const PixelBuffer>(test::ComicScene(160, 120))};
  const std::string old = preview.FullKey();
  Params rough = kDefaults;
  rough[4] = 80;
  const std::string fresh = preview.FullKey(rough);
  // Only the old key is held; the fresh preparation can run through while the old one is blocked.
  held.Hold(old);
  const Illustration::CacheState before = Illustration::Cached();
  preview.Run(20, 20, 64, 64);
  // Ensures the old preparation has really begun before the new texture replaces it.
  held.WaitUntilSeen(old);
  preview.Run(20, 20, 64, 64, rough);
  EXPECT_EQ(Illustration::Cached().Started, before.Started + 2);
  EXPECT_EQ(Illustration::Cached().InFlight, fresh);
  // Reached while the old preparation still sits in the hook, so the fresh one does not wait for
  // it to end.
  held.WaitUntilSeen(fresh);
  held.Release();
  Illustration::WaitForBackgroundWork();
  const Illustration::CacheState after = Illustration::Cached();
  // Two were started but one stored, and likewise one notification arrives: the replaced
  // preparation neither stores nor notifies.
  EXPECT_EQ(after.Stored, before.Stored + 1);
  EXPECT_EQ(after.WorkKey, fresh);
  EXPECT_EQ(preview.Notified.load(), 1);
}

}  // namespace
}  // namespace gr
