// The regridding run's worker threads and their number.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "regrid/thread_count.h"
#include "regrid/worker_pool.h"

namespace {

// Every task of every part runs exactly once, on a worker slot in range, whatever the number
// of threads and of tasks (none, fewer than the threads, many), parts queued together and one
// after the other on one pool.
TEST(WorkerPoolTest, EveryTaskOfEveryPartRunsOnce) {
  for (int threads : {0, 1, 2, 3, 7}) {
    WorkerPool pool(threads);
    const int slots = pool.slots();
    EXPECT_EQ(slots, threads < 2 ? 1 : threads) << "the workers, or the caller alone";
    const std::vector<size_t> counts = {0, 1, 2, 5, 1000, 3};
    std::vector<std::vector<std::atomic<int>>> runs;
    for (size_t count : counts) runs.emplace_back(count);
    std::atomic<bool> bad_slot{false};
    for (int round = 0; round < 2; ++round) {
      std::vector<WorkerPool::Part> parts;
      for (size_t k = 0; k < counts.size(); ++k) {
        parts.push_back(pool.add(counts[k], [&, k](size_t i, int worker) {
          if (worker < 0 || worker >= slots) bad_slot = true;
          ++runs[k][i];
        }));
        // The second round waits for each part before the next is queued.
        if (round == 1) {
          EXPECT_TRUE(pool.wait_for(parts.back(), std::chrono::hours(1)));
        }
      }
      if (round == 0) pool.wait_all();
      for (WorkerPool::Part part : parts) EXPECT_TRUE(pool.done(part));
      for (size_t k = 0; k < counts.size(); ++k) {
        for (size_t i = 0; i < counts[k]; ++i) {
          ASSERT_EQ(runs[k][i].load(), round + 1)
              << threads << " threads, task " << i << " of " << counts[k];
        }
      }
    }
    EXPECT_FALSE(bad_slot);
  }
}

// With one thread the caller runs the tasks in wait_for, oldest part first, in index order,
// and comes back once its time is over (after one task at least). With workers the caller
// never runs a task: it waits, and comes back when its time is over; the parts are handed out
// in the order queued.
TEST(WorkerPoolTest, WhoRunsTheTasksAndHowLongTheCallerWaits) {
  const std::thread::id caller = std::this_thread::get_id();
  WorkerPool inline_pool(1);
  std::vector<int> order;
  const WorkerPool::Part first = inline_pool.add(3, [&](size_t i, int worker) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(worker, 0);
    order.push_back(static_cast<int>(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  const WorkerPool::Part second =
      inline_pool.add(2, [&](size_t i, int) { order.push_back(10 + static_cast<int>(i)); });
  EXPECT_TRUE(order.empty()) << "nothing runs before the caller waits";
  EXPECT_FALSE(inline_pool.wait_for(second, std::chrono::nanoseconds(0)));
  EXPECT_EQ(order, (std::vector<int>{0})) << "one task per turn when the time is over at once";
  EXPECT_TRUE(inline_pool.wait_for(first, std::chrono::hours(1)));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2})) << "no more than the part waited for";
  EXPECT_FALSE(inline_pool.done(second));
  EXPECT_TRUE(inline_pool.wait_for(second, std::chrono::hours(1)));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 10, 11}));

  WorkerPool pool(2);
  ASSERT_EQ(pool.slots(), 2);
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  std::atomic<bool> on_caller{false};
  const WorkerPool::Part held = pool.add(2, [&](size_t, int) {
    if (std::this_thread::get_id() == caller) on_caller = true;
    ++started;
    while (!release) std::this_thread::yield();
  });
  std::atomic<int> later_begun{0};
  const WorkerPool::Part later = pool.add(5, [&](size_t, int) {
    if (std::this_thread::get_id() == caller) on_caller = true;
    ++later_begun;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (started < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(started.load(), 2);
  EXPECT_FALSE(pool.wait_for(later, std::chrono::milliseconds(20)))
      << "the caller comes back while the workers are held";
  EXPECT_EQ(later_begun.load(), 0) << "the later part waits for the earlier one's tasks";
  EXPECT_FALSE(pool.done(held));
  release = true;
  EXPECT_TRUE(pool.wait_for(later, std::chrono::hours(1)));
  EXPECT_TRUE(pool.wait_for(held, std::chrono::hours(1)));
  EXPECT_EQ(later_begun.load(), 5);
  EXPECT_FALSE(on_caller) << "the caller ran a task";
}

// A task's exception reaches the caller from its next wait, the tasks not yet begun are
// skipped, and the pool serves the next part; cancel() skips what has not begun.
TEST(WorkerPoolTest, FailuresAndCancelSkipTheRestAndThePoolGoesOn) {
  for (int threads : {0, 4}) {
    WorkerPool pool(threads);
    // Task 0, the first handed out, fails; the others begin only once it has thrown and then
    // take a while, so that the pool has long heard of the failure when the next ones are due
    // (trivial tasks could all be over while the failing thread waits for the processor).
    std::atomic<bool> thrown{false};
    std::atomic<int> ran{0};
    const WorkerPool::Part failing = pool.add(10000, [&](size_t i, int) {
      if (i == 0) {
        thrown = true;
        throw std::runtime_error("task 0 failed");
      }
      while (!thrown) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
    EXPECT_THROW(while (!pool.wait_for(failing, std::chrono::milliseconds(10))){},
                 std::runtime_error);
    pool.wait_all();
    EXPECT_LT(ran.load(), 9999) << threads << " threads";
    EXPECT_TRUE(pool.done(failing));

    std::atomic<int> after{0};
    pool.add(100, [&](size_t, int) { ++after; });
    pool.wait_all();
    EXPECT_EQ(after.load(), 100);

    // Task 0 cancels; the tasks already begun then (one per thread at most) end, none after.
    std::atomic<bool> cancelled{false};
    std::atomic<int> counted{0};
    pool.add(10000, [&](size_t i, int) {
      if (i == 0) {
        pool.cancel();
        cancelled = true;
      }
      while (!cancelled) std::this_thread::yield();
      ++counted;
    });
    pool.wait_all();
    EXPECT_LE(counted.load(), std::max(threads, 1)) << threads << " threads";
  }
}

// VEK_THREADS: a whole number from 1 to the limit is taken; unset or blank gives every
// processor silently; anything else gives every processor and a note naming the value.
TEST(RegridThreadsTest, EnvironmentValuesAndTheirNotes) {
  const int all = available_processors();
  ASSERT_GE(all, 1);
  const struct {
    const char* value;  // null: unset
    int threads;        // -1: every processor
    bool note;
  } cases[] = {
      {nullptr, -1, false},  {"", -1, false},    {"  ", -1, false},
      {"1", 1, false},       {"3", 3, false},    {" 7 ", 7, false},
      {"1024", 1024, false}, {"0", -1, true},    {"-3", -1, true},
      {"abc", -1, true},     {"4x", -1, true},   {"2.5", -1, true},
      {"4 5", -1, true},     {"1025", -1, true}, {"99999999999999999999999", -1, true},
  };
  for (const auto& c : cases) {
    const std::string name = c.value == nullptr ? "(unset)" : c.value;
    if (c.value == nullptr) {
      unsetenv("VEK_THREADS");
    } else {
      setenv("VEK_THREADS", c.value, 1);
    }
    std::string note = "stale";
    EXPECT_EQ(regrid_threads(&note), c.threads < 0 ? all : c.threads) << name;
    if (c.note) {
      EXPECT_NE(note.find("VEK_THREADS"), std::string::npos) << name;
      EXPECT_NE(note.find(std::string("\"") + c.value), std::string::npos) << name;
      EXPECT_NE(note.find("using " + std::to_string(all)), std::string::npos) << name;
    } else {
      EXPECT_EQ(note, "") << name;
    }
  }
  unsetenv("VEK_THREADS");
}

}  // namespace
