/*
 * Checks how the Cores setting and the number of processors turn into a number of workers. The
 * table passes both as arguments, so it needs no particular machine; the later tests go through
 * the shared setting, which is read at each query.
 */
#include "core/effects/Parallelism.h"

#include <gtest/gtest.h>

namespace gr {
namespace {

struct WorkerCase {
  int processors;
  int cores;
  int processorCount;
  int workerCount;
};

TEST(Parallelism, WorkerCountTable) {
  // Cores of 0 or below leave the whole machine, otherwise the smaller number counts: 2 and 8 give
  // 2. Workers stop at 8, as 16 processors show.
  const WorkerCase cases[] = {
      {1, 0, 1, 1},  {2, 0, 2, 1},   {3, 0, 3, 2},   {4, 0, 4, 2},  {5, 0, 5, 3},
      {6, 0, 6, 4},  {7, 0, 7, 5},   {8, 0, 8, 6},   {10, 0, 10, 8}, {16, 0, 16, 8},
      {8, 3, 3, 3},  {16, 12, 12, 8}, {4, 4, 4, 4},  {2, 8, 2, 2},  {8, -5, 8, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.processors << " processors, cores " << c.cores);
    EXPECT_EQ(Parallelism::ProcessorCountFor(c.processors, c.cores), c.processorCount);
    EXPECT_EQ(Parallelism::WorkerCountFor(c.processors, c.cores), c.workerCount);
  }
}

TEST(Parallelism, SettingTakesEffectAtTheNextQuery) {
  int machine = Parallelism::MachineProcessorCount();
  ASSERT_GE(machine, 1);
  Parallelism::Cores = 1;
  EXPECT_EQ(Parallelism::ProcessorCount(), 1);
  EXPECT_EQ(Parallelism::WorkerCount(), 1);
  // The setting is shared by the whole process, so it must go back to 0 for the tests that follow.
  Parallelism::Cores = 0;
  EXPECT_EQ(Parallelism::ProcessorCount(), machine);
  EXPECT_EQ(Parallelism::WorkerCount(), Parallelism::WorkerCountFor(machine, 0));
}

TEST(Parallelism, OptionsKeepASetDegree) {
  EXPECT_EQ(Parallelism::Options(ParallelOptions{3}).MaxDegreeOfParallelism, 3);
  EXPECT_EQ(Parallelism::Options().MaxDegreeOfParallelism, Parallelism::WorkerCount());
}

}  // namespace
}  // namespace gr
