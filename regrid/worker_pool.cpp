// Worker threads that run the numbered tasks of one job at a time.
#include "regrid/worker_pool.h"

#include <system_error>
#include <utility>

WorkerPool::WorkerPool(int threads) {
  if (threads < 2) return;
  try {
    threads_.reserve(static_cast<size_t>(threads));
    for (int w = 0; w < threads; ++w) threads_.emplace_back(&WorkerPool::work, this, w);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  if (job_open_) {
    cancel();
    try {
      wait();
    } catch (...) {
      // The failure of an abandoned job has no one left to hear it.
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::start(size_t count, Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    count_ = count;
    next_.store(0);
    skip_.store(false);
    failure_ = nullptr;
    job_open_ = true;
    ++generation_;
  }
  if (!threads_.empty()) wake_.notify_all();
}

void WorkerPool::wait() {
  if (!job_open_) return;
  if (threads_.empty()) {
    run_tasks(0);
  } else {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0 && next_.load() >= count_; });
  }
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_open_ = false;
    task_ = nullptr;
    std::swap(failure, failure_);
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::run_tasks(int worker) {
  for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
    if (skip_.load()) continue;
    try {
      task_(i, worker);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      skip_.store(true);
    }
  }
}

void WorkerPool::work(int worker) {
  size_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    // A worker that wakes after the job's last task was handed out stays out of it, so that
    // the caller, once wait() returns, may start the next job at once.
    if (next_.load() >= count_) continue;
    ++busy_;
    lock.unlock();
    run_tasks(worker);
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}
