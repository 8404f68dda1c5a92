/*
 * Turns Boost error codes into the transport's own error values and decides which of those values
 * mean a dead connection. fromSystem tests single Asio codes first, then chooses by category: TLS
 * codes go to fromTls, HTTP parser codes to a switch in place, system codes to fromErrno. A code
 * that matches none of these becomes UnexpectedSystemError. No state is kept, but the two public
 * functions are tied together: mapping a code to another name can change the answer of
 * isDeadConnection.
 */
#include "transport/errors.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>

namespace kelvarin::transport::errors {
namespace {

namespace asio_error = boost::asio::error;
namespace http_error = boost::beast::http;

Error fromErrno(int value, bool writing) {
  switch (value) {
    case ECONNRESET: return ConnectionResetByPeer;
    case EPIPE: return BrokenPipe;
    case ECONNREFUSED: return ConnectionRefused;
    case ECONNABORTED: return ConnectionAborted;
    case ETIMEDOUT: return ConnectionTimedOut;
    case ENETUNREACH:
    case ENETDOWN: return NetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN: return HostUnreachable;
    case EADDRNOTAVAIL: return AddressNotAvailable;
    case ECANCELED: return Canceled;
    case ENOMEM:
    case ENOBUFS:
    case EMFILE:
    case ENFILE: return SystemResources;
    // The direction matters beyond the name: isDeadConnection accepts UnexpectedWriteFailure but
    // not UnexpectedReadFailure, so EIO counts as a dead connection only while sending.
    default: return writing ? UnexpectedWriteFailure : UnexpectedReadFailure;
  }
}

Error fromTls(const boost::system::error_code& ec) {
  if (ec == boost::asio::ssl::error::stream_truncated) return EndOfStream;
  const auto code = static_cast<unsigned long>(ec.value());
  // OpenSSL packs library and reason into one number, and reasons are numbered per library, so the
  // library is checked before the reason is read.
  if (ERR_GET_LIB(code) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(code)) {
      case SSL_R_CERTIFICATE_VERIFY_FAILED: return TlsCertificateNotVerified;
      case SSL_R_UNEXPECTED_EOF_WHILE_READING: return EndOfStream;
      default: break;
    }
    // Alerts sent by the peer arrive as the offset 1000 plus the alert number, e.g. 1040 for
    // handshake_failure (40).
    if (ERR_GET_REASON(code) >= SSL_AD_REASON_OFFSET) return TlsAlert;
  }
  return TlsHandshakeFailed;
}

}  // namespace

Error fromSystem(const boost::system::error_code& ec, bool writing) {
  if (ec == asio_error::eof) return EndOfStream;
  if (ec == asio_error::operation_aborted) return Canceled;
  if (ec == asio_error::host_not_found) return UnknownHostName;
  if (ec == asio_error::host_not_found_try_again) return TemporaryNameServerFailure;
  if (ec == asio_error::no_recovery || ec == asio_error::no_data) return NameServerFailure;
  if (ec == asio_error::service_not_found) return InvalidPort;
  if (ec.category() == boost::asio::error::get_ssl_category() ||
      ec.category() == boost::asio::ssl::error::get_stream_category()) {
    return fromTls(ec);
  }
  // The category is taken from a sample code. ec.value() may be cast to the Beast enum only after
  // this match, since other categories reuse the same numbers.
  if (ec.category() == http_error::make_error_code(http_error::error::end_of_stream).category()) {
    switch (static_cast<http_error::error>(ec.value())) {
      case http_error::error::end_of_stream: return EndOfStream;
      // HttpRequest::readDirect raises this code too when the peer closes inside a body. Unlike
      // end_of_stream, it does not count as a dead connection.
      case http_error::error::partial_message: return HttpBodyTruncated;
      case http_error::error::header_limit: return HttpHeadersOversize;
      case http_error::error::body_limit: return ResponseTooLarge;
      case http_error::error::bad_chunk:
      case http_error::error::bad_chunk_extension: return HttpChunkInvalid;
      case http_error::error::bad_content_length: return InvalidContentLength;
      default: return HttpHeadersInvalid;
    }
  }
  if (ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category()) {
    return fromErrno(ec.value(), writing);
  }
  return UnexpectedSystemError;
}

bool isDeadConnection(const Error& error) {
  return error == ConnectionResetByPeer || error == EndOfStream || error == BrokenPipe ||
         error == HttpConnectionClosing || error == UnexpectedWriteFailure;
}

}  // namespace kelvarin::transport::errors
