#include "platform/io/io.hpp"

#include <pthread.h>

#include <deque>
#include <new>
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
  std::atomic<size_t> queued{0};    // jobs.size(), readable without the mutex
  std::atomic<size_t> spinning{0};  // free threads still polling `queued` before they sleep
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

      // A request's body task follows its head task at once, and the next request soon after:
      // watch for work a moment before sleeping, as waking a sleeping thread costs more.
      spinning.fetch_add(1, std::memory_order_acq_rel);
      for (auto until = std::chrono::steady_clock::now() + kIdleSpin;
           queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::yield();
      }
      spinning.fetch_sub(1, std::memory_order_acq_rel);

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
      queued.store(jobs.size(), std::memory_order_release);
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
  if (pool.idle > 0) {
    --pool.idle;
    pool.jobs.push_back({std::move(core), std::move(run)});
    pool.queued.store(pool.jobs.size(), std::memory_order_release);
    // Each polling thread takes at most one job, seeing it without a wake-up (it takes the mutex
    // before it would sleep); a job beyond those needs a sleeping thread woken.
    if (pool.jobs.size() > pool.spinning.load(std::memory_order_acquire)) pool.wake.notify_one();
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
