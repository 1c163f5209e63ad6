#include "core/effects/painting/OilPastel.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <utility>
#include <vector>

#include "core/brushes/BrushKit.h"
#include "core/brushes/BrushSheet.h"
#include "core/brushes/Scratch.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "core/image/DelphiRandom.h"
#include "core/image/Numerics.h"

namespace gr::OilPastel {
namespace {

int32_t R(double v) { return RoundToInt32(v); }

const std::vector<Brush>& PastelBrushes() {
  static const std::vector<Brush> brushes = BrushKit::LoadBrushes("PastelBrushes.webp", {});
  return brushes;
}

// Jobs handed to a few threads of the team that wait for them spinning: a
// chain of small strokes hands out a handful of jobs every tenth of a
// millisecond or so, sooner than a sleeping thread wakes up.
class Crew {
 public:
  // Runs drive on one thread of the team while up to helpers others wait for
  // the jobs it hands out; they leave when drive returns or throws, or the
  // team's token is cancelled.
  static void Run(const WorkTeam& team, int32_t helpers, const std::function<void(Crew&)>& drive) {
    Crew crew(team.Token());
    team.For(int64_t{helpers} + 1, [&](int64_t i) {
      if (i > 0) {
        crew.Help();
        return;
      }
      struct Leave {
        Crew& Of;
        ~Leave() { Of.Quit.store(true, std::memory_order_release); }
      } leave{crew};
      drive(crew);
    });
  }

  // Runs job(0 .. count - 1) on the crew, the calling thread included, and
  // returns when all have run; rethrows the first exception of a job.
  void Do(int32_t count, const std::function<void(int32_t)>& job) {
    Job = &job;
    Done.store(0, std::memory_order_relaxed);
    Round = (Round + 1) & 0xFFFFFFFFu;
    State.store(Round << 32 | static_cast<uint64_t>(count) << 16, std::memory_order_release);
    while (Done.load(std::memory_order_acquire) < count) {
      if (!TakeOne()) _mm_pause();
    }
    if (Failure) std::rethrow_exception(std::exchange(Failure, nullptr));
  }

 private:
  explicit Crew(CancelToken cancel) : Cancel(std::move(cancel)) {}

  // Claims and runs one job of the current round, if one is left.
  bool TakeOne() {
    uint64_t state = State.load(std::memory_order_acquire);
    const auto next = static_cast<int32_t>(state & 0xFFFFu), count = static_cast<int32_t>((state >> 16) & 0xFFFFu);
    if (next >= count || !State.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) return false;
    try {
      (*Job)(next);
    } catch (...) {
      std::lock_guard guard(FailLock);
      if (!Failure) Failure = std::current_exception();
    }
    Done.fetch_add(1, std::memory_order_release);
    return true;
  }

  // Spins for a while between jobs, then yields and at last sleeps briefly,
  // so that idle helpers leave a busy machine's processors to others.
  void Help() {
    int32_t idle = 0;
    while (!Quit.load(std::memory_order_acquire)) {
      if (TakeOne()) {
        idle = 0;
        continue;
      }
      ++idle;
      if (idle < 4000) {
        _mm_pause();
      } else if ((idle & 255) == 0 && Cancel.IsCancellationRequested()) {
        return;
      } else if (idle < 5000) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  }

  const CancelToken Cancel;
  // The round in the high half, the job count and the next job in the low.
  std::atomic<uint64_t> State{0};
  std::atomic<int32_t> Done{0};
  std::atomic<bool> Quit{false};
  uint64_t Round = 0;
  const std::function<void(int32_t)>* Job = nullptr;
  std::mutex FailLock;
  std::exception_ptr Failure;
};

DelphiRandom Advanced(int32_t seed, int64_t draws) {
  DelphiRandom random(seed);
  random.Skip(static_cast<uint64_t>(draws));
  return random;
}

class Painter {
 public:
  Painter(const PixelBuffer& source, const Settings& settings, const std::vector<Brush>& brushes,
          EffectContext& context, int32_t workers, int32_t maxBatchCap, int32_t batchedSize, Counts* counts)
      : Source(source),
        W(source.Width),
        H(source.Height),
        S(settings),
        Brushes(brushes),
        Context(context),
        Workers(workers),
        MaxBatchCap(maxBatchCap),
        BatchedSize(batchedSize),
        Tally(counts),
        Team(context.Cancel),
        Pool(settings.ScratchSize, settings.Opacity) {}

  std::shared_ptr<PixelBuffer> Canvas;

