#include "platform/io/io.hpp"

#include <pthread.h>

#include <deque>
#include <thread>
#include <vector>

namespace kelvarin::io {
namespace {

constexpr size_t kTaskStackBytes = size_t{16} << 20;
constexpr std::chrono::microseconds kIdleSpin{200};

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

  Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable left;
  std::deque<Job> jobs;
  size_t idle = 0;
  std::atomic<size_t> queued{0};  // jobs.size(), readable without the mutex
  size_t live = 0;
  bool stopping = false;
  std::vector<pthread_t> finished;

  static void* threadMain(void* arg) {
    static_cast<Pool*>(arg)->work();
    return nullptr;
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      while (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        queued.store(jobs.size(), std::memory_order_release);
        lock.unlock();
        current_cancel = &job.core->signal();
        job.run();
        current_cancel = nullptr;
        job = {};
        lock.lock();
      }
      if (stopping) break;
      ++idle;
      // A request's body task follows its head task at once, and the next request soon after:
      // watch for work a moment before sleeping, as waking a sleeping thread costs more.
      lock.unlock();
      for (auto until = std::chrono::steady_clock::now() + kIdleSpin;
           queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::yield();
      }
      lock.lock();
      bool more = wake.wait_for(lock, options.idle_keep, [this] { return !jobs.empty() || stopping; });
      --idle;
      if (!more || (stopping && jobs.empty())) break;
    }
    finished.push_back(pthread_self());
    --live;
    left.notify_all();
  }

  void joinFinished(std::unique_lock<std::mutex>& lock) {
    std::vector<pthread_t> done;
    done.swap(finished);
    lock.unlock();
    for (pthread_t thread : done) pthread_join(thread, nullptr);
    lock.lock();
  }
};

Io::Io() : Io(Options{}) {}

Io::Io(Options options) : pool_(std::make_unique<Pool>()) { pool_->options = options; }

Io::~Io() {
  std::unique_lock lock(pool_->mutex);
  pool_->stopping = true;
  pool_->wake.notify_all();
  pool_->left.wait(lock, [this] { return pool_->live == 0; });
  pool_->joinFinished(lock);
}

void Io::setConcurrencyUnavailable(bool unavailable) {
  std::lock_guard lock(pool_->mutex);
  pool_->options.concurrency_unavailable = unavailable;
}

bool Io::spawn(std::shared_ptr<TaskCore> core, std::function<void()> run) {
  Pool& pool = *pool_;
  std::unique_lock lock(pool.mutex);
  if (pool.options.concurrency_unavailable || pool.stopping) return false;
  if (!pool.finished.empty()) pool.joinFinished(lock);
  if (pool.jobs.size() < pool.idle) {
    pool.jobs.push_back({std::move(core), std::move(run)});
    pool.queued.store(pool.jobs.size(), std::memory_order_release);
    pool.wake.notify_one();
    return true;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kTaskStackBytes);
  pool.jobs.push_back({std::move(core), std::move(run)});
  pool.queued.store(pool.jobs.size(), std::memory_order_release);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &Pool::threadMain, &pool);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    pool.jobs.pop_back();
    pool.queued.store(pool.jobs.size(), std::memory_order_release);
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
