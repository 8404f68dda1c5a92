#include "src/jobs/core.hpp"

#include "src/jobs/operations.hpp"

#include <pthread.h>
#include <sched.h>

#include <new>
#include <string>
#include <string_view>
#include <variant>

namespace kelvarin {
namespace {

// 0 not created, 1 being created, 2 ready.
std::atomic<uint8_t> g_shared_state{0};
io::Io* g_shared_io = nullptr;

// A job whose arguments `fill` copies in, or none when memory runs out on the way (the copies
// made so far are zeroed as the job goes).
template <class Fill>
Core::Job* newJob(Core* core, Core::Op op, int64_t id, int64_t limit, Fill fill) {
  auto* job = new (std::nothrow) Core::Job;
  if (!job) return nullptr;
  job->core = core;
  job->id = id;
  job->op = op;
  job->limit = limit;
  try {
    fill(*job);
  } catch (const std::bad_alloc&) {
    delete job;
    return nullptr;
  }
  return job;
}

constexpr std::string_view kMalformedCode = "InvalidResponse";
constexpr std::string_view kMalformedMessage = "server returned malformed JSON";

void readIfRecord(Core::Item& item) {
  auto* record = std::get_if<outcome::Record>(&item.outcome);
  if (record == nullptr) return;
  auto read = readRecord(record->json);
  std::string().swap(record->json);  // the tree holds its own copy of every text
  if (!read) {
    item.outcome = outcome::RequestFailed{Failure{std::string(kMalformedCode), std::string(kMalformedMessage)}};
    return;
  }
  item.record = std::move(*read);
}

}  // namespace

io::Io& Core::sharedIo() {
  if (g_shared_state.load(std::memory_order_acquire) == 2) return *g_shared_io;
  uint8_t expected = 0;
  if (g_shared_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
    try {
      g_shared_io = new io::Io();  // lives until the process ends, across reloads of the classes
    } catch (...) {
      g_shared_state.store(0, std::memory_order_release);  // let a later caller try again
      throw;
    }
    g_shared_state.store(2, std::memory_order_release);
    return *g_shared_io;
  }
  while (g_shared_state.load(std::memory_order_acquire) != 2) {
    if (g_shared_state.load(std::memory_order_acquire) == 0) return sharedIo();  // the creator failed
    sched_yield();
  }
  return *g_shared_io;
}

Result<Core*> Core::create() {
  try {
    return new Core(sharedIo());
  } catch (const std::bad_alloc&) {
    return core_errors::OutOfMemory;
  } catch (...) {
    return core_errors::InternalError;
  }
}

Status Core::spawn(Core* core, Op op, int64_t id, std::string_view a, std::string_view b, std::string_view c,
                   int64_t limit) {
  return spawn4(core, op, id, a, b, c, {}, limit);
}

Status Core::spawn4(Core* core, Op op, int64_t id, std::string_view a, std::string_view b, std::string_view c,
                    std::string_view d, int64_t limit) {
  Job* job = newJob(core, op, id, limit, [&](Job& j) {
    j.a.append(a);
    j.b.append(b);
    j.c.append(c);
    j.d.append(d);
  });
  if (!job) return core_errors::OutOfMemory;
  return start(job, &threadMain<&operations::run>);
}

Status Core::spawnWrite(Core* core, Op op, int64_t id, std::string_view collection, std::string_view rkey,
                        std::string_view swap_commit, std::string_view swap_record, std::string_view record_json) {
  Job* job = newJob(core, op, id, kWriteJobLimit, [&](Job& j) {
    j.a.append(collection);
    j.b.append(rkey);
    j.e.append(swap_commit);
    j.f.append(swap_record);
    j.record.append(record_json);
  });
  if (!job) return core_errors::OutOfMemory;
  return start(job, &threadMain<&operations::run>);
}

Status Core::spawnUpload(Core* core, int64_t id, std::string_view blob, std::string_view mime) {
  Job* job = newJob(core, Op::upload_blob, id, kWriteJobLimit, [&](Job& j) {
    j.blob.append(blob);
    j.mime.append(mime);
  });
  if (!job) return core_errors::OutOfMemory;
  return start(job, &threadMain<&operations::run>);
}

Status Core::start(Job* job, void* (*thread_main)(void*)) {
  Core* core = job->core;
  core->retain();
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    if (pthread_attr_setstacksize(&attr, kJobStackSize) == 0 &&
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0)
      started = pthread_create(&thread, &attr, thread_main, job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started) return {};
  core->release();
  delete job;
  return core_errors::ThreadStartFailed;
}

void Core::run(Job* job, Operation operation) noexcept {
  Core* core = job->core;
  // Any exception but running out of memory becomes the operation's failure, which is posted
  // like every other Outcome.
  auto outcome = [&]() -> Outcome {
    try {
      return operation(core->engine_, *job);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      return operations::unexpectedFailure(operations::kindOf(job->op));
    }
  };
  try {
    core->post(Item{job->id, outcome(), operations::kindOf(job->op)});
  } catch (...) {
    // Out of memory: an operation that runs out of memory posts nothing.
  }
  delete job;
  core->release();
}

void Core::post(Item item) {
  readIfRecord(item);  // outside the lock: it is the costly part
  std::lock_guard lock(mutex_);
  if (closed_) return;  // the item's Outcome is released here
  try {
    items_.push_back(std::move(item));
  } catch (const std::bad_alloc&) {
  }
}

void Core::drain(std::vector<Item>& out) {
  std::vector<Item> empty;
  std::lock_guard lock(mutex_);
  out.swap(items_);
  items_.swap(empty);  // the Core keeps an empty list without capacity
}

void Core::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  items_.clear();  // releases every pending Outcome and keeps the list's storage
}

void Core::retain() { refs_.fetch_add(1, std::memory_order_relaxed); }

void Core::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete this;  // the items left, then the Engine; no other holder is left to take the mutex
}

}  // namespace kelvarin
