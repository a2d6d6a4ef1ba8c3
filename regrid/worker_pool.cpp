// Worker threads that run the numbered tasks of one job at a time.
#include "regrid/worker_pool.h"

#include <stdexcept>
#include <system_error>
#include <utility>

WorkerPool::WorkerPool(int threads) {
  if (threads < 2) return;
  try {
    threads_.reserve(static_cast<size_t>(threads - 1));
    for (int w = 0; w < threads - 1; ++w) threads_.emplace_back(&WorkerPool::work, this, w);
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
  if (job_in_hand()) {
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

void WorkerPool::add(size_t count, Task task) {
  if (parts_ == kMaxParts) throw std::logic_error("WorkerPool: too many parts in one job");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Part& part = part_[parts_++];
    part.first = total_.load();
    part.count = count;
    part.task = std::move(task);
    // The part is complete before a worker can see its tasks.
    total_.store(part.first + count, std::memory_order_release);
    ++generation_;
  }
  if (!threads_.empty()) wake_.notify_all();
}

void WorkerPool::wait() {
  if (!job_in_hand()) return;
  run_tasks(slots() - 1);
  if (!threads_.empty()) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0 && next_.load() >= total_.load(); });
  }
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int k = 0; k < parts_; ++k) part_[k] = Part{};
    parts_ = 0;
    total_.store(0);
    next_.store(0);
    skip_.store(false);
    std::swap(failure, failure_);
  }
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::run_tasks(int worker) {
  for (;;) {
    // An index is taken only while there is a task for it, so that none is lost when a part is
    // added later.
    size_t i = next_.load();
    do {
      if (i >= total_.load(std::memory_order_acquire)) return;
    } while (!next_.compare_exchange_weak(i, i + 1));
    if (skip_.load()) continue;
    int k = 0;
    while (i >= part_[k].first + part_[k].count) ++k;
    try {
      part_[k].task(i - part_[k].first, worker);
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
    // A worker that wakes after the last task was handed out stays out, so that the caller,
    // once wait() returns, may start the next job at once.
    if (next_.load() >= total_.load()) continue;
    ++busy_;
    lock.unlock();
    run_tasks(worker);
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}
