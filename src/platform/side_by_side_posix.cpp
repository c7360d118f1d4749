// The threads are made once, at the first call that wants them, and wait
// for the next call between calls: making and ending threads for every
// call costs more than much of the work itself. A worker copy (a fork)
// has none of them and makes its own.
#include "platform/side_by_side.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/workers.h"

namespace lx {

namespace {

struct Pool {
  pid_t owner = 0;
  int threads = 0;  // started, besides the calling one
  std::mutex mutex;
  std::condition_variable wake, done;
  // The call in progress: its parts, the next one to take, how many threads
  // take part (those numbered below `wanted`) and how many are still busy.
  const std::function<void(std::size_t)>* work = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  int wanted = 0;
  int busy = 0;
  std::uint64_t call = 0;
  // The work of a step begun by start_side_by_side.
  std::function<void(std::size_t)> started;
  // What a part of the call in progress threw (memory refused, mostly):
  // the parts not yet taken are left, and the caller gets it once every
  // thread is done with the call's work, which lives in the caller's frame.
  std::exception_ptr failure;
};

// Never destroyed: its threads may still wait when the process ends.
Pool& pool = *new Pool;

void take_parts() {
  try {
    for (std::size_t part = pool.next++; part < pool.count; part = pool.next++) (*pool.work)(part);
  } catch (...) {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.failure) pool.failure = std::current_exception();
    pool.next = pool.count;
  }
}

void* serve(void* argument) {
  const int number = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&] { return pool.call != seen; });
    seen = pool.call;
    if (number >= pool.wanted) continue;
    lock.unlock();
    take_parts();
    lock.lock();
    if (--pool.busy == 0) pool.done.notify_one();
  }
  return nullptr;
}

// Starts threads up to `wanted` besides this one; fewer when the system
// gives no more.
void grow_pool(int wanted) {
  if (pool.owner != ::getpid()) {
    // A copy made by a fork has none of the threads, and what they left of
    // the pool (the number of the last call, which a new thread would take
    // for a call of its own, or the lock one of them held at the fork) is
    // not its own: it starts with a pool of its own.
    new (&pool) Pool;
    pool.owner = ::getpid();
  }
  sigset_t all, saved;
  sigfillset(&all);
  // The break handler runs in this thread, between its file operations.
  ::pthread_sigmask(SIG_BLOCK, &all, &saved);
  while (pool.threads < wanted) {
    pthread_t thread;
    void* number = reinterpret_cast<void*>(static_cast<std::intptr_t>(pool.threads));
    if (::pthread_create(&thread, nullptr, serve, number) != 0) break;
    ::pthread_detach(thread);
    ++pool.threads;
  }
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

int side_by_side_threads(bool large) {
  return faults_active() ? 1 : worker_processes(large, 64);
}

namespace {

// The threads besides this one that can take up to `wanted` parts, started
// when there are not yet so many.
int other_threads(int wanted) {
  if (wanted > 0) grow_pool(wanted);
  return std::min(wanted, pool.owner == ::getpid() ? pool.threads : 0);
}

void hand_out(const std::function<void(std::size_t)>& work, std::size_t parts, int others) {
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.work = &work;
    pool.count = parts;
    pool.next = 0;
    pool.wanted = others;
    pool.busy = others;
    ++pool.call;
  }
  pool.wake.notify_all();
}

// Waits for the threads of the call in progress; gives what a part threw.
std::exception_ptr wait_for_parts() {
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.done.wait(lock, [] { return pool.busy == 0; });
  pool.work = nullptr;
  return std::exchange(pool.failure, nullptr);
}

}  // namespace

void compute_side_by_side(std::size_t parts, int threads,
                          const std::function<void(std::size_t part)>& work) {
  int others =
      other_threads(static_cast<int>(std::min<std::size_t>(parts, std::max(threads, 1))) - 1);
  if (others <= 0) {
    for (std::size_t part = 0; part < parts; ++part) work(part);
    return;
  }
  hand_out(work, parts, others);
  take_parts();
  if (std::exception_ptr failure = wait_for_parts()) std::rethrow_exception(failure);
}

bool start_side_by_side(std::size_t parts, int threads,
                        std::function<void(std::size_t part)> work) {
  int others = other_threads(static_cast<int>(std::min<std::size_t>(parts, std::max(threads, 0))));
  if (others <= 0) return false;
  pool.started = std::move(work);
  hand_out(pool.started, parts, others);
  return true;
}

void finish_side_by_side() {
  if (!pool.started) return;
  std::exception_ptr failure = wait_for_parts();
  pool.started = nullptr;
  if (failure) std::rethrow_exception(failure);
}

void abandon_side_by_side() noexcept {
  if (!pool.started) return;
  (void)wait_for_parts();
  pool.started = nullptr;
}

struct TaskLine::State {
  pthread_t thread{};
  std::mutex mutex;
  std::condition_variable wake, done;
  std::deque<std::function<void()>> tasks;  // the one running first
  bool ending = false;
  // What a task threw: the tasks after it are dropped, and the owner gets
  // it at its next call (an exception that left the thread would end the
  // process).
  std::exception_ptr failure;

  static void* serve(void* argument) {
    auto& state = *static_cast<State*>(argument);
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
      state.wake.wait(lock, [&] { return !state.tasks.empty() || state.ending; });
      if (state.tasks.empty()) return nullptr;
      std::function<void()>& task = state.tasks.front();
      if (!state.failure) {
        lock.unlock();
        std::exception_ptr failure;
        try {
          task();
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
        if (failure) state.failure = failure;
      }
      state.tasks.pop_front();
      state.done.notify_all();
    }
  }
};

TaskLine::~TaskLine() {
  abandon();
}

void TaskLine::rethrow_failure() {
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    failure = std::exchange(state_->failure, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

bool TaskLine::add(std::function<void()> task) {
  if (state_) rethrow_failure();
  if (!state_) {
    auto* state = new State;
    sigset_t all, saved;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &saved);
    int started = ::pthread_create(&state->thread, nullptr, State::serve, state);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (started != 0) {
      delete state;
      return false;
    }
    state_ = state;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
  return true;
}

void TaskLine::wait_while_more_than(std::size_t most) {
  if (!state_) return;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->tasks.size() <= most; });
  }
  rethrow_failure();
}

void TaskLine::finish() {
  if (!state_) return;
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->tasks.empty(); });
    failure = std::exchange(state_->failure, nullptr);
  }
  abandon();
  if (failure) std::rethrow_exception(failure);
}

void TaskLine::abandon() noexcept {
  if (!state_) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->ending = true;
  }
  state_->wake.notify_one();
  ::pthread_join(state_->thread, nullptr);
  delete state_;
  state_ = nullptr;
}

}  // namespace lx