  void Run(DelphiRandom& rng) {
    for (int32_t h = 1000; h >= 0; --h) {
      Context.Checkpoint();
      if ((h + 10) % 50 == 0) Context.ReportProgress((1000 - h) / 10);
      P = PassFor(S, h, rng);
      PassH = h;
      Parallel = Workers > 1 && P.Size >= BatchedSize;
      if (Workers > 1 && !Parallel && MaxBatchCap != 1) {
        Chain(rng);
      } else {
        Batches(rng);
      }
    }
  }

 private:
  struct Best {
    int32_t Index = -1;
    int64_t Value = 0;
  };
  using Touches = std::vector<std::pair<int32_t, int32_t>>;

  // The probe of a neighbour: counts the pixel's difference when it lies in the picture.
  void Probe(int32_t px, int32_t py, int64_t& s, Touches& probed) const {
    if (px < 0 || py < 0 || px >= W || py >= H) return;
    probed.emplace_back(px, py);
    const size_t k = static_cast<size_t>(py) * W + px;
    s += BrushKit::ColourDistance(Source.Pixels[k], CanvasPixel(*Canvas, k));
  }

  // The pixels one try of FindPosition may read lie anywhere in the picture:
  // they are asked for before they are judged, from a copy of the
  // generator, so that their reads overlap instead of waiting in turn.
  void Prefetch(DelphiRandom work, int32_t n) const {
    const int32_t cx = 10 + work.Next(W - 20), cy = 10 + work.Next(H - 20);
    auto ask = [&](int32_t x, int32_t y) {
      if (x < 0 || y < 0 || x >= W || y >= H) return;
      const size_t k = static_cast<size_t>(y) * W + x;
      __builtin_prefetch(&Source.Pixels[k]);
      __builtin_prefetch(&Canvas->Pixels[k]);
    };
    for (int32_t i = 0; i < 10; ++i) {
      const int32_t x = cx + work.Next(64) - 32;
      const int32_t y = cy + work.Next(64) - 32;
      ask(x, y);
      ask(x - n, y - n);
      ask(x + n, y - n);
      ask(x - n, y + n);
      ask(x + n, y + n);
    }
  }

  // Reads the canvas through atomic access: a search made ahead runs while
  // a stroke is laid.
  std::pair<int32_t, int32_t> FindPosition(DelphiRandom& work, Touches& probed) const {
    int64_t best = -1;
    std::pair<int32_t, int32_t> at{-1, -1};
    const int32_t n = P.NbrDist;
    for (int32_t t = 0; t < P.Tries && best <= 2000; ++t) {
      Prefetch(work, n);
      const int32_t cx = 10 + work.Next(W - 20), cy = 10 + work.Next(H - 20);
      for (int32_t i = 0; i < 10 && best <= 2000; ++i) {
        const int32_t x = cx + work.Next(64) - 32;
        const int32_t y = cy + work.Next(64) - 32;
        if (x < 1 || y < 1 || x >= W - 1 || y >= H - 1) continue;
        const size_t k = static_cast<size_t>(y) * W + x;
        const uint32_t source = Source.Pixels[k];
        if ((source >> 24) < 10) continue;
        probed.emplace_back(x, y);
        const uint32_t canvas = CanvasPixel(*Canvas, k);
        int64_t s = BrushKit::ColourDistance(source, canvas);
        if (!S.HasBackground && PassH > 800 && ((canvas >> 16) & 255u) > 230 && ((canvas >> 8) & 255u) > 230 &&
            (canvas & 255u) > 230) {
          s *= 50;
        }
        if (s > 20) {
          Probe(x - n, y - n, s, probed);
          Probe(x + n, y - n, s, probed);
          Probe(x - n, y + n, s, probed);
          Probe(x + n, y + n, s, probed);
        }
        if (s > best) best = s, at = {x, y};
      }
    }
    return at;
  }

  // A candidate is stamped on the pixels its comparison reads alone.
  void Score(const Plan& plan, Trial& trial) const {
    trial.Paint.ColourFilter = plan.Filter;
    trial.Whole = false;
    trial.Scratch.StampGrid(trial.Brush, trial.Angle, P.Size, P.Radius + 1, SamplingOptions::Mitchell(), trial.Paint,
                            plan.Window, P.Step, P.Lo);
    trial.Score = trial.Scratch.Compare(Source, *Canvas, plan.Ox, plan.Oy, plan.Window, P.Step, P.Lo, P.Penalty);
    trial.Done = true;
  }

