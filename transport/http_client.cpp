#include "transport/http_client.hpp"

#include "transport/errors.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>

namespace kelvarin::transport {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The TLS settings every client shares (making them costs more than a fresh client's whole
// store). A client's own store and validation time go on each of its connections instead.
Result<asio::ssl::context*> sharedTlsContext() {
  static asio::ssl::context* shared = []() -> asio::ssl::context* {
    try {
      auto* context = new asio::ssl::context(asio::ssl::context::tls_client);
      SSL_CTX* ctx = context->native_handle();
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      // Decrypted records are wiped as soon as they are read: they hold tokens.
      SSL_CTX_set_options(ctx, SSL_OP_CLEANSE_PLAINTEXT);
      SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
      return context;
    } catch (const boost::system::system_error&) {
      return nullptr;
    }
  }();
  if (!shared) return errors::TlsInitializationFailed;
  return shared;
}

}  // namespace

std::unique_ptr<Connection> HttpClient::takeIdle(const PoolKey& key) {
  // Newest first: the most recently used connection is the likeliest to be alive.
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if ((*it)->key() == key) {
      auto connection = std::move(*it);
      idle_.erase(std::next(it).base());
      return connection;
    }
  }
  return nullptr;
}

void HttpClient::putIdle(std::unique_ptr<Connection> connection) {
  if (idle_.size() >= kMaxIdleConnections) idle_.erase(idle_.begin());
  idle_.push_back(std::move(connection));
}


HttpClient::~HttpClient() {
  // Connections before the io_context they belong to, and before the store they verify with.
  idle_.clear();
  if (store_) X509_STORE_free(store_);
}

Result<X509_STORE*> HttpClient::caStore() {
  // Start from an empty store: the roots are ours to load.
  if (!store_) store_ = X509_STORE_new();
  if (!store_) return errors::TlsInitializationFailed;
  return store_;
}

void HttpClient::setValidationTime(std::time_t now) { validation_time_ = now; }

Result<std::unique_ptr<Connection>> HttpClient::connect(std::string_view dial_host, uint16_t dial_port,
                                                       const PoolKey& key) {
  tcp::socket socket(context_);
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(std::string(dial_host), ec);
  if (!ec) {
    tcp::endpoint endpoint(literal, dial_port);
    ec = run([&](auto finish) { socket.async_connect(endpoint, finish); }, [&] { socket.close(); });
  } else {
    // A name is looked up on this thread. The asynchronous form starts a thread of its own for
    // every client (a thousand requests at once held a thousand of them), and a cancel cannot cut
    // a lookup short in either form.
    if (io::CancelSignal* cancel = io::currentCancel(); cancel && cancel->canceled()) return errors::Canceled;
    tcp::resolver resolver(context_);
    tcp::resolver::results_type endpoints =
        resolver.resolve(std::string(dial_host), std::to_string(dial_port), tcp::resolver::numeric_service, ec);
    if (ec) return errors::fromSystem(ec);
    ec = run(
        [&](auto finish) {
          asio::async_connect(socket, endpoints,
                              [finish](const boost::system::error_code& e, const tcp::endpoint&) { finish(e); });
        },
        [&] { socket.close(); });
  }
  if (ec) return errors::fromSystem(ec);
  socket.set_option(tcp::no_delay(true), ec);

  if (!key.tls) return std::make_unique<Connection>(key, std::move(socket));

  auto store = caStore();
  if (!store) return store.error();
  auto context = sharedTlsContext();
  if (!context) return context.error();
  auto stream = std::make_unique<Connection::TlsStream>(std::move(socket), **context);
  SSL* ssl = stream->native_handle();
  if (SSL_set1_verify_cert_store(ssl, *store) != 1) return errors::TlsInitializationFailed;
  if (validation_time_) X509_VERIFY_PARAM_set_time(SSL_get0_param(ssl), *validation_time_);
  if (auto s = handshake(*stream, key); !s) return s.error();
  return std::make_unique<Connection>(key, std::move(stream));
}

Status HttpClient::handshake(Connection::TlsStream& stream, const PoolKey& key) {
  SSL* ssl = stream.native_handle();
  boost::system::error_code ec;
  // The key holds the peer name as the URL reader gives it: no IPv6 brackets, no trailing dot.
  auto literal = asio::ip::make_address(key.host, ec);
  if (!ec) {
    // An IP literal is checked against the certificate's IP addresses and sent as no server name.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), literal.to_string().c_str()) != 1) {
      return errors::TlsInitializationFailed;
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl, key.host.c_str()) != 1 || SSL_set1_host(ssl, key.host.c_str()) != 1) {
      return errors::InvalidHostName;
    }
  }
  ec = run([&](auto finish) { stream.async_handshake(asio::ssl::stream_base::client, finish); },
           [&] { stream.next_layer().close(); });
  if (ec) return errors::fromSystem(ec);
  return {};
}

}  // namespace kelvarin::transport
