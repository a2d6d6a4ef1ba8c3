// Worker threads of the regridding run: a fixed set of threads that run the numbered tasks of
// one job at a time, while the thread that gave them goes on (it alone talks to the interface).
// The tasks are pure computation: they never log, show progress or touch GTK.
#ifndef VEK_REGRID_WORKER_POOL_H
#define VEK_REGRID_WORKER_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WorkerPool {
 public:
  // A task: its index in its part of the job, and the worker running it (0 .. slots() - 1), so
  // that a task can use scratch space of its worker.
  using Task = std::function<void(size_t index, int worker)>;
  static constexpr int kMaxParts = 4;  // parts a job may be given

  // threads threads run the jobs: threads - 1 workers, and the calling thread, which takes
  // tasks too when it waits (with 1 or fewer it runs every task itself, inside wait()). Throws
  // std::system_error when a thread cannot be started, after stopping those already started.
  explicit WorkerPool(int threads);
  ~WorkerPool();  // cancels and waits for the job in hand, then stops the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads whose scratch a task may use: the workers, then the caller as the last.
  int slots() const { return static_cast<int>(threads_.size()) + 1; }

  // Adds a part to the job in hand, or starts a job with it: task(i, worker) for every i from 0
  // to count - 1, each once, in any order. Returns at once; the tasks of a part are handed out
  // after those of the parts added before it (which may still be running). At most kMaxParts
  // parts until wait().
  void add(size_t count, Task task);
  // Takes tasks of the job until none is left to hand out, then waits until every task has
  // ended; the job is then over. The first exception a task threw is thrown here, after the job
  // has ended; the tasks not yet begun are then skipped.
  void wait();
  // Skips the tasks of the job in hand that have not begun (wait() is still needed).
  void cancel() { skip_.store(true); }
  // True from add() until wait().
  bool job_in_hand() const { return parts_ > 0; }

 private:
  struct Part {
    size_t first = 0;  // index of its first task in the job
    size_t count = 0;
    Task task;
  };

  void work(int worker);
  void run_tasks(int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // workers: tasks were added, or the pool stops
  std::condition_variable done_;  // caller: the last task handed out ended
  Part part_[kMaxParts];
  int parts_ = 0;                 // parts of the job in hand (the caller's)
  std::atomic<size_t> total_{0};  // tasks of the job, published after their part
  std::atomic<size_t> next_{0};   // next task to hand out
  std::atomic<bool> skip_{false};
  size_t generation_ = 0;  // parts added
  int busy_ = 0;           // workers inside the job
  bool stopping_ = false;
  std::exception_ptr failure_;
};

#endif  // VEK_REGRID_WORKER_POOL_H
