#include "platform/io/io.hpp"

#include <pthread.h>

#include <deque>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kelvarin::io {
namespace {

constexpr size_t kTaskStackBytes = size_t{16} << 20;

thread_local CancelSignal* current_cancel = nullptr;

}  // namespace

void CancelSignal::cancel() {
  std::lock_guard lock(mutex_);
  if (canceled_.exchange(true, std::memory_order_acq_rel)) return;
  if (hook_) hook_();
}

void CancelSignal::setHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
  if (canceled_.load(std::memory_order_acquire) && hook_) hook_();
}

void CancelSignal::clearHook() {
  std::lock_guard lock(mutex_);
  hook_ = nullptr;
}

CancelSignal* currentCancel() { return current_cancel; }

CancelScope::CancelScope(CancelSignal& signal) : previous_(std::exchange(current_cancel, &signal)) {}

CancelScope::~CancelScope() { current_cancel = previous_; }

void TaskCore::finish() {
  {
    std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void TaskCore::waitDone() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return done(); });
}

// Threads are reused while they wait idle; each leaves after idle_keep without work and is joined
// by the next start() or by ~Io, so that no thread outlives the Io.
struct Io::Pool {
  struct Job {
    std::shared_ptr<TaskCore> core;
    std::function<void()> run;
  };
  struct Start {
    Pool* pool;
    Job job;
  };

  Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable left;
  std::deque<Job> jobs;
  // Threads free for a new task, less the jobs already queued for them. A thread counts itself
  // free before its task is marked done, so a start() right after an await finds it.
  size_t idle = 0;
  size_t live = 0;
  bool stopping = false;
  std::vector<pthread_t> finished;

  static void* threadMain(void* arg) {
    auto* start = static_cast<Start*>(arg);
    Pool& pool = *start->pool;
    Job job = std::move(start->job);
    delete start;
    pool.work(std::move(job));
    return nullptr;
  }

  void work(Job job) {
    for (;;) {
      current_cancel = &job.core->signal();
      // Nothing may leave the thread: the task's owner gets an error instead of a result.
      try {
        job.run();
      } catch (const std::bad_alloc&) {
        job.core->thrown_ = OutOfMemory;
      } catch (...) {
        job.core->thrown_ = InternalError;
      }
      current_cancel = nullptr;
      std::shared_ptr<TaskCore> core = std::move(job.core);
      job = {};
      {
        std::lock_guard lock(mutex);
        ++idle;
      }
      core->finish();
      core.reset();

      std::unique_lock lock(mutex);
      wake.wait_for(lock, options.idle_keep, [this] { return !jobs.empty() || stopping; });
      if (jobs.empty()) {
        --idle;
        finished.push_back(pthread_self());
        --live;
        left.notify_all();
        return;
      }
      job = std::move(jobs.front());  // its start() already took this thread off `idle`
      jobs.pop_front();
    }
  }

  void joinFinished(std::unique_lock<std::mutex>& lock) {
    std::vector<pthread_t> done;
    done.swap(finished);
    lock.unlock();
    for (pthread_t thread : done) pthread_join(thread, nullptr);
    lock.lock();
  }
};

// One thread runs every watch when its time comes and sleeps until the earliest one otherwise;
// it leaves after idle_keep without watches and is joined by the next watch() or by ~Io.
struct Io::Watchdog {
  using Queue = std::multimap<Clock::time_point, uint64_t>;
  struct Entry {
    Due due;
    Queue::iterator at;
    bool stopping = false;  // stopped while its callback ran: not queued again
  };

  std::chrono::milliseconds idle_keep{};
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ran;  // a callback ended
  Queue queue;
  std::unordered_map<uint64_t, Entry> entries;
  uint64_t next_id = 1;
  uint64_t running = 0;  // the watch whose callback runs now, 0 for none
  // When the thread will look at the queue again; a watch due before then wakes it.
  Clock::time_point looks_at = Clock::time_point::max();
  bool live = false;
  bool stopping = false;
  std::thread thread;

  void loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (queue.empty()) {
        looks_at = Clock::now() + idle_keep;
        if (!wake.wait_until(lock, looks_at, [this] { return stopping || !queue.empty(); })) break;
        continue;
      }
      auto first = queue.begin();
      if (first->first > Clock::now()) {
        looks_at = first->first;
        wake.wait_until(lock, looks_at);
        continue;
      }
      looks_at = Clock::time_point::min();  // awake: the queue is read again before any sleep
      const uint64_t id = first->second;
      queue.erase(first);
      Due& due = entries.at(id).due;  // stays: unwatch waits while it runs
      running = id;
      lock.unlock();
      std::optional<Clock::time_point> next;
      try {
        next = due();
      } catch (...) {
        // Nothing may end this thread: a watch that throws has simply run for the last time.
      }
      lock.lock();
      running = 0;
      auto entry = entries.find(id);
      bool queued = false;
      if (next && !entry->second.stopping) {
        try {
          entry->second.at = queue.emplace(*next, id);
          queued = true;
        } catch (const std::bad_alloc&) {
        }
      }
      if (!queued) entries.erase(entry);
      ran.notify_all();
    }
    live = false;
  }
};

