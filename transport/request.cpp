// One hop's platform request: scheme and TLS set-up, connection (pooled, direct or pinned), the
// request head, sending and receiving the head.
#include "platform/base64.hpp"

#include "platform/ascii.hpp"
#include "transport/client.hpp"
#include "transport/errors.hpp"

#include <boost/url/parse.hpp>

#include <ctime>

namespace kelvarin {
namespace errors = transport::errors;
namespace http = boost::beast::http;

namespace {

// What the body reader decodes, offered when the caller names no Accept-Encoding.
constexpr std::string_view kDefaultAcceptEncoding = "gzip, deflate, zstd";
// Longest host name a URL may carry (the buffer it is read into).
constexpr size_t kHostNameBuffer = 254;

void setMethod(transport::HttpRequest::RequestHead& head, Client::Method method) {
  switch (method) {
    case Client::Method::GET: head.method(http::verb::get); break;
    case Client::Method::HEAD: head.method(http::verb::head); break;
    case Client::Method::POST: head.method(http::verb::post); break;
    case Client::Method::PUT: head.method(http::verb::put); break;
    case Client::Method::DELETE: head.method(http::verb::delete_); break;
    case Client::Method::CONNECT: head.method(http::verb::connect); break;
    case Client::Method::OPTIONS: head.method(http::verb::options); break;
    case Client::Method::TRACE: head.method(http::verb::trace); break;
    case Client::Method::PATCH: head.method(http::verb::patch); break;
    case Client::Method::QUERY: head.method_string("QUERY"); break;
  }
}

// The host as the URL names it, without the brackets of an IPv6 literal.
std::string_view hostOf(boost::urls::url_view uri) {
  std::string_view host = uri.encoded_host();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

Result<uint16_t> portOf(boost::urls::url_view uri, bool tls) {
  if (!uri.has_port()) return Client::defaultPort(tls);
  if (uri.port().empty() || uri.port_number() == 0) return errors::InvalidPort;
  return uri.port_number();
}

}  // namespace

std::optional<bool> Client::schemeIsTls(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return false;
  if (scheme == "https" || scheme == "wss") return true;
  return std::nullopt;
}

Status Client::prepareTls() {
  const std::time_t now = std::time(nullptr);
  auto store = http_client.caStore();
  if (!store) return store.error();
  if (!http_client.hasValidationTime()) {
    if (auto* cancel = io::currentCancel(); cancel && cancel->canceled()) return errors::Canceled;
    auto roots = trust::SystemRoots::current();
    if (!roots) return roots.error();
    (*roots)->addTo(*store);
    spki_digests_.share(std::move(*roots));
    ++trust_counters_.ca_loads;
  }
  trust_counters_.distrusted += trust::distrust(*store, distrust_list, &spki_digests_);
  http_client.setValidationTime(now);
  ++trust_counters_.tls_setups;
  return {};
}

Result<std::unique_ptr<transport::HttpRequest>> Client::createRequest(Method method, boost::urls::url_view uri,
                                                                      const HeaderSettings& headers,
                                                                      std::span<const Header> extra_headers,
                                                                      const ConnectTarget* resolved) {
  auto tls = schemeIsTls(uri.scheme());
  if (!tls) return errors::UnsupportedUriScheme;

  transport::PoolKey key;
  std::string_view dial_host;
  if (resolved) {
    key = {ascii::toLower(resolved->presented_host), resolved->port, resolved->tls};
    dial_host = resolved->host;
  } else {
    auto port = portOf(uri, *tls);
    if (!port) return port.error();
    dial_host = hostOf(uri);
    if (dial_host.empty()) return errors::InvalidUrl;
    key = {ascii::toLower(dial_host), *port, *tls};
  }
  if (key.host.size() > 2 && key.host.front() == '[' && key.host.back() == ']') {
    key.host = key.host.substr(1, key.host.size() - 2);
  }

  std::unique_ptr<transport::Connection> connection;
  bool reused = false;
  {
    io::CancelableLock lock(tls_connect_lock);
    if (key.tls) {
      if (auto s = lock.lock(); !s) return errors::Canceled;
      if (auto s = prepareTls(); !s) return s.error();
    }
    connection = http_client.takeIdle(key);
    reused = connection != nullptr;
    if (!connection) {
      auto made = http_client.connect(dial_host, key);
      if (!made) return made.error();
      connection = std::move(*made);
    }
  }

  auto request = std::make_unique<transport::HttpRequest>(http_client, std::move(connection), reused);
  auto& head = request->head();
  setMethod(head, method);
  std::string_view target = uri.encoded_target();
  head.target(target.empty() ? std::string_view("/") : target);
  head.set(http::field::host, uri.encoded_host_and_port());
  if (headers.authorization) {
    head.set(http::field::authorization, *headers.authorization);
  } else if (uri.has_userinfo()) {
    Secret credentials(uri.user());
    credentials.append(':');
    credentials.append(uri.password());
    std::string encoded = base64::encode(credentials.view());
    Secret value("Basic ");
    value.append(encoded);
    secureZero(encoded.data(), encoded.size());
    head.set(http::field::authorization, value.view());
  }
  head.set(http::field::user_agent, headers.user_agent);
  head.set(http::field::connection, headers.keep_alive ? "keep-alive" : "close");
  head.set(http::field::accept_encoding, headers.accept_encoding ? *headers.accept_encoding : kDefaultAcceptEncoding);
  if (headers.content_type) head.set(http::field::content_type, *headers.content_type);
  for (const Header& header : extra_headers) head.insert(header.name, header.value);
  request->setKeepAlive(headers.keep_alive);
  return request;
}

Status Client::sendRequest(transport::HttpRequest& request, std::optional<std::string_view> payload) {
  return request.send(payload);
}

Status Client::receiveHead(transport::HttpRequest& request) { return request.receiveHead(); }

Status Client::openResolved(Response& response, const FetchOptions& options, const ResolvedConnection& resolved,
                            std::span<const Header> extra_headers) {
  auto parsed = boost::urls::parse_uri(options.url);
  if (!parsed) return errors::InvalidUrl;
  boost::urls::url_view uri = *parsed;
  auto tls = schemeIsTls(uri.scheme());
  if (!tls) return errors::UnsupportedUriScheme;
  std::string_view host = uri.encoded_host();
  if (host.size() >= kHostNameBuffer) return errors::HostNameTooLong;
  if (!ascii::equalsIgnoreCase(host, resolved.logical_host) && !ascii::equalsIgnoreCase(hostOf(uri), resolved.logical_host)) {
    return errors::ResolvedHostMismatch;
  }
  if (resolved.dial_host.empty() || resolved.dial_host.size() >= kHostNameBuffer ||
      resolved.logical_host.empty() || resolved.logical_host.size() >= kHostNameBuffer) {
    return errors::InvalidHostName;
  }
  auto port = portOf(uri, *tls);
  if (!port) return port.error();

  Hop hop = Hop::fromOptions(options);
  ConnectTarget target{.host = resolved.dial_host, .presented_host = resolved.logical_host, .port = *port, .tls = *tls};
  auto request = createRequest(hop.method, uri, requestHeaders(hop), extra_headers, &target);
  if (!request) return request.error();
  response.request = std::move(*request);
  if (auto s = sendRequest(*response.request, hop.payload); !s) {
    response.releaseRequest();
    return s;
  }
  if (auto s = receiveHead(*response.request); !s) {
    response.releaseRequest();
    return s;
  }
  unsigned status = response.request->status();
  if (status >= 300 && status < 400 && options.on_redirect == OnRedirect::refuse) {
    response.releaseRequest();
    return errors::RedirectRefused;
  }
  if (auto s = response.captureHead(options); !s) {
    response.releaseRequest();
    return s;
  }
  return {};
}

}  // namespace kelvarin
