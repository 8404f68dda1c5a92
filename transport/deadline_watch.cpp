// The watchdogs on the shared Io. The opening of a request and the reading of its body run on
// the calling thread, under a cancel signal of their own; the Io's one watchdog thread fires it
// when the head budget runs out, or when a tick of the body guard fails the body. A waiting
// request therefore costs no wake-up of its own, and a request ends the moment its step does.
#include "transport/client.hpp"
#include "transport/deadline.hpp"
#include "transport/decoder.hpp"
#include "transport/errors.hpp"
#include "transport/zeroing_sink.hpp"

#include <chrono>
#include <memory>
#include <new>

namespace kelvarin {
namespace errors = transport::errors;

namespace {

using Clock = io::Io::Clock;
constexpr std::chrono::nanoseconds kTick{transport::kWatchTickNs};

// The signal a watched step runs under: fired by the watchdog, and by a cancel of the caller's
// own signal (when the caller is itself a task), which this forwards while it lives.
class StepSignal {
 public:
  StepSignal() : outer_(io::currentCancel()) {
    if (outer_) outer_->setHook([this] { inner_.cancel(); });
  }
  ~StepSignal() {
    if (outer_) outer_->clearHook();
  }
  StepSignal(const StepSignal&) = delete;
  StepSignal& operator=(const StepSignal&) = delete;

  io::CancelSignal& signal() { return inner_; }
  bool callerCanceled() const { return outer_ && outer_->canceled(); }

  // Runs `step` with this signal as the thread's current one. What it throws becomes its error,
  // as for a task of the Io: a watched step ends in a value.
  template <class F>
  auto run(F&& step) -> decltype(step()) {
    io::CancelScope scope(inner_);
    try {
      return step();
    } catch (const std::bad_alloc&) {
      return errors::OutOfMemory;
    } catch (...) {
      return io::InternalError;
    }
  }

 private:
  io::CancelSignal* outer_;
  io::CancelSignal inner_;
};

class RequestBody : public transport::BodySource {
 public:
  explicit RequestBody(transport::HttpRequest& request) : request_(request) {}
  Result<size_t> readSome(std::span<char> out) override { return request_.readBody(out.data(), out.size()); }

 private:
  transport::HttpRequest& request_;
};

// The body watchdog: reads the body and fails it on the overall deadline, a stall or a rate
// below the minimum, judged every tick by the watchdog thread.
Status streamResponseBody(io::Io& io, Client::Response& response, std::string& sink, const Client::StallGuard& guard,
                          std::optional<size_t> limit, std::optional<uint64_t> deadline,
                          transport::ContentEncoding encoding, std::span<char> buffer, Client::Progress& progress) {
  RequestBody source(*response.request);
  transport::DecodingReader reader(source, encoding, buffer);
  transport::ZeroingSink writer(sink, transport::announcedLength(*response.request), limit);
  auto body = [&] { return transport::streamBody(reader, writer, limit, progress.bytes, progress.done); };

  transport::BodyWatch watch({guard.idle_ns, guard.min_bytes_per_s, guard.grace_ns, guard.window_ns}, deadline);
  // A body already received whole has nothing to wait for: no watcher.
  if (watch.unguarded() || response.request->bodyBuffered()) return body();

  StepSignal step;
  Status failure;
  std::atomic<bool> failed{false};
  auto ticks = io.watch(Clock::now() + kTick, [&]() -> std::optional<Clock::time_point> {
    if (progress.done.load(std::memory_order_acquire)) return std::nullopt;
    if (auto s = watch.tick(progress.bytes.load(std::memory_order_acquire)); !s) {
      failure = s;
      failed.store(true, std::memory_order_release);
      step.signal().cancel();
      return std::nullopt;
    }
    return Clock::now() + kTick;
  });
  if (!ticks) {
    transport::warnUnguarded();
    return body();
  }
  Status s = step.run(body);
  ticks->stop();
  if (s) return s;
  if (step.callerCanceled()) return errors::Canceled;
  if (failed.load(std::memory_order_acquire)) return failure;
  return s;
}

}  // namespace

Result<std::unique_ptr<Client::Response>> Client::openDeadlined(const FetchOptions& options,
                                                               std::span<const Header> extra_headers) {
  using Opened = Result<std::unique_ptr<Response>>;
  HeadProgress progress;
  transport::HeadWatch watch(options.head_deadline_ns.value_or(head_deadline_ns), options.deadline_ns);
  if (watch.budgetNs() == 0) return openOnce(options, extra_headers, &progress);

  StepSignal step;
  std::atomic<bool> expired{false};
  const Clock::time_point start = Clock::now();
  auto budget = io.watch(start + std::chrono::nanoseconds(watch.budgetNs()), [&]() -> std::optional<Clock::time_point> {
    if (!progress.done.load(std::memory_order_acquire)) {
      expired.store(true, std::memory_order_release);
      step.signal().cancel();
    }
    return std::nullopt;
  });
  if (!budget) {
    transport::warnUnguarded();
    auto opened = openOnce(options, extra_headers, &progress);
    if (opened) (*opened)->deadline_remaining_ns = watch.overallNs();
    return opened;
  }
  Opened opened = step.run([&] { return openOnce(options, extra_headers, &progress); });
  budget->stop();
  if (opened) {
    watch.elapse(static_cast<uint64_t>(std::chrono::nanoseconds(Clock::now() - start).count()));
    (*opened)->deadline_remaining_ns = watch.remainingNs();
    return opened;
  }
  if (step.callerCanceled()) return errors::Canceled;
  if (expired.load(std::memory_order_acquire)) {
    watch.elapse(watch.budgetNs());
    return watch.expiry();
  }
  return opened;
}

Result<size_t> Client::Response::stream(std::string& sink, const StreamOptions& options) {
  if (body_taken) return errors::BodyAlreadyTaken;
  body_taken = true;
  // An answer with no body to come (HEAD, 204, 304, a length of 0) is empty whatever encoding it names.
  std::string_view encoding_text = request->bodyDone() ? std::string_view() : request->contentEncoding();
  auto encoding = transport::contentEncodingFrom(encoding_text);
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
  Status s = streamResponseBody(client.io, *this, sink, guard, options.max_bytes, deadline_remaining_ns, *encoding, decoded,
                                progress);
  if (!s) return s.error();
  return progress.bytes.load(std::memory_order_acquire);
}

}  // namespace kelvarin
