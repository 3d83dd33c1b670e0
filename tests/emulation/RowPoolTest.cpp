// The emulated GPU's row pool: jobs from several threads at once each run
// their own tasks exactly once, and a task that throws ends its job cleanly.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "emulation/d3d11/RowPool.h"

namespace {

using QuenlorEmulation::RowTasks;
using QuenlorEmulation::RunRowTasks;

// Each job's tasks count into the job's own array, which dies with the call:
// a worker that ran one job's closure for another's task (or ran a task
// after its call returned) would miss a count here or write freed memory.
void RunJobsAndCheckEachTaskOnce(std::size_t taskCount, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    auto counts = std::make_unique<std::atomic<int>[]>(taskCount);
    RunRowTasks(taskCount, RowTasks([&](std::size_t task) { counts[task].fetch_add(1); }));
    for (std::size_t task = 0; task < taskCount; ++task) ASSERT_EQ(counts[task].load(), 1) << "task " << task;
  }
}

TEST(RowPoolTest, EveryTaskRunsOnceForAnyCount) {
  for (const std::size_t count : {0u, 1u, 2u, 7u, 1000u}) {
    SCOPED_TRACE(count);
    RunJobsAndCheckEachTaskOnce(count, 3);
  }
}

TEST(RowPoolTest, JobsFromSeveralThreadsAtOnceRunTheirOwnTasks) {
  std::vector<std::thread> threads;
  for (int thread = 0; thread < 3; ++thread) {
    threads.emplace_back([thread] { RunJobsAndCheckEachTaskOnce(8 + 5 * static_cast<std::size_t>(thread), 300); });
  }
  for (std::thread& thread : threads) thread.join();
}

// Whichever thread runs the failing task, the call throws, the tasks not yet
// begun are skipped and nothing of the job runs after the call returns.
TEST(RowPoolTest, ATaskThatThrowsEndsItsJobAndIsRethrown) {
  constexpr std::size_t kTasks = 400;
  for (const std::size_t failing : {std::size_t{0}, std::size_t{3}, kTasks - 1}) {
    SCOPED_TRACE(failing);
    std::atomic<bool> returned{false};
    std::atomic<int> lateTasks{0};
    std::atomic<std::size_t> ran{0};
    const auto work = [&](std::size_t task) {
      if (returned.load()) lateTasks.fetch_add(1);
      if (task == failing) throw std::runtime_error("task failed");
      ran.fetch_add(1);
    };
    EXPECT_THROW(RunRowTasks(kTasks, RowTasks(work)), std::runtime_error);
    returned.store(true);
    EXPECT_EQ(lateTasks.load(), 0);
    EXPECT_LT(ran.load(), kTasks);
    // The pool still serves the next job in full.
    RunJobsAndCheckEachTaskOnce(kTasks, 1);
  }
}

}  // namespace
