// The watchdogs on the shared Io: the opening of a request and the reading of its body each run
// as a task that the calling thread watches in 10 ms ticks (waking at once when the task ends).
#include "transport/client.hpp"
#include "transport/deadline.hpp"
#include "transport/decoder.hpp"
#include "transport/errors.hpp"
#include "transport/zeroing_sink.hpp"

#include <chrono>
#include <memory>
#include <new>
#include <thread>

namespace kelvarin {
namespace errors = transport::errors;

namespace {

constexpr std::chrono::nanoseconds kTick{transport::kWatchTickNs};
constexpr std::chrono::microseconds kSpin{200};

// Most loopback and pooled steps end within microseconds: poll for that long before sleeping,
// since waking a sleeping thread costs more than the step itself. The task's own end is polled,
// not the progress flag it sets just before, so that the await after it never blocks.
bool spinUntil(const io::TaskCore& task) {
  auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    if (task.done()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

class RequestBody : public transport::BodySource {
 public:
  explicit RequestBody(transport::HttpRequest& request) : request_(request) {}
  Result<size_t> readSome(std::span<char> out) override { return request_.readBody(out.data(), out.size()); }

 private:
  transport::HttpRequest& request_;
};

// The body watchdog: runs the body task and fails it on the overall deadline, a stall or a rate
// below the minimum.
Status streamResponseBody(io::Io& io, Client::Response& response, std::string& sink, const Client::StallGuard& guard,
                          std::optional<size_t> limit, std::optional<uint64_t> deadline,
                          transport::ContentEncoding encoding, std::span<char> buffer, Client::Progress& progress) {
  RequestBody source(*response.request);
  transport::DecodingReader reader(source, encoding, buffer);
  transport::ZeroingSink writer(sink, transport::announcedLength(*response.request), limit);
  auto body = [&] { return transport::streamBody(reader, writer, limit, progress.bytes, progress.done); };

  transport::BodyWatch watch({guard.idle_ns, guard.min_bytes_per_s, guard.grace_ns, guard.window_ns}, deadline);
  // A body already received whole has nothing to wait for: no task, no watcher.
  if (watch.unguarded() || response.request->bodyBuffered()) return body();
  auto task = io.start<Status>(body);
  if (!task) {
    transport::warnUnguarded();
    return body();
  }
  io::CancelSignal* cancel = io::currentCancel();
  spinUntil(task->core());
  for (;;) {
    if (progress.done.load(std::memory_order_acquire) || task->done()) return task->await();
    if (!io.sleep(kTick, cancel, &task->core())) {
      task->cancel();
      return errors::Canceled;
    }
    if (task->done()) continue;  // woke because the body ended: no tick has passed
    if (auto s = watch.tick(progress.bytes.load(std::memory_order_acquire)); !s) {
      task->cancel();
      return s;
    }
  }
}

}  // namespace

Result<std::unique_ptr<Client::Response>> Client::openDeadlined(const FetchOptions& options,
                                                               std::span<const Header> extra_headers) {
  using Opened = Result<std::unique_ptr<Response>>;
  HeadProgress progress;
  transport::HeadWatch watch(options.head_deadline_ns.value_or(head_deadline_ns), options.deadline_ns);
  if (watch.budgetNs() == 0) return openOnce(options, extra_headers, &progress);

  auto task = io.start<Opened>([this, &options, extra_headers, &progress] {
    return openOnce(options, extra_headers, &progress);
  });
  if (!task) {
    transport::warnUnguarded();
    auto opened = openOnce(options, extra_headers, &progress);
    if (opened) (*opened)->deadline_remaining_ns = watch.overallNs();
    return opened;
  }
  io::CancelSignal* cancel = io::currentCancel();
  spinUntil(task->core());
  for (;;) {
    if (progress.done.load(std::memory_order_acquire) || task->done()) {
      Opened opened = task->await();
      if (opened) (*opened)->deadline_remaining_ns = watch.remainingNs();
      return opened;
    }
    if (watch.expired()) {
      task->cancel();  // a response it made in the meantime goes with the discarded result
      return watch.expiry();
    }
    if (!io.sleep(kTick, cancel, &task->core())) {
      task->cancel();
      return errors::Canceled;
    }
    if (task->done()) continue;  // woke because the opening ended: no tick has passed
    watch.tick();
  }
}

Result<size_t> Client::Response::stream(std::string& sink, const StreamOptions& options) {
  if (body_taken) return errors::BodyAlreadyTaken;
  body_taken = true;
  // An answer with no body to come (HEAD, 204, 304, a length of 0) is empty whatever encoding it names.
  std::string_view encoding_text = request->bodyDone() ? std::string_view() : request->contentEncoding();
  auto encoding = transport::contentEncodingFrom(encoding_text.empty() ? std::nullopt
                                                                       : std::optional<std::string_view>(encoding_text));
  if (!encoding) return encoding.error();
  const size_t buffer_len = transport::decompressBufferLen(*encoding);
  std::unique_ptr<char[]> buffer;
  if (buffer_len != 0) {
    buffer.reset(new (std::nothrow) char[buffer_len]);
    if (!buffer) return errors::OutOfMemory;
  }
  std::span<char> decoded(buffer.get(), buffer_len);
  ZeroOnExit wipe{decoded};  // holds decoded body bytes
  Progress local;
  Progress& progress = options.progress ? *options.progress : local;
  const StallGuard guard = options.stall.value_or(client.stall);
  Status s = streamResponseBody(client.io, *this, sink, guard, options.max_bytes, deadline_remaining_ns, *encoding,
                                std::span<char>(buffer.get(), buffer_len), progress);
  if (!s) return s.error();
  return progress.bytes.load(std::memory_order_acquire);
}

}  // namespace kelvarin
