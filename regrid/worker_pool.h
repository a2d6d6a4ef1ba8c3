// Worker threads of the regridding run: a fixed set of threads that run numbered tasks, part
// after part in the order the parts were queued, while the thread that queued them stays free
// to talk to the interface (it alone does). The tasks are pure computation: they never log,
// show progress or touch GTK.
#ifndef VEK_REGRID_WORKER_POOL_H
#define VEK_REGRID_WORKER_POOL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // A task: its index in its part, and the worker running it (0 .. slots() - 1), so that a
  // task can use scratch space of its worker.
  using Task = std::function<void(size_t index, int worker)>;
  // A queued part, numbered from 1 in the order queued.
  using Part = uint64_t;

  // With threads of 2 or more, that many worker threads run the tasks and the caller never
  // does; with fewer there is no worker and the caller runs every task itself, inside
  // wait_for(). Throws std::system_error when a thread cannot be started, after stopping those
  // already started.
  explicit WorkerPool(int threads);
  ~WorkerPool();  // skips the tasks not begun, waits for those running, stops the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads whose scratch a task may use: the workers, or the caller when there are none.
  int slots() const { return threads_.empty() ? 1 : static_cast<int>(threads_.size()); }

  // Queues task(i, worker) for every i from 0 to count - 1, each once, in any order, after the
  // tasks of the parts queued before. Returns at once, with the part's number.
  Part add(size_t count, Task task);
  // True once every task of part has ended (or been skipped).
  bool done(Part part);
  // Waits until part is done or timeout has passed, and says whether it is done. Without
  // workers, runs the queued tasks meanwhile, oldest first, one at a time until the part is
  // done or the time is over (at least one task when one is queued). The first exception a
  // task threw is thrown here, once, after it was caught; the tasks not begun by then are
  // skipped.
  bool wait_for(Part part, std::chrono::steady_clock::duration timeout);
  // Waits until every queued part is done; a task's exception as for wait_for.
  void wait_all();
  // Skips every queued task that has not begun; those running go on (wait_all() waits for
  // them). Tasks queued later run again.
  void cancel();

 private:
  struct PartState {
    Part number = 0;
    size_t count = 0;
    size_t next = 0;        // next task to hand out
    size_t unfinished = 0;  // tasks handed out or still to hand out that have not ended
    Task task;
  };

  void work(int worker);
  // Hands out the next task: its part and index. false when none is queued. Needs the lock.
  bool take(PartState** part, size_t* index);
  // Runs a task taken by take() and counts it ended. Called without the lock; takes it.
  void run(PartState* part, size_t index, int worker, std::unique_lock<std::mutex>& lock);
  // Drops the parts at the front that are done. Needs the lock.
  void drop_done();
  bool done_locked(Part part) const;
  void rethrow_failure(std::unique_lock<std::mutex>& lock);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;   // workers: tasks were queued, or the pool stops
  std::condition_variable ended_;  // callers: a part is done
  std::deque<PartState> parts_;    // queued parts not yet done, oldest first
  Part queued_ = 0;                // number of the last part queued
  bool stopping_ = false;
  std::exception_ptr failure_;
};

#endif  // VEK_REGRID_WORKER_POOL_H
