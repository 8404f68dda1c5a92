// One hop's platform request: scheme and TLS set-up, connection (pooled, direct or pinned), the
// request head, sending and receiving the head.
#include "platform/base64.hpp"

#include "platform/ascii.hpp"
#include "transport/client.hpp"
#include "transport/errors.hpp"
#include "transport/url_parts.hpp"

#include <boost/asio/ip/address.hpp>

#include <ctime>

namespace kelvarin {
namespace errors = transport::errors;
namespace http = boost::beast::http;

namespace {

// What the body reader decodes, offered when the caller names no Accept-Encoding.
constexpr std::string_view kDefaultAcceptEncoding = "gzip, deflate, zstd";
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

// A host of a pinned connection: fits the host buffer and holds no control byte or blank, which
// the address parser and the name resolver would each read differently.
bool isHostText(std::string_view host) {
  if (host.empty() || host.size() >= transport::kHostNameLimit) return false;
  // Read as unsigned, bytes from 0x80 up compare above 0x20 and pass.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

struct Dial {
  std::string_view host;
  uint16_t port = 0;
};

// Where a dial goes under test routes: a listed address to its loopback port, a loopback host
// where it says, anything else nowhere.
std::optional<Dial> routed(std::span<const transport::DialRoute> routes, Dial dial) {
  // The list is searched before the loopback checks, so a listed loopback address is also sent to
  // its route's port. The first match wins.
  for (const auto& route : routes) {
    if (ascii::equalsIgnoreCase(route.address, dial.host) && route.port == dial.port) {
      return Dial{"127.0.0.1", route.loopback_port};
    }
  }
  if (ascii::equalsIgnoreCase(dial.host, transport::kLocalhost)) return dial;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(dial.host), ec);
  if (!ec && address.is_loopback()) return dial;
  return std::nullopt;
}

}  // namespace

// Readies the CA store before a TLS connection is taken or made; createRequest() calls it while
// holding tls_connect_lock. The system roots are added only while the client has no validation
// time, but the distrust list is applied and the time renewed on each successful call.
Status Client::prepareTls() {
  const std::time_t now = std::time(nullptr);
  auto store = http_client.caStore();
  if (!store) return store.error();
  if (!http_client.hasValidationTime()) {
    // Checked just before the roots are fetched, so a canceled request does not start that work.
    if (auto* cancel = io::currentCancel(); cancel && cancel->canceled()) return errors::Canceled;
    auto roots = trust::SystemRoots::current();
    if (!roots) return roots.error();
    (*roots)->addTo(*store);
    spki_digests_.share(std::move(*roots));
    ++trust_counters_.ca_loads;
  }
  trust_counters_.distrusted += trust::distrust(*store, distrust_list_, &spki_digests_);
  // Set only after the roots are in the store: if loading them fails, hasValidationTime() stays
  // false and the next call tries again.
  http_client.setValidationTime(now);
  ++trust_counters_.tls_setups;
  return {};
}

// Builds one hop's request without sending it: chooses the pool key and dial address, takes an
// idle connection or makes one, then fills the head. With resolved set, the key and dial address
// come from it, while the target and Host field still come from the URL.
Result<std::unique_ptr<transport::HttpRequest>> Client::createRequest(Method method, const transport::UrlParts& uri,
                                                                      const HeaderSettings& headers,
                                                                      std::span<const Header> extra_headers,
                                                                      const ConnectTarget* resolved) {
  auto scheme = uri.protocol();
  if (!scheme) return errors::UnsupportedUriScheme;

  // Pooled by the name presented and the address dialled: a pinned request never takes a
  // connection that was dialled somewhere else.
  transport::PoolKey key;
  std::string_view dial_host;
  if (resolved) {
    dial_host = resolved->host;
    key = {transport::peerNameOf(resolved->presented_host), resolved->port, resolved->tls, ascii::toLower(dial_host)};
  } else {
    auto port = uri.port();
    if (!port) return port.error();
    dial_host = uri.host();
    if (dial_host.empty()) return errors::InvalidUrl;
    key = {uri.peerName(), *port, scheme->tls, ascii::toLower(dial_host)};
  }
  Dial dial{dial_host, key.port};
  // A test route changes only where the socket goes. The key was built before and keeps the
  // unrouted host and port, so pooling works the same with and without routes.
  if (!dial_routes_.empty()) {
    auto route = routed(dial_routes_, dial);
    if (!route) return errors::NetworkUnreachable;
    dial = *route;
  }

  std::unique_ptr<transport::Connection> connection;
  bool reused = false;
  {
    // Locked for TLS only and held until the connection is taken or made, so TLS set-ups and
    // connects run one at a time; plain requests do not wait for it. The block ends before the
    // head is filled, which needs no lock.
    io::CancelableLock lock(tls_connect_lock);
    if (key.tls) {
      if (auto s = lock.lock(); !s) return errors::Canceled;
      // Runs before the pool is asked, so the trust set-up is renewed even when an idle connection
      // is then reused.
      if (auto s = prepareTls(); !s) return s.error();
    }
    connection = http_client.takeIdle(key);
    reused = connection != nullptr;
    // Stored before connect() so that the flag already reads false while a new connection is being
    // made, and stays so if that fails.
    attempt_reused_.store(reused, std::memory_order_relaxed);
    if (!connection) {
      auto made = http_client.connect(dial.host, dial.port, key);
      if (!made) return made.error();
      connection = std::move(*made);
    }
  }

  auto request = std::make_unique<transport::HttpRequest>(http_client, std::move(connection), reused);
  auto& head = request->head();
  setMethod(head, method);
  head.target(uri.target());
  head.set(http::field::host, uri.hostHeader());
  // An authorization given by the caller wins over user info in the URL, which is then not sent.
  if (headers.authorization) {
    head.set(http::field::authorization, *headers.authorization);
  } else if (uri.url().has_userinfo()) {
    // user() and password() return the text with percent escapes decoded, as Basic credentials
    // need: a%40b:c in the URL is encoded from a@b:c.
    Secret credentials(uri.url().user());
    credentials.append(':');
    credentials.append(uri.url().password());
    std::string encoded = base64::encode(credentials.view());
    Secret value("Basic ");
    value.append(encoded);
    // This copy of the credentials is a plain string, so it is wiped by hand once its text has
    // been appended to value.
    secureZero(encoded.data(), encoded.size());
    head.set(http::field::authorization, value.view());
  }
  head.set(http::field::user_agent, headers.user_agent);
  head.set(http::field::connection, headers.keep_alive ? "keep-alive" : "close");
  head.set(http::field::accept_encoding, headers.accept_encoding ? *headers.accept_encoding : kDefaultAcceptEncoding);
  if (headers.content_type) head.set(http::field::content_type, *headers.content_type);
  // insert() adds a field beside one of the same name where set() would replace it, so an extra
  // header can repeat a name but does not override a field set above.
  for (const Header& header : extra_headers) head.insert(header.name, header.value);
  request->setKeepAlive(headers.keep_alive);
  return request;
}

Status Client::sendRequest(transport::HttpRequest& request, std::optional<std::string_view> payload) {
  return request.send(payload);
}

Status Client::receiveHead(transport::HttpRequest& request) { return request.receiveHead(); }

// Opens a pinned request as a single hop: the connection goes to dial_host while the URL's own
// host is the name presented. Nothing is followed here, so a 3xx is handed back like other answers
// unless the options refuse it. Once response.request is set, each failing path releases it before
// returning.
Status Client::openResolved(Response& response, const FetchOptions& options, const ResolvedConnection& resolved,
                            std::span<const Header> extra_headers) {
  auto uri = transport::readUrl(options.url);
  if (!uri) return uri.error();
  auto scheme = uri->protocol();
  if (!scheme) return errors::UnsupportedUriScheme;
  std::string_view host = uri->host();
  if (host.size() >= transport::kHostNameLimit) return errors::HostNameTooLong;
  std::string_view logical = transport::withoutBrackets(resolved.logical_host);
  // The pin must belong to this URL: apart from ASCII case, its logical host has to be the URL's
  // host, or the request could be dialled to an address resolved for another name.
  if (!ascii::equalsIgnoreCase(host, logical)) return errors::ResolvedHostMismatch;
  std::string_view dial = transport::withoutBrackets(resolved.dial_host);
  if (!isHostText(dial) || !isHostText(logical)) return errors::InvalidHostName;
  auto port = uri->port();
  if (!port) return port.error();

  Hop hop = Hop::fromOptions(options);
  ConnectTarget target{
      .host = dial, .presented_host = logical, .port = *port, .tls = scheme->tls};
  auto request = createRequest(hop.method, *uri, requestHeaders(hop), extra_headers, &target);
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
  // Comes before captureHead(), so a refused redirect leaves no captured head in the response.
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
