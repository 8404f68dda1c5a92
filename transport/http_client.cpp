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

}  // namespace

HttpClient::~HttpClient() {
  // Connections before the io_context they belong to.
  idle_.clear();
}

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

Result<X509_STORE*> HttpClient::caStore() {
  if (!tls_) {
    tls_.emplace(asio::ssl::context::tls_client);
    SSL_CTX* ctx = tls_->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Decrypted records are wiped as soon as they are read: they hold tokens.
    SSL_CTX_set_options(ctx, SSL_OP_CLEANSE_PLAINTEXT);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // Start from an empty store: the roots are ours to load.
    X509_STORE* store = X509_STORE_new();
    if (!store) return errors::TlsInitializationFailed;
    SSL_CTX_set_cert_store(ctx, store);
  }
  return SSL_CTX_get_cert_store(tls_->native_handle());
}

void HttpClient::setValidationTime(std::time_t now) {
  validation_time_ = now;
  X509_VERIFY_PARAM_set_time(SSL_CTX_get0_param(tls_->native_handle()), now);
}

Result<std::unique_ptr<Connection>> HttpClient::connect(std::string_view dial_host, uint16_t dial_port,
                                                      const PoolKey& key) {
  tcp::socket socket(context_);
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(std::string(dial_host), ec);
  if (!ec) {
    tcp::endpoint endpoint(literal, dial_port);
    ec = run([&](auto finish) { socket.async_connect(endpoint, finish); }, [&] { socket.close(); });
  } else {
    tcp::resolver resolver(context_);
    tcp::resolver::results_type endpoints;
    ec = run(
        [&](auto finish) {
          resolver.async_resolve(std::string(dial_host), std::to_string(dial_port), tcp::resolver::numeric_service,
                                 [&, finish](const boost::system::error_code& e, tcp::resolver::results_type r) {
                                   endpoints = std::move(r);
                                   finish(e);
                                 });
        },
        [&] { resolver.cancel(); });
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
  auto stream = std::make_unique<Connection::TlsStream>(std::move(socket), *tls_);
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
