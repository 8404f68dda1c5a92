// One HTTP/1.1 request on one connection: the request head to fill and send, the optional body,
// the response head, and the response body read in pieces. Releasing it hands the connection back
// to the pool when the whole response was read and both sides keep the connection.
#pragma once

#include "platform/error.hpp"
#include "platform/secret.hpp"
#include "transport/connection.hpp"
#include "transport/http_client.hpp"
#include "transport/zeroing_allocator.hpp"

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/span_body.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace kelvarin::transport {

class HttpRequest {
 public:
  using RequestHead = boost::beast::http::request<boost::beast::http::span_body<const char>,
                                                  boost::beast::http::basic_fields<ZeroingAllocator<char>>>;
  using ResponseHead = boost::beast::http::response_header<>;

  HttpRequest(HttpClient& client, std::unique_ptr<Connection> connection, bool reused);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // The head to fill before send(): method, target, version and fields.
  RequestHead& head() { return request_; }
  bool keepAlive() const { return keep_alive_; }
  void setKeepAlive(bool keep) { keep_alive_ = keep; }
  // Whether the connection came from the pool.
  bool reused() const { return reused_; }

  // Writes the head, then the payload (as a body of Content-Length bytes) when one is given.
  Status send(std::optional<std::string_view> payload);
  // Reads the response head; 1xx interim responses (101 too) are skipped.
  Status receiveHead();

  const ResponseHead& response() const { return parser_->get().base(); }
  unsigned status() const { return parser_->get().result_int(); }
  // The Content-Encoding of the response, empty when it has none.
  std::string_view contentEncoding() const;
  // The Content-Length the parser read and checked, when the head has one.
  std::optional<uint64_t> contentLength() const {
    auto length = parser_->content_length();
    return length ? std::optional<uint64_t>(*length) : std::nullopt;
  }

  // Reads body bytes as they arrive into out[0..size); 0 only at the end of the body.
  Result<size_t> readBody(char* out, size_t size);
  bool bodyDone() const { return direct_remaining_ ? *direct_remaining_ == 0 : parser_->is_done(); }
  // The rest of the body (of a known length) is already in the read buffer: reading it waits
  // for nothing.
  bool bodyBuffered() const;

 private:
  void resetParser();
  Secret serializedHead() const;
  bool startDirect();
  Result<size_t> readDirect(char* out, size_t size);

  HttpClient& client_;
  std::unique_ptr<Connection> connection_;
  bool reused_;
  bool keep_alive_ = true;
  bool switched_ = false;  // a 101 came: the connection never returns to the pool
  RequestHead request_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser_;
  // Body bytes still to come once they are read past the parser (a body of known length whose
  // read-ahead was used up); none while the parser reads.
  std::optional<uint64_t> direct_remaining_;
};

}  // namespace kelvarin::transport
