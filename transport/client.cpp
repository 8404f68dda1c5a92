/*
 * Carries a request from its options to an owned result. fetch() calls open(), which checks the
 * options, builds the header list and repeats openDeadlined() when a pooled connection turned out
 * dead; openOnce() is a single attempt, pinned or by URL. fetch() then streams the body into a
 * temporary buffer and moves the rest out of the response. The attempts share attempt_reused_,
 * which is cleared before each one and read after it.
 */
#include "transport/client.hpp"

#include "transport/done_on_exit.hpp"
#include "transport/errors.hpp"
#include "transport/user_agent.hpp"
#include "transport/zeroing_sink.hpp"

namespace kelvarin {
namespace errors = transport::errors;

Client::Client(io::Io& io, std::string_view user_agent, std::span<const transport::DialRoute> dial_routes)
    : io(io), user_agent(user_agent.empty() ? user_agent::kDefault : user_agent), dial_routes_(dial_routes) {}

Client::~Client() = default;

Result<Client::FetchResult> Client::fetch(const FetchOptions& options) {
  auto opened = open(options);
  if (!opened) return opened.error();
  std::unique_ptr<Response> response = std::move(*opened);

  std::string sink;
  // Declared after `sink`, so its destructor runs while the string still exists.
  ZeroOnExit wipe{sink};  // also what a failed body left
  std::optional<size_t> limit = options.max_response_size ? options.max_response_size : max_response_size;
  auto streamed = response->stream(sink, {.max_bytes = limit, .stall = options.stall, .progress = nullptr});
  if (!streamed) return streamed.error();

  FetchResult result;
  // The result holds exactly the body: no spare capacity stays with the caller.
  result.body = transport::exactBody(sink);
  result.status = response->status;
  result.rate_limit = response->rate_limit;
  result.headers = std::move(response->headers);
  result.final_url = std::move(response->final_url);
  // A moved-from optional still counts as holding a value, so the fields are emptied explicitly.
  response->headers = {};
  response->final_url.reset();
  return result;
}

Result<std::unique_ptr<Client::Response>> Client::open(const FetchOptions& options) {
  if (options.payload && !options.content_type) return errors::MissingContentType;
  // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and fail the
  // test for control characters.
  for (unsigned char c : options.url) {
    if (c < 0x20 || c == 0x7F) return errors::InvalidUrl;
  }
  for (const auto& value : {options.authorization, options.accept, options.accept_encoding, options.content_type}) {
    if (value) {
      if (auto s = validateHeaderValue(*value); !s) return s.error();
    }
  }
  for (const Header& header : options.extra_headers) {
    // A colon would end the name early, and CR or LF would end the header line.
    if (header.name.empty() || header.name.find_first_of(":\r\n") != std::string_view::npos) {
      return errors::InvalidHeader;
    }
    if (auto s = validateHeaderValue(header.value); !s) return s.error();
  }

  HeaderList list;
  if (options.accept) list.entries[list.count++] = {"accept", *options.accept};
  if (!options.extra_headers.empty()) {
    // The array is fixed at 8 entries, so this check must come before the copy. With accept set,
    // seven extra headers fit and an eighth is refused.
    if (options.extra_headers.size() + list.count > kMaxHeaders) return errors::TooManyHeaders;
    for (const Header& header : options.extra_headers) list.entries[list.count++] = header;
  }

  for (size_t attempt = 1;; ++attempt) {
    attempt_reused_.store(false, std::memory_order_relaxed);
    auto response = openDeadlined(options, list.view());
    if (response) return response;
    // The attempt's task has ended (awaited or cancelled), so its flag is settled.
    if (attempt < dead_connection_attempts && isDeadConnection(response.error()) && isReplayable(options) &&
        attempt_reused_.load(std::memory_order_relaxed)) {
      continue;
    }
    return response.error();
  }
}

Result<std::unique_ptr<Client::Response>> Client::openOnce(const FetchOptions& options,
                                                          std::span<const Header> extra_headers,
                                                          HeadProgress* progress) {
  // Constructed before the response, so it covers every return, and a failed response is destroyed
  // before the end is marked.
  transport::DoneOnExit mark{progress ? &progress->done : nullptr};

  auto response = std::make_unique<Response>(*this);
  Status s = options.resolved_connection
                 ? openResolved(*response, options, *options.resolved_connection, extra_headers)
                 : openUrl(*response, options, extra_headers);
  if (!s) return s.error();
  return response;
}

// The views are borrowed from the options, not copied. Accept is absent because open() has already
// put it in the header list.
Client::Hop Client::Hop::fromOptions(const FetchOptions& options) {
  return {.url = options.url,
          .payload = options.payload,
          .content_type = options.content_type,
          .authorization = options.authorization,
          .accept_encoding = options.accept_encoding,
          .method = options.method};
}

// Reads authorization, encoding and content type from the hop and not from the options, so what a
// redirect changes there reaches the next request.
Client::HeaderSettings Client::requestHeaders(const Hop& hop) const {
  return {.authorization = hop.authorization,
          .user_agent = user_agent,
          .accept_encoding = hop.accept_encoding,
          .content_type = hop.content_type,
          .keep_alive = keep_alive};
}

Status Client::validateHeaderValue(std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return errors::InvalidHeader;
  return {};
}

// A dead connection does not tell whether the server already acted on the request, so only methods
// meant to have no effect are repeated, and none that carries a payload.
bool Client::isReplayable(const FetchOptions& options) {
  if (options.payload) return false;
  return options.method == Method::GET || options.method == Method::HEAD || options.method == Method::OPTIONS;
}

bool Client::isDeadConnection(const Error& error) { return errors::isDeadConnection(error); }

}  // namespace kelvarin
