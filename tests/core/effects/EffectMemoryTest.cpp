// The memory estimate before a run and the OutOfMemory status: a run the
// machine cannot hold never starts, and running out of memory during a run
// ends it with the same status.
#include "core/effects/EffectMemory.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <new>
#include <string>

#include "core/Errors.h"
#include "core/effects/EffectCatalog.h"
#include "core/effects/EffectContext.h"
#include "core/effects/EffectRegistry.h"
#include "core/effects/EffectRunner.h"
#include "core/effects/Parallelism.h"
#include "core/effects/WorkTeam.h"
#include "support/TestPictures.h"

namespace gr {
namespace {

// An effect that counts its calls and returns a copy of its source, or
// runs the given failure.
EffectEntry Counting(int& calls, std::function<void()> fail = {}) {
  // The counter is captured by reference and the failure by copy, so the caller's int has to
  // outlive the replacement that holds this effect, while the failure may be a temporary.
  EffectFunc body = [&calls, fail](const PixelBuffer& source, int32_t, int32_t, int32_t, int32_t, int32_t,
                                   EffectContext&) {
    // Counted before the failure runs, so a run that throws still shows up in the total.
    ++calls;
    if (fail) fail();
    return source.Clone();
  };
  // The same callable fills both members, so the count holds whichever variant the runner picks.
  return {body, body};
}

// Returns the text of the OutOfMemory that the run throws. If nothing is thrown, the fixed text
// matches none of the expected messages and the comparison fails readably; an exception of another
// type passes through to the test framework.
std::string Message(const std::function<void()>& run) {
  try {
    run();
  } catch (const OutOfMemory& error) {
    return error.what();
  }
  return "no OutOfMemory";
}

// The built effects of the catalogue (tests register stand-ins of their own).
std::vector<int32_t> BuiltEffects() {
  std::vector<int32_t> ids;
  for (int32_t id : EffectRegistry::Ids())
    if (EffectCatalog::Find(id)) ids.push_back(id);
  return ids;
}

TEST(EffectMemory, EveryBuiltEffectDeclaresItsBytesPerPixel) {
  // Without this, an empty list would skip the loop and the test would pass having looked at
  // nothing.
  ASSERT_FALSE(BuiltEffects().empty());
  for (int32_t id : BuiltEffects()) {
    std::optional<double> bytes = EffectMemory::BytesPerPixel(id);
    // Has to be an assertion that ends the test, because the value is dereferenced right after.
    ASSERT_TRUE(bytes.has_value()) << "effect " << id;
    // At least its result, at most what no effect should need.
    EXPECT_GE(*bytes, 4) << "effect " << id;
    EXPECT_LE(*bytes, 400) << "effect " << id;
  }
}

TEST(EffectMemory, EstimateScalesWithThePixelsAndAddsThePrePasses) {
  const double pencil = EffectMemory::BytesPerPixel(100).value();
  const uint64_t plain = EffectMemory::Estimate(100, 1000, 500, false, false);
  // 1000 x 500 is 500,000 pixels; the product with the bytes per pixel is rounded up to a whole
  // byte. Doubling both sides gives 2,000,000 pixels, four times as many.
  EXPECT_EQ(plain, static_cast<uint64_t>(std::ceil(pencil * 500000)));
  EXPECT_EQ(EffectMemory::Estimate(100, 2000, 1000, false, false), static_cast<uint64_t>(std::ceil(pencil * 2e6)));
  EXPECT_GT(EffectMemory::Estimate(100, 1000, 500, true, false), plain);
  // A background costs exactly four bytes per pixel, here 2,000,000 bytes on top. For the
  // angularity pass the test asks just that the estimate grows.
  EXPECT_EQ(EffectMemory::Estimate(100, 1000, 500, false, true), plain + 4 * 500000);
  // An id without a figure is taken at the largest one.
  double largest = 0;
  for (int32_t id : BuiltEffects()) largest = std::max(largest, EffectMemory::BytesPerPixel(id).value());
  EXPECT_FALSE(EffectMemory::BytesPerPixel(-5).has_value());
  EXPECT_EQ(EffectMemory::Estimate(-5, 1000, 500, false, false), static_cast<uint64_t>(std::ceil(largest * 500000)));
}

TEST(EffectMemory, CheckNamesTheRunAndBothAmounts) {
  // The last two arguments are the bytes needed and the bytes available. Equal amounts pass, so a
  // run that fits exactly is let through.
  EXPECT_NO_THROW(EffectMemory::Check(100, 10, 10, 5000, 5000));
  // An unknown available amount refuses nothing, not even a need of 2^40 bytes.
  EXPECT_NO_THROW(EffectMemory::Check(100, 10, 10, uint64_t{1} << 40, std::nullopt));
  // The units are binary: 13 x 2^30 bytes prints as 13.0 GB and 3 x 2^29 bytes as 1.5 GB.
  EXPECT_EQ(Message([] { EffectMemory::Check(202, 23000, 23000, uint64_t{13} << 30, uint64_t{3} << 29); }),
            "not enough memory for effect 202 on 23000 x 23000 pixels: it needs about 13.0 GB, 1.5 GB available");
  // The decision is made on bytes, not on the printed figures: 6000 against 10 bytes is refused
  // although both print as 0 MB.
  EXPECT_EQ(Message([] { EffectMemory::Check(100, 12, 8, 6000, 10); }),
            "not enough memory for effect 100 on 12 x 8 pixels: it needs about 0 MB, 0 MB available");
}

TEST(EffectMemory, SystemReportsWhatIsAvailable) {
  std::optional<uint64_t> available = EffectMemory::Available();
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 0u);
  {
    // The replacement lasts until the end of this block, so the next one starts from the real
    // figure again.
    EffectMemory::ScopedAvailable none(std::nullopt);
    EXPECT_FALSE(EffectMemory::Available().has_value());
  }
  EffectMemory::ScopedAvailable some(1234);
  // The replaced figure is handed out as it stands, with no reserve taken off; a tenth less would
  // give 1111.
  EXPECT_EQ(EffectMemory::Available(), 1234u);
}

// The tightest limit counts, less a reserve of a tenth (at most 512 MB).
TEST(EffectMemory, UsableIsTheTightestLimitLessAReserve) {
  constexpr uint64_t MB = uint64_t{1} << 20, GB = uint64_t{1} << 30;
  using L = EffectMemory::Limits;
  // The rows cover both sides of the cap. A tenth of 1000 MB is 100 MB, which leaves 900 MB; a
  // tenth of 9 GB would be about 922 MB, so 512 MB is taken instead. A limit of 0 is a real limit
  // and gives 0, whereas no limit at all gives no value.
  struct Case {
    L limits;
    std::optional<uint64_t> usable;
  } cases[] = {
      {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {{1000 * MB, std::nullopt, std::nullopt}, 900 * MB},
      {{9 * GB, std::nullopt, std::nullopt}, 9 * GB - 512 * MB},
      {{16 * GB, 3 * GB, std::nullopt}, 3 * GB - 3 * GB / 10},
      {{16 * GB, std::nullopt, 2 * GB}, 2 * GB - 2 * GB / 10},
      {{16 * GB, 8 * GB, 6 * GB}, 6 * GB - 512 * MB},
      {{std::nullopt, 0, std::nullopt}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectMemory::Usable(c.limits), c.usable)
        << c.limits.System.value_or(0) << " " << c.limits.AddressSpace.value_or(0) << " " << c.limits.Group.value_or(0);
  }
}

// An address-space limit (ulimit -v) is seen and held to.
TEST(EffectMemory, TheAddressSpaceLimitIsSeen) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const std::optional<uint64_t> before = EffectMemory::SystemLimits().AddressSpace;
  if (saved.rlim_cur == RLIM_INFINITY) EXPECT_FALSE(before.has_value());
  // Room for 1 GiB more than this process already spans.
  rlimit tight = saved;
  std::ifstream status("/proc/self/status");
  std::string line;
  uint64_t used = 0;
  // The prefix test finds the line of the process's virtual size. The number after the seven
  // characters of the label is in kB, hence the factor 1024; stoull skips the blanks before it and
  // stops at the unit.
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) used = std::stoull(line.substr(7)) * 1024;
  ASSERT_GT(used, 0u);
  // The limit applies to the whole address space of the process, so it has to start from what is
  // already mapped.
  tight.rlim_cur = used + (uint64_t{1} << 30);
  // A soft limit cannot be raised above the hard one, so the test is skipped where the hard limit
  // leaves too little room.
  if (saved.rlim_max != RLIM_INFINITY && tight.rlim_cur > saved.rlim_max) GTEST_SKIP() << "hard limit";
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  // Both figures are read into locals and the old limit is put back before anything is asserted: a
  // failed assertion leaves the function and would otherwise keep the whole process under the
  // tight limit.
  const std::optional<uint64_t> left = EffectMemory::SystemLimits().AddressSpace;
  const std::optional<uint64_t> available = EffectMemory::Available();
  setrlimit(RLIMIT_AS, &saved);
  ASSERT_TRUE(left.has_value());
  EXPECT_LE(*left, uint64_t{1} << 30);
  // The lower bound leaves 512 MiB for what the process may map between reading its size and
  // asking for the limit.
  EXPECT_GT(*left, uint64_t{1} << 29);
  ASSERT_TRUE(available.has_value());
  EXPECT_LE(*available, *left);
}

