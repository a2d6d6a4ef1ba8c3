// Worker threads of the regridding run: a fixed set of threads that run the numbered tasks of
// one job at a time, while the thread that started the job goes on (it alone talks to the
// interface). The tasks are pure computation: they never log, show progress or touch GTK.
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
  // A task: index of the task in its job, and the worker running it (0 .. slots() - 1), so that
  // a task can use scratch space of its worker.
  using Task = std::function<void(size_t index, int worker)>;

  // Starts threads workers; with 0 (or 1: one thread besides the caller gains nothing) the jobs
  // run on the calling thread, inside wait(). Throws std::system_error when a thread cannot be
  // started, after stopping those already started.
  explicit WorkerPool(int threads);
  ~WorkerPool();  // cancels and waits for the job in hand, then stops the workers
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Workers whose scratch a task may use: the threads, or 1 when jobs run on the caller.
  int slots() const { return threads_.empty() ? 1 : static_cast<int>(threads_.size()); }

  // Starts task(i, worker) for every i from 0 to count - 1, each once, in any order. Returns at
  // once; the job before must have been waited for.
  void start(size_t count, Task task);
  // Waits until every task of the job has ended. The first exception a task threw is thrown
  // here, after the job has ended; the tasks not yet begun are then skipped.
  void wait();
  // Skips the tasks of the job in hand that have not begun (wait() is still needed).
  void cancel() { skip_.store(true); }

 private:
  void work(int worker);
  void run_tasks(int worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;  // workers: a job started, or the pool stops
  std::condition_variable done_;  // caller: the last task of the job ended
  Task task_;
  size_t count_ = 0;
  std::atomic<size_t> next_{0};  // next task index to hand out
  std::atomic<bool> skip_{false};
  size_t generation_ = 0;  // jobs started
  int busy_ = 0;           // workers inside the job in hand
  bool job_open_ = false;  // a job was started and not yet waited for
  bool stopping_ = false;
  std::exception_ptr failure_;
};

#endif  // VEK_REGRID_WORKER_POOL_H
