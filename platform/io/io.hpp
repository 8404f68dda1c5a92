// The shared I/O context: runs a task concurrently on a thread of its own (16 MiB stack), awaits
// or cancels it, sleeps on the monotonic clock, and runs watches (callbacks due at a time) on one
// watchdog thread. Cancelling only asks: a blocking step installs a hook on the current
// CancelSignal (the transport posts a cancel to its Asio io_context there) and then returns on
// its own, promptly.
//
//   Io io;
//   auto task = io.start<Result<int>>([] { return work(); });
//   if (!task) { /* cannot run concurrently: run work() here */ }
//   Result<int> r = task->await();   // or task->cancel()
//
//   CancelSignal stop;
//   auto watch = io.watch(Io::Clock::now() + 10s, [&]() -> std::optional<Io::Clock::time_point> {
//     stop.cancel();
//     return std::nullopt;  // once
//   });
//   { CancelScope scope(stop); step(); }  // step's blocking waits end when the watch fires
#pragma once

#include "platform/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvarin::io {

inline constexpr Error Canceled{"Canceled"};
// What a task that threw hands back instead of its result: an allocation failure is one like any
// other; anything else is a fault of ours.
inline constexpr Error OutOfMemory{"OutOfMemory"};
inline constexpr Error InternalError{"InternalError"};

// A one-way request to stop. Thread-safe.
class CancelSignal {
 public:
  bool canceled() const { return canceled_.load(std::memory_order_acquire); }
  // Sets the flag and runs the installed hook (on the caller's thread), once.
  void cancel();
  // `hook` runs on cancel, or at once when already cancelled. It must be quick (post, notify).
  // After clearHook returns the hook is not running and will not run.
  void setHook(std::function<void()> hook);
  void clearHook();

 private:
  std::atomic<bool> canceled_{false};
  std::mutex mutex_;
  std::function<void()> hook_;
};

// The signal of the task that runs on this thread (or of the CancelScope in force); null on any
// other thread.
CancelSignal* currentCancel();

// Makes `signal` the current one of this thread for a scope, so that the blocking steps under it
// can be stopped by it; the previous one is restored after.
class CancelScope {
 public:
  explicit CancelScope(CancelSignal& signal);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelSignal* previous_;
};

// What every task shares with its owner; the typed result lives in Task<T>.
class TaskCore {
 public:
  bool done() const { return done_.load(std::memory_order_acquire); }
  CancelSignal& signal() { return signal_; }

 protected:
  friend class Io;
  void finish();
  void waitDone();

  std::atomic<bool> done_{false};
  Error thrown_{};  // set when the task ended by an exception; read only once done
  CancelSignal signal_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
};

template <class T>
class Task {
 public:
  bool done() const { return state_->done(); }
  // Waits for the task to end and hands back its result, or the error of what it threw. Call once.
  T await() {
    state_->wait();
    if (!state_->result) {
      if constexpr (std::is_constructible_v<T, Error>) return T(state_->thrown());
      else std::abort();  // a task whose result cannot carry an error must not throw
    }
    return std::move(*state_->result);
  }
  // Asks the task to stop, waits for it to end and hands back whatever it returned.
  T cancel() {
    state_->signal().cancel();
    return await();
  }
  const TaskCore& core() const { return *state_; }

 private:
  friend class Io;
  struct State : TaskCore {
    std::optional<T> result;
    void wait() { waitDone(); }
    Error thrown() const { return thrown_; }
    // The Io marks the task done once its thread is free for the next one.
    void complete(T value) { result.emplace(std::move(value)); }
  };
  explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class Io;

// A callback that the Io's watchdog thread runs when its time comes (see Io::watch). Stopping it
// (or destroying it) waits until the callback is not running; it never runs afterwards.
class Watch {
 public:
  Watch() = default;
  ~Watch() { stop(); }
  Watch(Watch&& other) noexcept : io_(std::exchange(other.io_, nullptr)), id_(other.id_) {}
  Watch& operator=(Watch&&) = delete;
  void stop();

 private:
  friend class Io;
  Watch(Io* io, uint64_t id) : io_(io), id_(id) {}
  Io* io_ = nullptr;
  uint64_t id_ = 0;
};

class Io {
 public:
  struct Options {
    // For tests of the unguarded paths: start() reports that it cannot run tasks concurrently.
    bool concurrency_unavailable = false;
    // How long a thread whose task ended waits for another before it leaves.
    std::chrono::milliseconds idle_keep{1000};
  };

  Io();
  explicit Io(Options options);
  ~Io();  // waits for every idle thread to leave; every started task must have been awaited
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // Runs `work` (callable returning T) concurrently; none when that cannot be done (no thread).
  template <class T, class F>
  std::optional<Task<T>> start(F&& work) {
    auto state = std::make_shared<typename Task<T>::State>();
    bool started = spawn(state, [state, work = std::forward<F>(work)]() mutable {
      state->complete(work());
    });
    if (!started) return std::nullopt;
    return Task<T>(std::move(state));
  }

  // Sleeps `duration` on the monotonic clock. Returns early (success) once `until_done` has ended,
  // with Canceled once `cancel` is cancelled.
  Status sleep(std::chrono::nanoseconds duration, CancelSignal* cancel = nullptr,
               const TaskCore* until_done = nullptr);

  // Runs `due` on the Io's one watchdog thread at `first`, then again at each time it returns,
  // until it returns none or the Watch stops. Waiting requests share that thread, which sleeps
  // until the earliest time any of them asked for. None when the Io cannot run it concurrently.
  using Clock = std::chrono::steady_clock;
  using Due = std::function<std::optional<Clock::time_point>()>;
  std::optional<Watch> watch(Clock::time_point first, Due due);

 private:
  friend class Watch;
  struct Pool;
  struct Watchdog;
  bool spawn(std::shared_ptr<TaskCore> core, std::function<void()> run);
  void unwatch(uint64_t id);
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace kelvarin::io