TEST(EffectMemory, RunnerRefusesARunThatDoesNotFitBeforeItStarts) {
  int calls = 0;
  EffectRegistry::ScopedReplacement effect(100, Counting(calls));
  const PixelBuffer source = test::Filled(64, 32, 0xFF808080u);
  const std::vector<int32_t> parameters(5, 50);
  // The exact need of this run, so the cases below can sit on either side of the boundary.
  const uint64_t needed = EffectMemory::Estimate(100, 64, 32, false, false);
  {
    // One byte short is enough to refuse. The second replacement in this block takes over from
    // this one and is undone first.
    EffectMemory::ScopedAvailable tight(needed - 1);
    EXPECT_THROW(EffectRunner::Run(100, source, parameters), OutOfMemory);
    // The angularity pass and the background product count too.
    EffectMemory::ScopedAvailable justEnough(needed);
    EffectContext angular;
    angular.Angularity = 40;
    EXPECT_THROW(EffectRunner::Run(100, source, parameters, &angular), OutOfMemory);
    EffectContext canvas;
    // The canvas adds 64 x 32 x 4 = 8192 bytes to the estimate, which no longer fits the exact
    // amount.
    canvas.Background = std::make_shared<const PixelBuffer>(test::Filled(64, 32, 0xFFFFFFFFu));
    EXPECT_THROW(EffectRunner::Run(100, source, parameters, &canvas), OutOfMemory);
  }
  // Three refusals and no call: the check comes before the effect.
  EXPECT_EQ(calls, 0);
  {
    EffectMemory::ScopedAvailable justEnough(needed);
    EXPECT_EQ(EffectRunner::Run(100, source, parameters), source);
  }
  {
    EffectMemory::ScopedAvailable unknown(std::nullopt);
    EXPECT_EQ(EffectRunner::Run(100, source, parameters), source);
  }
  EXPECT_EQ(calls, 2);
}

