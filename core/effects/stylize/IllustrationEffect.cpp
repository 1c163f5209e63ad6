// The illustration effect's entry: parameters to settings, the whole
// picture's levels, palette and preparation for preview crops, progress,
// live view and the result.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/Errors.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/RunScope.h"
#include "core/effects/WorkTeam.h"
#include "core/effects/stylize/ComicBook.h"
#include "core/effects/stylize/Illustration.h"
#include "core/image/Resample.h"
#include "core/image/WcPlanes.h"

namespace gr::Illustration {

namespace {

// The last palette and preparation of a whole picture, and the picture
// numbers, under one lock held only for comparisons and assignments.
struct Cache {
  std::mutex Lock;
  std::shared_ptr<const Illustration::Work> CachedWork;
  std::string WorkKey;
  std::shared_ptr<const std::vector<double>> CachedPal;
  std::string PalKey;
  std::string InFlight;
  int64_t Started = 0;
  int64_t Stored = 0;
  std::function<void(const std::string&)> Hook;
  // Picture numbers by object address, valid while the weak pointer lives.
  struct Id {
    std::weak_ptr<const PixelBuffer> Picture;
    uint64_t Number = 0;
  };
  std::unordered_map<const PixelBuffer*, Id> Ids;
  uint64_t LastNumber = 0;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The preparations' own threads, counted so that the program waits for them
// at exit. What they use (the worker team's helpers, the cache) is made
// before this object, so it is destroyed after it.
class Preparations {
 public:
  static Preparations& Get() {
    static Preparations threads;
    return threads;
  }
  // At exit no preparation is wanted any more: each stops at its next
  // progress step, and the program waits for that.
  ~Preparations() {
    {
      Cache& cache = TheCache();
      std::lock_guard lock(cache.Lock);
      cache.InFlight.clear();
    }
    Drain();
  }

  void Start(std::function<void()> work) {
    std::lock_guard lock(Mutex);
    ++Running;
    try {
      std::thread([this, work = std::move(work)]() mutable {
        // A preparation for later previews pauses with the runs.
        const RunScope scope{CancelToken::None()};
        try {
          work();
        } catch (...) {
          // A preparation's failure stays silent; the next preview asks again.
        }
        work = nullptr;
        std::lock_guard done(Mutex);
        --Running;
        Idle.notify_all();
      }).detach();
    } catch (...) {
      --Running;
      throw;
    }
  }

  void Drain() {
    std::unique_lock lock(Mutex);
    Idle.wait(lock, [&] { return Running == 0; });
  }

 private:
  Preparations() {
    WorkTeam::StartHelpers();
    TheCache();
  }

  std::mutex Mutex;
  std::condition_variable Idle;
  int64_t Running = 0;
};

// Progress of one run: the last percent reported and the share taken by a
// palette preparation.
struct RunProgress {
  EffectContext* Context = nullptr;
  int32_t Progress = 1;
  int32_t Base = 0;

  void Preparation(int32_t p) {
    Context->Checkpoint();
    Progress = std::max(1, std::min(p * Base / 100, Base));
    Context->ReportProgress(Progress);
  }
  void Main(int32_t p) {
    Context->Checkpoint();
    int32_t value = Base + (100 - Base) * p / 100;
    if (value > 98) value = 99;
    if (value <= 1) value = 1;
    Progress = value;
    Context->ReportProgress(value);
  }
};

// The whole picture's full preparation, on a thread of its own that owns
// shared copies of the picture and settings. It stops as soon as a newer
// preparation is asked for and stores nothing then.
void StartPreparation(std::shared_ptr<const PixelBuffer> picture, Settings settings, std::string fullKey,
                      std::string key, std::function<void()> notify) {
  Preparations::Get().Start([picture = std::move(picture), settings = std::move(settings), fullKey = std::move(fullKey),
                             key = std::move(key), notify = std::move(notify)] {
    Cache& cache = TheCache();
    try {
      std::function<void(const std::string&)> hook;
      {
        std::lock_guard lock(cache.Lock);
        hook = cache.Hook;
      }
      if (hook) hook(fullKey);
      const WcKit kit(WorkTeam(), true);
      const WcPlanes::PixelPlanes planes = WcPlanes::FromPixels(*picture, kit);
      auto stillWanted = [&] {
        std::lock_guard lock(cache.Lock);
        if (cache.InFlight != fullKey) throw OperationCanceled();
      };
      stillWanted();
      Painting painting(kit, picture->Width, picture->Height, settings, [&](int32_t) { stillWanted(); });
      std::shared_ptr<const Illustration::Work> work;
      painting.Run(planes.Planes, 1, work);
      {
        std::lock_guard lock(cache.Lock);
        if (cache.InFlight != fullKey || !work) return;
        cache.CachedWork = work;
        cache.WorkKey = fullKey;
        cache.CachedPal = std::make_shared<const std::vector<double>>(work->Pal);
        cache.PalKey = key;
        ++cache.Stored;
      }
      if (notify) notify();
    } catch (...) {
      std::lock_guard lock(cache.Lock);
      if (cache.InFlight == fullKey) cache.InFlight.clear();
    }
  });
}

}  // namespace

std::string Key(uint64_t picture, int32_t width, int32_t height, const Settings& s) {
  return std::to_string(picture) + "|" + std::to_string(width) + "|" + std::to_string(height) + "|" +
         std::to_string(s.Seed) + "|" + std::to_string(s.Simplify) + "|" + std::to_string(s.Colour) + "|" +
         std::to_string(s.Shading);
}

std::string FullKey(uint64_t picture, int32_t width, int32_t height, const Settings& s) {
  return Key(picture, width, height, s) + "|" + std::to_string(s.Texture);
}

uint64_t PictureNumber(const std::shared_ptr<const PixelBuffer>& picture) {
  if (!picture) throw ArgumentError("a picture number needs a picture");
  Cache& cache = TheCache();
  std::lock_guard lock(cache.Lock);
  std::erase_if(cache.Ids, [](const auto& item) { return item.second.Picture.expired(); });
  auto found = cache.Ids.find(picture.get());
  if (found != cache.Ids.end()) return found->second.Number;
  const uint64_t number = ++cache.LastNumber;
  cache.Ids[picture.get()] = {picture, number};
  return number;
}

CacheState Cached() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.Lock);
  return {cache.WorkKey, cache.PalKey, cache.InFlight, cache.Started, cache.Stored};
}