  // The candidate a plan keeps when its scores so far decide it, else null.
  Trial* Kept(const Plan& plan) const {
    Best best;
    for (int32_t k = 0; k < static_cast<int32_t>(plan.Candidates.size()); ++k) {
      const Trial& trial = *plan.Candidates[static_cast<size_t>(k)];
      if (!trial.Done) return nullptr;
      const int64_t v = Value(trial.Score);
      if (best.Index < 0 || v > best.Value) {
        best = {k, v};
        if (v > P.Good) break;
      }
    }
    return best.Index >= 0 && best.Value > P.Accept ? plan.Candidates[static_cast<size_t>(best.Index)] : nullptr;
  }

  // The whole stamp of a stroke to be laid, with its relief when it is
  // large enough for one. The relief reads and changes the square [Lo, Hi]
  // alone, and the window lies inside it.
  void Finish(Trial& trial) const {
    if (trial.Whole) return;
    trial.Scratch.Stamp(trial.Brush, trial.Angle, P.Size, P.Radius + 1, SamplingOptions::Mitchell(), trial.Paint);
    if (P.Size >= 30) trial.Scratch.Relief(P.Size, 35, P.Lo + 1, P.Hi - 1, false);
    trial.Whole = true;
  }

  // Scores the listed (plan, candidate) pairs, on the workers when there are
  // several.
  void ScoreAll(const std::vector<std::pair<const Plan*, Trial*>>& pairs) {
    if (Parallel && pairs.size() > 1) {
      Team.For(static_cast<int64_t>(pairs.size()), [&](int64_t i) { Score(*pairs[i].first, *pairs[i].second); });
    } else {
      for (const auto& [plan, trial] : pairs) Score(*plan, *trial);
    }
  }

  // The strokes a batch's scores say its plans keep are stamped whole and
  // embossed on the workers: each reads and changes its own trial canvas
  // alone. Those of plans thrown away later are wasted, not wrong.
  void FinishKept() {
    std::vector<Trial*> kept;
    for (const Plan& plan : Plans) {
      if (Trial* trial = Kept(plan)) kept.push_back(trial);
    }
    Finish(kept);
  }

  // Finish of each trial on the team, in row parts of the square [Lo, Hi]:
  // first every part stamped, then every part embossed.
  void Finish(const std::vector<Trial*>& trials) {
    std::vector<Trial*> left;
    for (Trial* trial : trials) {
      if (!trial->Whole) left.push_back(trial);
    }
    const auto n = static_cast<int64_t>(left.size());
    if (n == 0) return;
    const int32_t rows = P.Hi - P.Lo + 1, parts = std::clamp(rows / 16, 1, 8);
    auto part = [&](int64_t i) {
      const auto j = static_cast<int32_t>(i % parts);
      return std::pair{P.Lo + rows * j / parts, P.Lo + rows * (j + 1) / parts - 1};
    };
    Team.For(n * parts, [&](int64_t i) {
      Trial& trial = *left[static_cast<size_t>(i / parts)];
      if (!Scratch::StampsOnGrid(trial.Paint)) {
        if (i % parts == 0) Finish(trial);
        return;
      }
      const auto [r0, r1] = part(i);
      trial.Scratch.StampPart(trial.Brush, trial.Angle, P.Size, SamplingOptions::Mitchell(), trial.Paint,
                              {P.Lo, r0, P.Hi, r1});
    });
    if (P.Size >= 30) {
      Team.For(n * parts, [&](int64_t i) {
        Trial& trial = *left[static_cast<size_t>(i / parts)];
        if (trial.Whole) return;
        const auto [r0, r1] = part(i);
        trial.Scratch.ReliefRows(P.Size, 35, P.Lo + 1, P.Hi - 1, r0, r1);
      });
    }
    for (Trial* trial : left) trial->Whole = true;
  }

  int64_t Value(const TrialScore& score) const {
    int64_t v = static_cast<int64_t>(score.Gain) * P.Step * P.Step;
    if (S.HasBackground && score.Count > 0 && score.After <= 18LL * score.Count) {
      v = std::max<int64_t>(v, 3LL * P.Size * P.Size);
    }
    return v;
  }

  bool Overlaps(const Plan& plan, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    for (int32_t i = plan.TouchStart; i < plan.TouchEnd; ++i) {
      const auto [x, y] = Probed[static_cast<size_t>(i)];
      if (x >= x0 && x <= x1 && y >= y0 && y <= y1) return true;
    }
    if (plan.Candidates.empty()) return false;
    const ScratchWindow& w = plan.Window;
    return w.x0 + plan.Ox <= x1 && w.x1 + plan.Ox >= x0 && w.y0 + plan.Oy <= y1 && w.y1 + plan.Oy >= y0;
  }

