#include "transport/http_request.hpp"

#include "transport/errors.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>

namespace kelvarin::transport {
namespace {

namespace http = boost::beast::http;

// Room for the heads of real servers (long authenticate or cookie lines) without unbounded growth.
constexpr uint32_t kResponseHeadLimit = 65536;

}  // namespace

HttpRequest::HttpRequest(HttpClient& client, std::unique_ptr<Connection> connection, bool reused)
    : client_(client), connection_(std::move(connection)), reused_(reused) {
  request_.version(11);
  resetParser();
}

void HttpRequest::resetParser() {
  parser_.emplace();
  parser_->header_limit(kResponseHeadLimit);
  parser_->body_limit(boost::none);  // the size limit is counted in decoded bytes, above this
}

HttpRequest::~HttpRequest() {
  if (connection_ && keep_alive_ && !switched_ && parser_->is_header_done() && bodyDone() &&
      parser_->get().keep_alive()) {
    client_.putIdle(std::move(connection_));
  }
}

// The head as it goes on the wire. The serializer of the HTTP library costs several times the
// request's own work for a head this small; the head carries credentials, so it is a Secret.
Secret HttpRequest::serializedHead() const {
  auto text = [](boost::beast::string_view v) { return std::string_view(v.data(), v.size()); };
  size_t size = request_.method_string().size() + request_.target().size() + 14;
  for (const auto& field : request_) size += field.name_string().size() + field.value().size() + 4;
  Secret wire;
  wire.reserve(size);
  wire.append(text(request_.method_string()));
  wire.append(' ');
  wire.append(text(request_.target()));
  wire.append(" HTTP/1.1\r\n");
  for (const auto& field : request_) {
    wire.append(text(field.name_string()));
    wire.append(": ");
    wire.append(text(field.value()));
    wire.append("\r\n");
  }
  wire.append("\r\n");
  return wire;
}

Status HttpRequest::send(std::optional<std::string_view> payload) {
  if (payload) request_.content_length(payload->size());
  const Secret wire = serializedHead();
  const std::array<boost::asio::const_buffer, 2> buffers = {
      boost::asio::const_buffer(wire.data(), wire.size()),
      boost::asio::const_buffer(payload ? payload->data() : nullptr, payload ? payload->size() : 0)};
  boost::system::error_code ec = client_.run(
      [&](auto finish) {
        connection_->withStream([&](auto& stream) {
          boost::asio::async_write(stream, buffers, [finish](const boost::system::error_code& e, size_t) { finish(e); });
        });
      },
      [&] { connection_->socket().cancel(); });
  if (ec) return errors::fromSystem(ec, true);
  return {};
}

Status HttpRequest::receiveHead() {
  const bool head_only = request_.method() == http::verb::head;
  for (;;) {
    if (head_only) parser_->skip(true);
    boost::system::error_code ec = client_.run(
        [&](auto finish) {
          connection_->withStream([&](auto& stream) {
            http::async_read_header(stream, connection_->buffer(), *parser_,
                                    [finish](const boost::system::error_code& e, size_t) { finish(e); });
          });
        },
        [&] { connection_->socket().cancel(); });
    if (ec) return errors::fromSystem(ec);
    unsigned code = parser_->get().result_int();
    if (code < 100 || code >= 200) return {};
    // A switch of protocols nobody asked for: the answer is still to come, and whatever the
    // connection speaks afterwards, it is no longer one to reuse.
    if (code == 101) switched_ = true;
    resetParser();
  }
}

std::string_view HttpRequest::contentEncoding() const {
  auto it = parser_->get().find(http::field::content_encoding);
  if (it == parser_->get().end()) return {};
  return {it->value().data(), it->value().size()};
}

bool HttpRequest::bodyBuffered() const {
  if (bodyDone()) return true;
  if (direct_remaining_) return false;
  auto remaining = parser_->content_length_remaining();
  return remaining && *remaining <= connection_->buffer().size();
}

// A body of known length whose bytes in the read buffer were all handed out is read from the
// connection straight into the caller's memory: through the parser each byte would be copied
// once more.
bool HttpRequest::startDirect() {
  if (direct_remaining_) return true;
  if (!parser_->is_header_done() || parser_->is_done() || parser_->chunked()) return false;
  auto remaining = parser_->content_length_remaining();
  if (!remaining || connection_->buffer().size() != 0) return false;
  direct_remaining_ = *remaining;
  return true;
}

Result<size_t> HttpRequest::readDirect(char* out, size_t size) {
  while (*direct_remaining_ > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size, *direct_remaining_));
    size_t got = 0;
    boost::system::error_code ec = client_.run(
        [&](auto finish) {
          connection_->withStream([&](auto& stream) {
            stream.async_read_some(boost::asio::buffer(out, want),
                                   [&got, finish](const boost::system::error_code& e, size_t n) {
                                     got = n;
                                     finish(e);
                                   });
          });
        },
        [&] { connection_->socket().cancel(); });
    *direct_remaining_ -= got;
    if (got > 0) return got;
    // The parser reports a body cut short by the peer's close the same way.
    if (ec == boost::asio::error::eof) ec = http::error::partial_message;
    if (ec) return errors::fromSystem(ec);
  }
  return size_t{0};
}

Result<size_t> HttpRequest::readBody(char* out, size_t size) {
  if (size == 0) return size_t{0};
  if (startDirect()) return readDirect(out, size);
  while (!parser_->is_done()) {
    auto& body = parser_->get().body();
    body.data = out;
    body.size = size;
    boost::system::error_code ec = client_.run(
        [&](auto finish) {
          connection_->withStream([&](auto& stream) {
            http::async_read_some(stream, connection_->buffer(), *parser_,
                                  [finish](const boost::system::error_code& e, size_t) { finish(e); });
          });
        },
        [&] { connection_->socket().cancel(); });
    if (ec == http::error::need_buffer) ec = {};
    size_t got = size - body.size;
    if (ec) return errors::fromSystem(ec);
    if (got > 0) return got;
    if (startDirect()) return readDirect(out, size);
  }
  return size_t{0};
}

}  // namespace kelvarin::transport
