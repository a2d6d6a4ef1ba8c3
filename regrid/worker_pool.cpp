// Worker threads that run the numbered tasks of queued parts.
#include "regrid/worker_pool.h"

#include <system_error>
#include <utility>

// Runs queued tasks on worker threads, or on the calling thread inside the wait functions when
// there are none. add() appends a part to parts_, take() hands out indexes from the oldest part
// with some left, and run() executes one and counts it ended, which lets drop_done() shorten the
// queue and wake waiting callers. One mutex guards this state and is not held while a task runs.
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
  cancel();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The failure of an abandoned task has no one left to hear it.
    ended_.wait(lock, [this] { return parts_.empty(); });
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

WorkerPool::Part WorkerPool::add(size_t count, Task task) {
  Part number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    number = ++queued_;
    if (count == 0) return number;
    PartState part;
    part.number = number;
    part.count = count;
    part.unfinished = count;
    part.task = std::move(task);
    parts_.push_back(std::move(part));
  }
  if (!threads_.empty()) wake_.notify_all();
  return number;
}

// Parts stand in ascending number, so a missing one was dropped as done or had no tasks: with 3
// and 5 queued, asking for 4 stops at 5 and gives true.
bool WorkerPool::done_locked(Part part) const {
  for (const PartState& p : parts_) {
    if (p.number == part) return p.unfinished == 0;
    if (p.number > part) break;
  }
  return true;
}

bool WorkerPool::done(Part part) {
  std::lock_guard<std::mutex> lock(mutex_);
  return done_locked(part);
}

void WorkerPool::drop_done() {
  bool dropped = false;
  while (!parts_.empty() && parts_.front().unfinished == 0) {
    parts_.pop_front();
    dropped = true;
  }
  if (dropped) ended_.notify_all();
}

bool WorkerPool::take(PartState** part, size_t* index) {
  for (PartState& p : parts_) {
    if (p.next < p.count) {
      *part = &p;
      *index = p.next++;
      return true;
    }
  }
  return false;
}

void WorkerPool::run(PartState* part, size_t index, int worker,
                     std::unique_lock<std::mutex>& lock) {
  // part stays valid while unlocked: a deque leaves its other elements in place on push_back() and
  // pop_front(), and this part is not dropped while unfinished still counts this task.
  lock.unlock();
  std::exception_ptr failure;
  try {
    part->task(index, worker);
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  if (failure) {
    if (!failure_) failure_ = failure;
    // The rest is skipped: the caller ends the run.
    for (PartState& p : parts_) {
      // Takes off only the tasks not handed out: with 10 tasks, 4 handed out and 1 of those ended,
      // unfinished goes from 9 to 3, those still running.
      p.unfinished -= p.count - p.next;
      p.next = p.count;
    }
  }
  --part->unfinished;
  // Parts end in any order; one that ends behind an unfinished one is dropped after it.
  if (part->unfinished == 0 || failure) {
    drop_done();
    ended_.notify_all();
  }
}

void WorkerPool::rethrow_failure(std::unique_lock<std::mutex>& lock) {
  if (!failure_) return;
  std::exception_ptr failure;
  // Empties failure_, so that the exception is thrown only once.
  std::swap(failure, failure_);
  lock.unlock();
  std::rethrow_exception(failure);
}

bool WorkerPool::wait_for(Part part, std::chrono::steady_clock::duration timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) {
    for (;;) {
      rethrow_failure(lock);
      if (done_locked(part)) return true;
      PartState* p = nullptr;
      size_t index = 0;
      if (!take(&p, &index)) return done_locked(part);
      run(p, index, 0, lock);
      if (std::chrono::steady_clock::now() >= deadline) {
        rethrow_failure(lock);
        return done_locked(part);
      }
    }
  }
  // A failure ends the wait early, so other tasks may still be running when the exception reaches
  // the caller.
  ended_.wait_until(lock, deadline, [&] { return failure_ || done_locked(part); });
  rethrow_failure(lock);
  return done_locked(part);
}

void WorkerPool::wait_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (threads_.empty()) {
    PartState* p = nullptr;
    size_t index = 0;
    while (take(&p, &index)) run(p, index, 0, lock);
  } else {
    ended_.wait(lock, [this] { return parts_.empty(); });
  }
  rethrow_failure(lock);
}

void WorkerPool::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (PartState& p : parts_) {
    p.unfinished -= p.count - p.next;
    p.next = p.count;
  }
  drop_done();
}

void WorkerPool::work(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    PartState* part = nullptr;
    size_t index = 0;
    // The predicate itself takes the task, under the lock, so no two workers get the same index.
    // Once stopping_ is set, take() is not called and part stays null, which ends the worker.
    wake_.wait(lock, [&] { return stopping_ || take(&part, &index); });
    if (stopping_ && part == nullptr) return;
    run(part, index, worker, lock);
  }
}