  // One batch of plans: made from the saved state s, scored, accepted in order.
  void Batches(DelphiRandom& rng) {
    const int32_t C = P.Candidates;
    int32_t maxBatch = Parallel ? std::max(2 * Workers / C, 1) : 1;
    if (MaxBatchCap > 0) maxBatch = std::min(maxBatch, MaxBatchCap);
    int32_t V = 0;
    DelphiRandom work(0);
    while (V < P.Total) {
      Plans.clear();
      Probed.clear();
      int32_t s = rng.Seed;
      int32_t X = V;
      const size_t limit = static_cast<size_t>(std::min(D, maxBatch));
      while (X < P.Total && Plans.size() < limit) {
        Plan& plan = Plans.emplace_back();
        work.Seed = s;
        if (X % P.Stride == 0 && S.AreaRatio < 1.0f) {
          if (Tally) ++Tally->SkipDraws;
          if (work.NextDouble() > S.AreaRatio * 2.0) {
            if (Tally) ++Tally->Skips;
            X += P.Stride;
            plan.Counter = X;
            plan.StateAfter = s = work.Seed;
            continue;
          }
        }
        X += 1;
        Context.Checkpoint();
        if (Tally) ++Tally->Plans;
        plan.TouchStart = static_cast<int32_t>(Probed.size());
        const auto [x, y] = FindPosition(work, Probed);
        plan.TouchEnd = static_cast<int32_t>(Probed.size());
        plan.Counter = X;
        if (x < 0) {
          plan.StateAfter = s = work.Seed;
          continue;
        }
        plan.Ox = x - Pool.Size / 2;
        plan.Oy = y - Pool.Size / 2;
        plan.Window = Scratch::Window(P.Lo, P.Hi, plan.Ox, plan.Oy, W, H);
        plan.Filter = StampTint(Source.Pixels[static_cast<size_t>(y) * W + x]);
        plan.StateBefore = work.Seed;
        const int32_t index = static_cast<int32_t>(Plans.size()) - 1;
        const auto count = static_cast<int32_t>(Brushes.size());
        for (int32_t k = 0; k < C; ++k) {
          Trial& trial = Pool.Get(index * C + k);
          trial.Brush = Brushes[static_cast<size_t>(work.Next(count))];
          trial.Angle = F(work.Next(360) * 3.141592653589793 / 180);
          trial.Done = false;
          plan.Candidates.push_back(&trial);
        }
        plan.StateAfter = work.Seed;
        plan.Guess = std::min(E, C);
        s = Advanced(plan.StateBefore, 2LL * plan.Guess).Seed;
      }

      if (Parallel) {
        std::vector<std::pair<const Plan*, Trial*>> pairs;
        for (const Plan& plan : Plans) {
          for (int32_t k = 0; k < static_cast<int32_t>(plan.Candidates.size()) && k < plan.Guess; ++k) {
            pairs.emplace_back(&plan, plan.Candidates[static_cast<size_t>(k)]);
          }
        }
        if (pairs.size() > 1) ScoreAll(pairs);
        FinishKept();
      }

      size_t Y = Plans.size();
      for (size_t i = 0; i < Y; ++i) {
        Plan& plan = Plans[i];
        V = plan.Counter;
        if (plan.Candidates.empty()) {
          rng.Seed = plan.StateAfter;
          continue;
        }
        Best best;
        int32_t consumed = 0;
        for (int32_t k = 0; k < C; ++k) {
          Trial& trial = *plan.Candidates[static_cast<size_t>(k)];
          if (!trial.Done) {
            // With workers the rest of the plan's candidates are scored at once.
            std::vector<std::pair<const Plan*, Trial*>> rest{{&plan, &trial}};
            for (int32_t j = k + 1; Parallel && j < C; ++j) {
              Trial* later = plan.Candidates[static_cast<size_t>(j)];
              if (!later->Done) rest.emplace_back(&plan, later);
            }
            ScoreAll(rest);
          }
          consumed = k + 1;
          const int64_t v = Value(trial.Score);
          if (best.Index < 0 || v > best.Value) {
            best = {k, v};
            if (v > P.Good) break;
          }
        }
        rng.Seed = consumed == C ? plan.StateAfter : Advanced(plan.StateBefore, 2LL * consumed).Seed;
        E = consumed;
        if (consumed != plan.Guess) Y = std::min(Y, i + 1);
        if (best.Index >= 0 && best.Value > P.Accept) {
          Trial& kept = *plan.Candidates[static_cast<size_t>(best.Index)];
          if (Parallel) {
            Finish(std::vector<Trial*>{&kept});
          } else {
            Finish(kept);
          }
          // A large stroke is blended onto the canvas by rows on the workers.
          kept.Scratch.Commit(*Canvas, plan.Ox, plan.Oy, plan.Window, Parallel);
          if (Tally) ++Tally->Strokes;
          const ScratchWindow& w = plan.Window;
          for (size_t k = i + 1; k < Y; ++k) {
            if (Overlaps(Plans[k], w.x0 + plan.Ox, w.y0 + plan.Oy, w.x1 + plan.Ox, w.y1 + plan.Oy)) {
              Y = k;
              break;
            }
          }
        }
      }
      if (Tally) Tally->Discarded += static_cast<int64_t>(Plans.size() - Y);
      D = Y == Plans.size() ? std::min(2 * D, maxBatch) : std::max(static_cast<int32_t>(Y), 1);
    }
    Plans.clear();
  }

