// A transport that runs out of memory inside an OAuth flow: the flow runs out of memory too (the
// job then posts nothing), instead of reporting a discovery, pushed-request or network failure.
// The transport's one nothrow allocation, the buffer of a compressed answer, is made to fail.
#include "tests/engine_oauth/oauth_flow_fixture.hpp"

#include "transport/decoder.hpp"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_fail_decode_buffer{false};
}  // namespace

// Only the decode buffer's size fails, and only while armed; everything else is allocated as usual.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (g_fail_decode_buffer.load() &&
      size == kelvarin::transport::decompressBufferLen(kelvarin::transport::ContentEncoding::deflate)) {
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

namespace oauth_flow_test {
namespace {

// `answer` with its body sent zlib-compressed as "deflate".
Answer deflated(Answer answer) {
  uLongf size = compressBound(static_cast<uLong>(answer.body.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(answer.body.data()),
            static_cast<uLong>(answer.body.size()), Z_DEFAULT_COMPRESSION);
  out.resize(size);
  answer.body = std::move(out);
  answer.headers.emplace_back("Content-Encoding", "deflate");
  return answer;
}

struct Armed {
  Armed() { g_fail_decode_buffer = true; }
  ~Armed() { g_fail_decode_buffer = false; }
};

using OAuthOutOfMemory = OAuthFlowTest;

TEST_F(OAuthOutOfMemory, InDiscoveryOrThePushedRequestIsRunningOutOfMemory) {
  for (std::string_view path : {kResourcePath, kMetadataPath, kParPath}) {
    SCOPED_TRACE(path);
    std::string default_answer = as.metadata(true, as.base());
    if (path == kParPath) default_answer = R"({"request_uri":"urn:x","expires_in":60})";
    if (path == kResourcePath) default_answer = R"({"authorization_servers":[")" + as.base() + "\"]}";
    as.once(path, {deflated(json(path == kParPath ? 201 : 200, default_answer))});
    Armed armed;
    EXPECT_THROW(engine->oauthBegin(kHandle, "", kRedirect, ""), std::bad_alloc);
  }
}

TEST_F(OAuthOutOfMemory, InTheCodeExchangeOrARefreshIsRunningOutOfMemory) {
  std::string url = begin();
  ASSERT_FALSE(url.empty());
  as.once(kTokenPath, {deflated(tokens())});
  {
    Armed armed;
    EXPECT_THROW(complete(url), std::bad_alloc);
  }

  // A session that completes, then a refresh whose answer cannot be decoded.
  Outcome o = complete(begin());
  ASSERT_TRUE(std::holds_alternative<kelvarin::outcome::Authenticated>(o)) << failureText(o);
  as.once(kTokenPath, {deflated(tokens({.access = "second-access"}))});
  Armed armed;
  EXPECT_THROW(engine->refreshShared(io, "oauth-access-1"), std::bad_alloc);
}

}  // namespace
}  // namespace oauth_flow_test
