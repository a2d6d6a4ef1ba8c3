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

// Every task of every job runs exactly once, on a worker slot in range, whatever the number of
// threads and of tasks (none, fewer than the threads, many), job after job on one pool.
TEST(WorkerPoolTest, EveryTaskOfEveryJobRunsOnce) {
  for (int threads : {0, 1, 2, 3, 7}) {
    WorkerPool pool(threads);
    const int slots = pool.slots();
    EXPECT_EQ(slots, threads < 2 ? 1 : threads) << "the workers and the caller";
    for (size_t count : {0, 1, 2, 5, 1000, 3}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<bool> bad_slot{false};
      pool.add(count, [&](size_t i, int worker) {
        if (worker < 0 || worker >= slots) bad_slot = true;
        ++runs[i];
      });
      pool.wait();
      for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(runs[i].load(), 1) << threads << " threads, task " << i << " of " << count;
      EXPECT_FALSE(bad_slot);
    }
  }
}

// With one thread the pool runs a job on the caller, in wait(), in index order. With more, the
// workers run it while the caller goes on; once it waits, the caller takes tasks too, as the
// last slot; a part added to the job in hand runs with what is left of it.
TEST(WorkerPoolTest, WhoRunsTheTasks) {
  const std::thread::id caller = std::this_thread::get_id();
  WorkerPool inline_pool(1);
  std::vector<size_t> order;
  inline_pool.add(4, [&](size_t i, int worker) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(worker, 0);
    order.push_back(i);
  });
  EXPECT_TRUE(order.empty()) << "nothing runs before wait()";
  inline_pool.wait();
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));

  WorkerPool pool(3);  // two workers and the caller
  ASSERT_EQ(pool.slots(), 3);
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  pool.add(2, [&](size_t, int worker) {
    EXPECT_NE(std::this_thread::get_id(), caller);
    EXPECT_LT(worker, 2);
    ++started;
    while (!release) std::this_thread::yield();
  });
  // Both run on the workers before the caller waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (started < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(started.load(), 2);
  // The workers are held: every task of a part added now falls to the caller in wait(), and
  // the last one lets the workers go.
  std::atomic<int> done{0};
  std::atomic<int> by_caller{0};
  pool.add(100, [&](size_t, int worker) {
    if (worker == 2 && std::this_thread::get_id() == caller) ++by_caller;
    if (++done == 100) release = true;
  });
  pool.wait();
  EXPECT_EQ(by_caller.load(), 100);
}

// A task's exception reaches the caller from wait(), the tasks not yet begun are skipped, and
// the pool serves the next job; cancel() skips what has not begun.
TEST(WorkerPoolTest, FailuresAndCancelSkipTheRestAndThePoolGoesOn) {
  for (int threads : {0, 4}) {
    WorkerPool pool(threads);
    // Task 0, the first handed out, fails; the others begin only once it has thrown and then
    // take a while, so that the pool has long heard of the failure when the next ones are due
    // (trivial tasks could all be over while the failing thread waits for the processor).
    std::atomic<bool> thrown{false};
    std::atomic<int> ran{0};
    pool.add(10000, [&](size_t i, int) {
      if (i == 0) {
        thrown = true;
        throw std::runtime_error("task 0 failed");
      }
      while (!thrown) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
    EXPECT_THROW(pool.wait(), std::runtime_error);
    EXPECT_LT(ran.load(), 9999) << threads << " threads";

    std::atomic<int> after{0};
    pool.add(100, [&](size_t, int) { ++after; });
    pool.wait();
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
    pool.wait();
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