  // A kept stroke whose relief and commit are still to come.
  struct Pending {
    Trial* Stroke = nullptr;
    int32_t Ox = 0, Oy = 0;
    ScratchWindow Window;
    bool Overlaps(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
      return Stroke && Window.x0 + Ox <= x1 && Window.x1 + Ox >= x0 && Window.y0 + Oy <= y1 && Window.y1 + Oy >= y0;
    }
    // Whether a position search read a pixel of the stroke's window.
    bool Covers(const Touches& probed) const {
      if (!Stroke) return false;
      for (const auto& [x, y] : probed) {
        if (Overlaps(x, y, x, y)) return true;
      }
      return false;
    }
  };

  void Lay(const Pending& stroke) {
    if (!stroke.Stroke) return;
    Finish(*stroke.Stroke);
    stroke.Stroke->Scratch.Commit(*Canvas, stroke.Ox, stroke.Oy, stroke.Window, false);
  }

  // One plan of a chain made from a random state and plan counter: the skip
  // test, the position search and the candidates' draws. It touches nothing
  // but itself, so the plan that may come next can be made on a worker.
  struct Guess {
    bool Valid = false;
    int32_t Start = 0, Before = 0, After = 0;  // counters before and after
    int32_t Seed = 0;                          // work's state after a plan without candidates
    bool SkipDraw = false, Skipped = false, Searched = false, Made = false;
    gr::Plan Planned;
    Touches Probed;
    std::vector<std::pair<int32_t, float>> Picks;  // brush index, angle
  };

  void MakeGuess(Guess& guess, int32_t start, int32_t X) const {
    guess.Valid = true;
    guess.Start = start;
    guess.Before = X;
    guess.SkipDraw = guess.Skipped = guess.Searched = guess.Made = false;
    guess.Planned = Plan();
    guess.Probed.clear();
    guess.Picks.clear();
    DelphiRandom work(start);
    if (X % P.Stride == 0 && S.AreaRatio < 1.0f) {
      guess.SkipDraw = true;
      if (work.NextDouble() > S.AreaRatio * 2.0) {
        guess.Skipped = true;
        guess.After = X + P.Stride;
        guess.Seed = work.Seed;
        return;
      }
    }
    guess.After = X + 1;
    guess.Searched = true;
    const auto [x, y] = FindPosition(work, guess.Probed);
    guess.Seed = work.Seed;
    if (x < 0) return;
    Plan& plan = guess.Planned;
    plan.Ox = x - Pool.Size / 2;
    plan.Oy = y - Pool.Size / 2;
    plan.Window = Scratch::Window(P.Lo, P.Hi, plan.Ox, plan.Oy, W, H);
    plan.Filter = StampTint(Source.Pixels[static_cast<size_t>(y) * W + x]);
    plan.StateBefore = work.Seed;
    const auto count = static_cast<int32_t>(Brushes.size());
    for (int32_t k = 0; k < P.Candidates; ++k) {
      const int32_t brush = work.Next(count);
      guess.Picks.emplace_back(brush, F(work.Next(360) * 3.141592653589793 / 180));
    }
    plan.StateAfter = work.Seed;
    guess.Made = true;
  }

  // Strokes too small to batch, one after another as the sequential painter
  // lays them, on a crew of spinning helpers: while the next plan's
  // candidates are stamped and scored, the last kept stroke is laid and the
  // plan after is searched for from each state the scores may leave. A
  // search made before a stroke was laid is made again when it read a pixel
  // of that stroke's window; scores whose window meets it are taken again.
  void Chain(DelphiRandom& rng) {
    const int32_t C = P.Candidates;
    const int32_t ahead = std::clamp(Workers - C - 1, 1, C);
    for (int32_t k = 0; k < 2 * C; ++k) Pool.Get(k);
    Crew::Run(Team, Workers - 1, [&](Crew& crew) { Chain(rng, crew, ahead); });
  }

