// The per-node owner of the node's Engine and of its finished results. Every network operation
// becomes a Job that runs on a detached thread of its own (16 MiB stack) and posts one Item; the
// node drains the items on the main thread. Reference-counted because jobs may outlive the node:
// the node holds one reference, every running job one more, and the last one frees everything.
#pragma once

#include "platform/error.hpp"
#include "platform/io/io.hpp"
#include "platform/secret.hpp"
#include "src/engine/engine.hpp"
#include "src/engine/outcome.hpp"
#include "src/jobs/read_record.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvarin {

namespace core_errors {
inline constexpr Error OutOfMemory{"OutOfMemory"};
inline constexpr Error ThreadStartFailed{"ThreadStartFailed"};
inline constexpr Error InternalError{"InternalError"};
}  // namespace core_errors

class Core {
 public:
  enum class Kind : uint8_t { auth = 0, record = 1, logout = 2 };
  enum class Op : uint8_t {
    login = 0, restore = 1, logout = 2, get_record = 3, list_records = 4, oauth_begin = 5,
    oauth_complete = 6, create_record = 7, put_record = 8, delete_record = 9, upload_blob = 10,
  };

  struct Item {
    Item() = default;
    Item(int64_t request_id, Outcome result, Kind result_kind)
        : id(request_id), outcome(std::move(result)), kind(result_kind) {}

    int64_t id = 0;  // 0 for sign-in, restore, sign-out and OAuth
    Outcome outcome;
    Kind kind = Kind::auth;
    // A record's answer as `post` read it, on the job thread: the main thread only converts it.
    // The text in `outcome` is gone by then.
    ReadRecord record;
  };

  // Every argument a job carries is zeroed before its memory is released.
  struct Job {
    Core* core = nullptr;  // one counted reference
    int64_t id = 0;
    Secret a, b, c, d, e, f, record, blob, mime;
    int64_t limit = 0;
    Op op = Op::login;
  };

  static Result<Core*> create();
  // The process-wide I/O context, made by the first caller and never released.
  static io::Io& sharedIo();

  static Status spawn(Core* core, Op op, int64_t id, std::string_view a, std::string_view b,
                      std::string_view c, int64_t limit);
  static Status spawn4(Core* core, Op op, int64_t id, std::string_view a, std::string_view b,
                       std::string_view c, std::string_view d, int64_t limit);
  static Status spawnWrite(Core* core, Op op, int64_t id, std::string_view collection, std::string_view rkey,
                           std::string_view swap_commit, std::string_view swap_record,
                           std::string_view record_json);
  static Status spawnUpload(Core* core, int64_t id, std::string_view blob, std::string_view mime);

  // Appends a finished result; a closed Core, or a list that cannot grow, releases it instead.
  // A record's text is parsed first, on the calling thread; text that is no well-formed JSON
  // within the nesting guard becomes the request's "InvalidResponse" failure. Running out of
  // memory there is std::bad_alloc, and nothing is posted.
  void post(Item item);
  // Hands every posted item to `out` (passed empty), oldest first.
  void drain(std::vector<Item>& out);
  // No result is kept or accepted from now on.
  void close();
  void retain();
  void release();

  Engine& engine() { return engine_; }
  size_t references() const { return refs_.load(std::memory_order_acquire); }

 private:
  friend struct CoreSeam;  // tests only: a job that runs an operation of the test's own
  using Operation = Outcome (*)(Engine& engine, const Job& job);

  explicit Core(io::Io& io) : engine_(io) {}
  ~Core() = default;
  static Status start(Job* job, void* (*thread_main)(void*));
  template <Operation kOperation>
  static void* threadMain(void* job) noexcept {
    run(static_cast<Job*>(job), kOperation);
    return nullptr;
  }
  // The thread's whole life: nothing it runs may end it with an exception.
  static void run(Job* job, Operation operation) noexcept;

  std::vector<Item> items_;
  std::atomic<size_t> refs_{1};
  Engine engine_;
  std::mutex mutex_;  // guards items_ and closed_; never held while an operation runs
  bool closed_ = false;
};

// Limit carried by record-write and upload jobs, which never read it.
inline constexpr int64_t kWriteJobLimit = 50;
inline constexpr size_t kJobStackSize = 16 * 1024 * 1024;

}  // namespace kelvarin