Io::Io() : Io(Options{}) {}

Io::Io(Options options) : pool_(std::make_unique<Pool>()), watchdog_(std::make_unique<Watchdog>()) {
  pool_->options = options;
  watchdog_->idle_keep = options.idle_keep;
}

Io::~Io() {
  {
    std::lock_guard lock(watchdog_->mutex);
    watchdog_->stopping = true;
    watchdog_->wake.notify_all();
  }
  if (watchdog_->thread.joinable()) watchdog_->thread.join();
  std::unique_lock lock(pool_->mutex);
  pool_->stopping = true;
  pool_->wake.notify_all();
  pool_->left.wait(lock, [this] { return pool_->live == 0; });
  pool_->joinFinished(lock);
}

std::optional<Watch> Io::watch(Clock::time_point first, Due due) {
  {
    std::lock_guard lock(pool_->mutex);
    if (pool_->options.concurrency_unavailable || pool_->stopping) return std::nullopt;
  }
  Watchdog& dog = *watchdog_;
  std::lock_guard lock(dog.mutex);
  if (dog.stopping) return std::nullopt;
  if (!dog.live) {
    // The last thread left (it no longer needs the mutex): join it before starting another.
    if (dog.thread.joinable()) dog.thread.join();
    try {
      dog.thread = std::thread([&dog] { dog.loop(); });
    } catch (const std::system_error&) {
      return std::nullopt;
    }
    dog.live = true;
    dog.looks_at = Clock::time_point::min();
  }
  const uint64_t id = dog.next_id++;
  auto entry = dog.entries.emplace(id, Watchdog::Entry{std::move(due), {}}).first;
  try {
    entry->second.at = dog.queue.emplace(first, id);
  } catch (...) {
    dog.entries.erase(entry);
    throw;
  }
  if (first < dog.looks_at) dog.wake.notify_one();
  return Watch(this, id);
}

void Io::unwatch(uint64_t id) {
  Watchdog& dog = *watchdog_;
  std::unique_lock lock(dog.mutex);
  auto entry = dog.entries.find(id);
  if (entry == dog.entries.end()) return;  // its callback had ended it
  if (dog.running == id) {
    // Once the callback returns the loop drops the entry, even when it asked to run again.
    entry->second.stopping = true;
    dog.ran.wait(lock, [&] { return dog.running != id; });
    return;
  }
  dog.queue.erase(entry->second.at);
  dog.entries.erase(entry);
}

void Watch::stop() {
  if (Io* io = std::exchange(io_, nullptr)) io->unwatch(id_);
}

bool Io::spawn(std::shared_ptr<TaskCore> core, std::function<void()> run) {
  Pool& pool = *pool_;
  std::unique_lock lock(pool.mutex);
  if (pool.options.concurrency_unavailable || pool.stopping) return false;
  if (!pool.finished.empty()) pool.joinFinished(lock);
  if (pool.idle > 0) {
    --pool.idle;
    pool.jobs.push_back({std::move(core), std::move(run)});
    pool.wake.notify_one();
    return true;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kTaskStackBytes);
  auto* start = new (std::nothrow) Pool::Start{&pool, {std::move(core), std::move(run)}};
  pthread_t thread;
  int rc = start ? pthread_create(&thread, &attr, &Pool::threadMain, start) : -1;
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return false;
  }
  ++pool.live;
  return true;
}

Status Io::sleep(std::chrono::nanoseconds duration, CancelSignal* cancel, const TaskCore* until_done) {
  // A sleep that watches a task waits on that task's own condition, so the task's end wakes it.
  TaskCore local;
  const TaskCore& core = until_done ? *until_done : local;
  auto deadline = std::chrono::steady_clock::now() + duration;
  if (cancel) {
    cancel->setHook([&core] {
      std::lock_guard lock(core.mutex_);
      core.cv_.notify_all();
    });
  }
  bool canceled = false;
  {
    std::unique_lock lock(core.mutex_);
    core.cv_.wait_until(lock, deadline, [&] {
      canceled = cancel && cancel->canceled();
      return canceled || (until_done && core.done());
    });
  }
  if (cancel) cancel->clearHook();
  if (canceled) return Canceled;
  return {};
}

}  // namespace kelvarin::io