  // The laying of a kept stroke shared among the jobs of a round: the rows
  // of the square [Lo, Hi] in a few parts, each stamped whole by one job,
  // then embossed and blended by another once the rows beside it are
  // stamped (the relief of a row reads the alpha of its neighbours, which
  // it does not change). A job waits only for jobs handed out before it.
  class LayParts {
   public:
    static constexpr int32_t kMost = 8, kRows = 10;
    LayParts(const Painter& painter, const Pending& stroke) : Of(painter), Stroke(stroke) {
      const int32_t rows = Of.P.Hi - Of.P.Lo + 1;
      Count = !stroke.Stroke || !Scratch::StampsOnGrid(stroke.Stroke->Paint) ? 0 : std::clamp(rows / kRows, 1, kMost);
      for (auto& s : Stamped) s.store(false, std::memory_order_relaxed);
    }
    int32_t Count = 0;

    void Stamp(int32_t j) {
      struct Mark {
        std::atomic<bool>& Done;
        ~Mark() { Done.store(true, std::memory_order_release); }
      } mark{Stamped[j]};
      Trial& trial = *Stroke.Stroke;
      const auto [r0, r1] = Rows(j);
      trial.Scratch.StampPart(trial.Brush, trial.Angle, Of.P.Size, SamplingOptions::Mitchell(), trial.Paint,
                              {Of.P.Lo, r0, Of.P.Hi, r1});
    }

    void Finish(int32_t j) {
      for (int32_t k = std::max(j - 1, 0); k <= std::min(j + 1, Count - 1); ++k) {
        while (!Stamped[k].load(std::memory_order_acquire)) _mm_pause();
      }
      Scratch& scratch = Stroke.Stroke->Scratch;
      const auto [r0, r1] = Rows(j);
      if (Of.P.Size >= 30) scratch.ReliefRows(Of.P.Size, 35, Of.P.Lo + 1, Of.P.Hi - 1, r0, r1);
      ScratchWindow part = Stroke.Window;
      part.y0 = std::max(part.y0, r0), part.y1 = std::min(part.y1, r1);
      scratch.Commit(*Of.Canvas, Stroke.Ox, Stroke.Oy, part, false);
    }

   private:
    std::pair<int32_t, int32_t> Rows(int32_t j) const {
      const int32_t rows = Of.P.Hi - Of.P.Lo + 1;
      return {Of.P.Lo + rows * j / Count, Of.P.Lo + rows * (j + 1) / Count - 1};
    }
    const Painter& Of;
    const Pending& Stroke;
    std::atomic<bool> Stamped[kMost];
  };

