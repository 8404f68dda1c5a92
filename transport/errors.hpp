// Every error name the HTTP transport can return, written once. System and library errors are
// mapped onto the same table so that callers see one fixed PascalCase name per failure.
#pragma once

#include "platform/error.hpp"

#include <boost/system/error_code.hpp>

namespace kelvarin::transport::errors {

// Raised by the request pipeline itself.
inline constexpr Error MissingContentType{"MissingContentType"};
inline constexpr Error InvalidUrl{"InvalidUrl"};
inline constexpr Error InvalidHeader{"InvalidHeader"};
inline constexpr Error TooManyHeaders{"TooManyHeaders"};
inline constexpr Error UnsupportedUriScheme{"UnsupportedUriScheme"};
inline constexpr Error ResolvedHostMismatch{"ResolvedHostMismatch"};
inline constexpr Error CertificateBundleLoadFailure{"CertificateBundleLoadFailure"};
inline constexpr Error Canceled{"Canceled"};
inline constexpr Error OutOfMemory{"OutOfMemory"};

// Redirects.
inline constexpr Error RedirectRefused{"RedirectRefused"};
inline constexpr Error TooManyRedirects{"TooManyRedirects"};
inline constexpr Error RedirectLoop{"RedirectLoop"};
inline constexpr Error SchemeDowngrade{"SchemeDowngrade"};
inline constexpr Error HttpRedirectUnsupported{"HttpRedirectUnsupported"};
inline constexpr Error HttpRedirectLocationMissing{"HttpRedirectLocationMissing"};
inline constexpr Error HttpRedirectLocationInvalid{"HttpRedirectLocationInvalid"};

// Deadlines, body streaming and stall guard.
inline constexpr Error ResponseHeadTimeout{"ResponseHeadTimeout"};
inline constexpr Error RequestDeadlineExceeded{"RequestDeadlineExceeded"};
inline constexpr Error BodyAlreadyTaken{"BodyAlreadyTaken"};
inline constexpr Error ResponseTooLarge{"ResponseTooLarge"};
inline constexpr Error TransferStalled{"TransferStalled"};
inline constexpr Error TransferTooSlow{"TransferTooSlow"};

// Connections: the five dead-connection errors first.
inline constexpr Error ConnectionResetByPeer{"ConnectionResetByPeer"};
inline constexpr Error EndOfStream{"EndOfStream"};
inline constexpr Error BrokenPipe{"BrokenPipe"};
inline constexpr Error HttpConnectionClosing{"HttpConnectionClosing"};
inline constexpr Error UnexpectedWriteFailure{"UnexpectedWriteFailure"};
inline constexpr Error UnexpectedReadFailure{"UnexpectedReadFailure"};
inline constexpr Error ConnectionRefused{"ConnectionRefused"};
inline constexpr Error ConnectionAborted{"ConnectionAborted"};
inline constexpr Error ConnectionTimedOut{"ConnectionTimedOut"};
inline constexpr Error NetworkUnreachable{"NetworkUnreachable"};
inline constexpr Error HostUnreachable{"HostUnreachable"};
inline constexpr Error AddressNotAvailable{"AddressNotAvailable"};
inline constexpr Error UnknownHostName{"UnknownHostName"};
inline constexpr Error TemporaryNameServerFailure{"TemporaryNameServerFailure"};
inline constexpr Error NameServerFailure{"NameServerFailure"};
inline constexpr Error InvalidHostName{"InvalidHostName"};
inline constexpr Error HostNameTooLong{"HostNameTooLong"};
inline constexpr Error InvalidPort{"InvalidPort"};
inline constexpr Error SystemResources{"SystemResources"};

// TLS.
inline constexpr Error TlsCertificateNotVerified{"TlsCertificateNotVerified"};
inline constexpr Error TlsHandshakeFailed{"TlsHandshakeFailed"};
inline constexpr Error TlsAlert{"TlsAlert"};
inline constexpr Error TlsInitializationFailed{"TlsInitializationFailed"};

// Malformed responses.
inline constexpr Error HttpHeadersInvalid{"HttpHeadersInvalid"};
inline constexpr Error HttpHeadersOversize{"HttpHeadersOversize"};
inline constexpr Error HttpChunkInvalid{"HttpChunkInvalid"};
inline constexpr Error InvalidContentLength{"InvalidContentLength"};
inline constexpr Error HttpBodyTruncated{"HttpBodyTruncated"};

// Body decoding.
inline constexpr Error UnsupportedContentEncoding{"UnsupportedContentEncoding"};
inline constexpr Error DecompressionFailure{"DecompressionFailure"};

// Anything the table above does not name.
inline constexpr Error UnexpectedSystemError{"UnexpectedSystemError"};

// The name of a system, Asio, Beast or OpenSSL error; `writing` tells an unnamed failure while
// sending from one while receiving.
Error fromSystem(const boost::system::error_code& ec, bool writing = false);

// True exactly for the errors after which a replayable request is sent again.
bool isDeadConnection(const Error& error);

}  // namespace kelvarin::transport::errors