void SetPreparationHook(std::function<void(const std::string&)> hook) {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.Lock);
  cache.Hook = std::move(hook);
}

void WaitForBackgroundWork() { Preparations::Get().Drain(); }

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  if (source.Width < 2 || source.Height < 2) return source.Clone();
  const WcKit kit(WorkTeam(context.Cancel), true);
  const WcPlanes::PixelPlanes planes = WcPlanes::FromPixels(source, kit);

  Settings u;
  u.Seed = context.RecordSeed(1);
  u.Simplify = ComicBook::ParamOr50(p1);
  u.Colour = ComicBook::ParamOr50(p2);
  u.Shading = ComicBook::ParamOr50(p3);
  u.Contours = ComicBook::ParamOr50(p4);
  u.Texture = ComicBook::ParamOr50(p5);
  const Settings v = u;

  const std::shared_ptr<const PixelBuffer> whole = context.FullWidth >= 1 ? context.FullSource : context.PatchSource;
  if (whole) {
    u.RefW = whole->Width;
    u.RefH = whole->Height;
    const WcPlanes::FitPlanes small = WcPlanes::FromPixelsFit(*whole, 512, kit);
    const LevelValues levels = Levels(WcPlanes::ToLabPlanes(small.Planes, small.Width, small.Height, kit));
    u.LevLo = levels.LevLo;
    u.LevHi = levels.LevHi;
    u.LevChroma = levels.LevChroma;
  } else {
    std::tie(u.RefW, u.RefH) = context.FullSize();
  }

  RunProgress progress{&context};
  if (context.FullWidth > 0 && whole && !context.PatchSource) {
    u.OffX = context.CropX;
    u.OffY = context.CropY;
    const uint64_t number = PictureNumber(whole);
    const std::string key = Key(number, whole->Width, whole->Height, v);
    const std::string fullKey = FullKey(number, whole->Width, whole->Height, v);
    bool start = false;
    {
      Cache& cache = TheCache();
      std::lock_guard lock(cache.Lock);
      if (cache.WorkKey == fullKey) {
        u.Work = cache.CachedWork;
      } else {
        if (cache.PalKey == key) u.Pal = cache.CachedPal;
        if (cache.InFlight != fullKey) {
          cache.InFlight = fullKey;
          ++cache.Started;
          start = true;
        }
      }
    }
    if (start) StartPreparation(whole, v, fullKey, key, context.Notify);
    const WcPlanes::FitPlanes reduced =
        u.Work || u.Pal ? WcPlanes::FitPlanes{} : WcPlanes::FromPixelsFit(*whole, 1024, kit);
    // A whole picture too thin to paint once reduced lets the crop choose
    // its own palette.
    if (reduced.Width >= 2 && reduced.Height >= 2) {
      progress.Base = 30;
      Settings palette = v;
      palette.Texture = 0;
      Painting painting(kit, reduced.Width, reduced.Height, palette, [&](int32_t p) { progress.Preparation(p); });
      std::shared_ptr<const Illustration::Work> work;
      painting.Run(reduced.Planes, 1, work);
      u.Pal = std::make_shared<const std::vector<double>>(work->Pal);
      Cache& cache = TheCache();
      std::lock_guard lock(cache.Lock);
      if (cache.PalKey != key) {
        cache.CachedPal = u.Pal;
        cache.PalKey = key;
      }
    }
  }

  Stage stage;
  if (context.LiveViewWanted) {
    const int32_t width = source.Width, height = source.Height;
    stage = [&context, width, height](std::function<WcKit::Planes()> picture, int32_t w, int32_t h) {
      context.Checkpoint();
      context.LiveView = [picture = std::move(picture), w, h, width, height] {
        const WcKit quiet;
        const WcKit::Planes rgb = picture();
        PixelBuffer shown = WcPlanes::ToPixels(rgb[0], rgb[1], rgb[2], std::nullopt, w, h, quiet);
        if (w != width || h != height) {
          shown = Resample::Resize(shown, width, height, SamplingOptions::Linear(), false);
        }
        return shown;
      };
    };
  }
  Painting painting(kit, source.Width, source.Height, u, [&](int32_t p) { progress.Main(p); }, std::move(stage));
  std::shared_ptr<const Illustration::Work> none;
  const WcKit::Planes result = painting.Run(planes.Planes, 0, none);
  return WcPlanes::ToPixels(result[0], result[1], result[2], planes.Alpha, source.Width, source.Height, kit);
}

}  // namespace gr::Illustration

namespace {
const gr::EffectRegistration registration{509, &gr::Illustration::Apply};
}