  void Chain(DelphiRandom& rng, Crew& crew, int32_t ahead) {
    const int32_t C = P.Candidates;
    std::vector<Guess> guesses(static_cast<size_t>(ahead));
    Guess own;
    Pending pending, laid;
    int32_t slots = 0;
    int32_t X = 0;
    while (X < P.Total) {
      const int32_t start = rng.Seed;
      Guess* guess = nullptr;
      for (Guess& s : guesses) {
        if (s.Valid && s.Start == start && s.Before == X && !laid.Covers(s.Probed)) guess = &s;
      }
      if (guess) {
        std::swap(own, *guess);
      } else {
        MakeGuess(own, start, X);
      }
      guess = &own;
      for (Guess& s : guesses) s.Valid = false;
      laid.Stroke = nullptr;
      if (guess->Searched) Context.Checkpoint();
      if (pending.Covers(guess->Probed)) {
        Lay(crew, pending);
        if (Tally) ++Tally->Plans, ++Tally->Discarded;
        MakeGuess(own, start, X);
        guess = &own;
      }
      if (Tally) {
        Tally->SkipDraws += guess->SkipDraw ? 1 : 0;
        Tally->Skips += guess->Skipped ? 1 : 0;
        Tally->Plans += guess->Searched ? 1 : 0;
      }
      X = guess->After;
      if (!guess->Made) {
        rng.Seed = guess->Seed;
        continue;
      }
      Plan& plan = guess->Planned;
      plan.Candidates.clear();
      for (int32_t k = 0; k < C; ++k) {
        Trial& trial = Pool.Get(slots + k);
        trial.Brush = Brushes[static_cast<size_t>(guess->Picks[static_cast<size_t>(k)].first)];
        trial.Angle = guess->Picks[static_cast<size_t>(k)].second;
        plan.Candidates.push_back(&trial);
      }
      // The consumption of the last plan first: the likeliest.
      std::vector<int32_t> starts;
      for (int32_t c = std::clamp(E, 1, C), n = 0; n < C && static_cast<int32_t>(starts.size()) < ahead; ++n) {
        starts.push_back(c == C ? plan.StateAfter : Advanced(plan.StateBefore, 2LL * c).Seed);
        c = c % C + 1;
      }
      // The last kept stroke's parts are stamped first and finished last.
      LayParts parts(*this, pending);
      const int32_t whole = pending.Stroke && parts.Count == 0 ? 1 : 0, next = X;
      const int32_t k = parts.Count, g = static_cast<int32_t>(starts.size());
      crew.Do(k + C + whole + g + k, [&](int32_t i) {
        if (i < k) {
          parts.Stamp(i);
        } else if ((i -= k) < C) {
          Score(plan, *plan.Candidates[static_cast<size_t>(i)]);
        } else if ((i -= C) < whole) {
          Lay(pending);
        } else if ((i -= whole) < g) {
          MakeGuess(guesses[static_cast<size_t>(i)], starts[static_cast<size_t>(i)], next);
        } else {
          parts.Finish(i - g);
        }
      });
      const ScratchWindow& w = plan.Window;
      if (pending.Overlaps(w.x0 + plan.Ox, w.y0 + plan.Oy, w.x1 + plan.Ox, w.y1 + plan.Oy)) {
        for (Trial* trial : plan.Candidates) {
          trial->Score =
              trial->Scratch.Compare(Source, *Canvas, plan.Ox, plan.Oy, plan.Window, P.Step, P.Lo, P.Penalty);
        }
      }
      laid = pending;
      pending.Stroke = nullptr;
      Best best;
      int32_t consumed = 0;
      for (int32_t k = 0; k < C; ++k) {
        consumed = k + 1;
        const int64_t v = Value(plan.Candidates[static_cast<size_t>(k)]->Score);
        if (best.Index < 0 || v > best.Value) {
          best = {k, v};
          if (v > P.Good) break;
        }
      }
      rng.Seed = consumed == C ? plan.StateAfter : Advanced(plan.StateBefore, 2LL * consumed).Seed;
      E = consumed;
      if (best.Index >= 0 && best.Value > P.Accept) {
        pending = {plan.Candidates[static_cast<size_t>(best.Index)], plan.Ox, plan.Oy, plan.Window};
        if (Tally) ++Tally->Strokes;
        slots = slots == 0 ? C : 0;
      }
    }
    Lay(crew, pending);
  }

  // Lays the stroke in parts on the crew, and forgets it.
  void Lay(Crew& crew, Pending& stroke) {
    LayParts parts(*this, stroke);
    if (parts.Count == 0) {
      Lay(stroke);
    } else {
      crew.Do(2 * parts.Count, [&](int32_t i) { i < parts.Count ? parts.Stamp(i) : parts.Finish(i - parts.Count); });
    }
    stroke.Stroke = nullptr;
  }