TEST(EffectMemory, RunningOutOfMemoryDuringARunIsOutOfMemory) {
  const PixelBuffer source = test::Filled(16, 16, 0xFF808080u);
  const std::vector<int32_t> parameters(5, 50);
  int calls = 0;
  {
    // The effect throws a plain bad_alloc, and the runner has to turn it into OutOfMemory. The
    // wording differs from the refusal before a run: it names no amounts.
    EffectRegistry::ScopedReplacement effect(100, Counting(calls, [] { throw std::bad_alloc(); }));
    EXPECT_EQ(Message([&] { EffectRunner::Run(100, source, parameters); }),
              "not enough memory to finish effect 100 on 16 x 16 pixels");
  }
  // Also when a worker of a parallel loop is the one that fails.
  const int savedCores = Parallelism::Cores;
  // Set explicitly so that the loop below is not bound to the number of processors of the machine
  // running the test.
  Parallelism::Cores = 8;
  {
    EffectRegistry::ScopedReplacement effect(100, Counting(calls, [] {
      WorkTeam().For(64, [](int64_t i) {
        // One index of the 64 fails. The exception has to come out of For on the calling thread
        // with its type kept, or the runner could not recognise it.
        if (i == 37) throw std::bad_alloc();
      });
    }));
    EXPECT_EQ(Message([&] { EffectRunner::Run(100, source, parameters); }),
              "not enough memory to finish effect 100 on 16 x 16 pixels");
  }
  Parallelism::Cores = savedCores;
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace gr