  const PixelBuffer& Source;
  const int32_t W, H;
  const Settings S;
  const std::vector<Brush>& Brushes;
  EffectContext& Context;
  const int32_t Workers;
  const int32_t MaxBatchCap;
  // Smaller strokes are chained one plan at a time even with workers: a
  // batch throws away too many of their plans (the number of candidates a
  // plan scores changes often), and their stamps are too cheap to wake the
  // workers for.
  const int32_t BatchedSize;
  Counts* Tally;
  WorkTeam Team;
  Trials Pool;
  Pass P;
  int32_t PassH = 1000;
  bool Parallel = false;
  int32_t D = 1;
  int32_t E = INT_MAX;
  std::vector<Plan> Plans;
  std::vector<std::pair<int32_t, int32_t>> Probed;
};

}  // namespace

Settings SettingsFor(int32_t width, int32_t height, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                     bool background, int32_t fullWidth, int32_t fullHeight) {
  p1 = Clamp(p1, 0, 100), p2 = Clamp(p2, 0, 100), p3 = Clamp(p3, 0, 100), p4 = Clamp(p4, 0, 100);
  p5 = Clamp(p5, 0, 100);
  Settings s;
  s.HasBackground = background;
  s.Quality = std::max(p4, 1);
  s.Iterations = std::max(p3, 1);
  s.MaxSize = 4 * p2 + 3;
  if (background) s.MaxSize = 2 * s.MaxSize / 3;
  const int32_t m = std::max(p1 < p2 ? p1 : p2 - 5, 0);
  s.MinSize = std::min(4 * m + 3, s.MaxSize);
  s.HalfShort = std::min(width / 2, height / 2);
  if (fullWidth > 0) {
    s.AreaRatio = F(static_cast<double>(width) * height /
                    (static_cast<double>(fullWidth) * static_cast<double>(fullHeight)));
  }
  s.ScratchSize = std::max(R(std::min(s.MaxSize, s.HalfShort) * 1.6) + 20, 370);
  s.Opacity = F(std::max(0.1, p5 / 100.0));
  return s;
}

Pass PassFor(const Settings& s, int32_t h, DelphiRandom& rng) {
  Pass p;
  int32_t size = s.MaxSize;
  if (h <= 950) {
    const float f = F(h / 950.0);
    const double f2 = static_cast<double>(f) * f;
    const float g = F(f2 * f2);
    const int32_t K = s.MinSize + R(static_cast<double>(g) * (s.MaxSize - s.MinSize + 1));
    const int32_t j = std::max(R(K * 0.2), 1);
    size = K + rng.Next(j);
    size -= R(K * 0.1);
  }
  p.Size = std::min(std::max(size, s.MinSize), s.HalfShort);
  const int32_t half = s.ScratchSize / 2;
  p.Radius = R(p.Size * 0.75) + 4;
  p.Lo = std::max(half - p.Radius, 1);
  p.Hi = std::min(s.ScratchSize - 2, p.Radius + half);
  int32_t t = 50 * s.Quality;
  if (p.Size < 0.75 * s.MaxSize) t /= 2;
  if (p.Size < 0.5 * s.MaxSize) t /= 3;
  if (p.Size < 0.25 * s.MaxSize) t /= 2;
  p.Tries = t <= 1 ? 1 : Clamp(t / 10, 1, 15);
  p.Step = p.Size > 60 ? 4 : p.Size > 30 ? 2 : 1;
  const int32_t g = p.Size >= 50 ? 0 : Clamp(((2 * (14000 / (p.Size * p.Size))) / 3 - 1) / 5, 0, 50);
  p.Stride = g + 1;
  int32_t its = s.Iterations;
  if (p.Size > 30) its = std::max(its / 2, 1);
  if (p.Size > 60) its = std::max(its / 3, 1);
  p.Total = (its + 1) * p.Stride;
  p.NbrDist = std::max(p.Size / 3, 1);
  p.Candidates = p.Size < 15 ? 1 : s.Quality / 15 + 1;
  const int64_t area = static_cast<int64_t>(p.Size) * p.Size;
  p.Good = 20 * area;
  p.Accept = h > 500 ? R(static_cast<double>(area) * 0.5 * 5.0)
                     : R(static_cast<double>(area) * 1.1 * (h / 500.0 * 3.0 + 2.0));
  if (s.HasBackground) {
    p.Accept /= 2;
    p.Penalty = p.Size < 15 ? 5 : p.Size < 40 ? 15 : 35;
  }
  return p;
}

PixelBuffer Paint(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context, int32_t maxBatch, Counts* counts, int32_t batchedSize) {
  const int32_t W = source.Width, H = source.Height;
  if (W < 100 || H < 100) return source.Clone();
  const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  DelphiRandom rng = context.NewRandom(static_cast<int32_t>(static_cast<uint32_t>(ticks)) % 1000);
  const std::vector<Brush>* brushes = &PastelBrushes();
  if (context.CustomBrushes && !context.CustomBrushes->Brushes().empty()) brushes = &context.CustomBrushes->Brushes();
  const Settings settings = SettingsFor(W, H, p1, p2, p3, p4, p5, context.Background != nullptr, context.FullWidth,
                                        context.FullHeight);
  Painter painter(source, settings, *brushes, context, Parallelism::WorkerCount(), maxBatch, batchedSize, counts);
  painter.Canvas = std::make_shared<PixelBuffer>(BrushKit::BlankCanvas(source, context));
  context.SetLiveView(painter.Canvas);
  painter.Run(rng);
  return painter.Canvas->Clone();
}

PixelBuffer Apply(const PixelBuffer& source, int32_t p1, int32_t p2, int32_t p3, int32_t p4, int32_t p5,
                  EffectContext& context) {
  return Paint(source, p1, p2, p3, p4, p5, context, 0, nullptr);
}

namespace {
const EffectRegistration registration{302, &Apply};
}  // namespace

}  // namespace gr::OilPastel
