// Response bodies through Client.fetch: decoding by Content-Encoding, the size limit counted in
// decoded bytes, and a body taken only once.
#include "tests/support/http_server.hpp"
#include "transport/client.hpp"
#include "transport/errors.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <memory>
#include <string>

namespace kelvarin {
namespace {

namespace errors = transport::errors;
using testing::Answer;
using testing::HttpServer;

// Gives the same text on each run, compressible but not one repeated line: the numbers start 0,
// 7919, 5831. The last line is cut so that the size is exact.
std::string sampleBody(std::size_t size) {
  std::string s;
  for (unsigned i = 0; s.size() < size; ++i) s += "line " + std::to_string(i * 7919 % 10007) + "\n";
  s.resize(size);
  return s;
}

// `window_bits` picks the wrapper: MAX_WBITS gives the zlib format, and adding 16 gives gzip.
std::string deflated(std::string_view data, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets a single deflate call with Z_FINISH complete the stream; the
  // string is trimmed to total_out afterwards.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string zstded(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // The arguments are evaluated while `out` still has its full bound; the returned compressed size
  // then trims it.
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

class BodyFetch : public ::testing::Test {
 protected:
  Result<Client::FetchResult> get(std::optional<size_t> limit = std::nullopt) {
    return client.fetch({.url = server.url("/"), .max_response_size = limit, .method = Client::Method::GET,
                         .on_redirect = Client::OnRedirect::refuse});
  }

  // Members are destroyed in reverse order, so the client goes before the io it was built on, and
  // the server goes last.
  HttpServer server;
  io::Io io;
  Client client{io};
};

TEST_F(BodyFetch, DecodesByContentEncoding) {
  const std::string body = sampleBody(150000);
  struct Case {
    std::string_view encoding;
    std::string raw;
    bool chunked;
  };
  // In HTTP "deflate" names the zlib format, hence plain MAX_WBITS. The chunked cases carry no
  // Content-Length, so there the decoder's input ends where the chunks do.
  const Case cases[] = {
      {"gzip", deflated(body, 16 + MAX_WBITS), false}, {"deflate", deflated(body, MAX_WBITS), false},
      {"zstd", zstded(body), false},                   {"zstd", zstded(body), true},
      {"gzip", deflated(body, 16 + MAX_WBITS), true},  {"identity", body, false},
  };
  for (const auto& c : cases) {
    Answer answer = Answer::ok(c.raw).header("Content-Encoding", std::string(c.encoding));
    answer.chunked = c.chunked;
    server.script({std::move(answer)});
    auto r = get();
    ASSERT_TRUE(r) << c.encoding << ": " << r.error();
    // Compared inside EXPECT_TRUE so that a failure reports the size instead of printing 150000
    // bytes.
    EXPECT_TRUE(r->body == body) << c.encoding << " gave " << r->body.size() << " bytes";
  }
  // Six requests share one connection only if each body, including a final chunk, was consumed
  // before the next request; leftover bytes would prevent reuse.
  EXPECT_EQ(server.connections(), 1u);  // every decoded body was read to its end
}

TEST_F(BodyFetch, CountsTheLimitInDecodedBytes) {
  const std::string body = sampleBody(100000);
  const std::string gz = deflated(body, 16 + MAX_WBITS);
  // The cases below mean something only if the encoded size is clearly smaller than the decoded
  // one.
  ASSERT_LT(gz.size(), body.size() / 2);
  struct Case {
    std::string_view name;
    size_t limit;
    bool passes;
  };
  // With 100000 decoded bytes, a limit of 100000 passes and 99999 fails, though fewer than 50000
  // bytes travel. The last case would pass if encoded bytes were counted.
  const Case cases[] = {
      {"exactly the limit", body.size(), true},
      {"one byte over, encoded well under", body.size() - 1, false},
      {"encoded size just fits", gz.size(), false},
  };
  for (const auto& c : cases) {
    server.script({Answer::ok(gz).header("Content-Encoding", "gzip")});
    auto r = get(c.limit);
    if (c.passes) {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(r->body.size(), body.size()) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), errors::ResponseTooLarge) << c.name;
    }
  }
}

TEST_F(BodyFetch, RefusesABrokenOrUnknownEncoding) {
  // Both answers are queued at once and taken in order, so the first get() meets the corrupt gzip
  // data and the second the unsupported coding. The two must stay distinguishable by their errors.
  server.script({Answer::ok("not gzip at all").header("Content-Encoding", "gzip"),
                 Answer::ok("brotli?").header("Content-Encoding", "br")});
  auto broken = get();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), errors::DecompressionFailure);
  auto unknown = get();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), errors::UnsupportedContentEncoding);
}

TEST_F(BodyFetch, AnAnnouncedLengthSizesNothing) {
  // Without a size limit the announced length is all there is to go by; none of these may be
  // reserved up front, and a body cut short is an error like any other.
  for (std::string_view length : {"18446744073709551615", "9223372036854775807", "68719476736"}) {
    // Raw bytes bypass the server's own Content-Length, and closing after "short" ends the stream
    // well before the announced length.
    server.script({Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) + "\r\n\r\nshort")
                       .thenClose()});
    auto r = get();
    ASSERT_FALSE(r) << length;
    EXPECT_EQ(r.error(), errors::HttpBodyTruncated) << length;
  }
}

TEST_F(BodyFetch, TakesABodyOnlyOnce) {
  server.script({Answer::ok("once")});
  auto opened = client.open({.url = server.url("/"), .method = Client::Method::GET,
                             .on_redirect = Client::OnRedirect::refuse});
  ASSERT_TRUE(opened) << opened.error();
  std::string sink;
  // The result is the number of bytes delivered, 4 for "once".
  auto first = (*opened)->stream(sink, {});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, 4u);
  EXPECT_EQ(sink, "once");
  auto second = (*opened)->stream(sink, {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), errors::BodyAlreadyTaken);
  // The refused second call must leave the sink as it was, neither cleared nor appended to.
  EXPECT_EQ(sink, "once");
}

// Bodies longer than what arrives with the head: the rest is read past the parser, and must
// come out whole, end where the length says, and leave the connection for the next request.
TEST(LongBodies, ArriveWholeOverPlainAndTlsAndKeepTheConnection) {
  using namespace std::chrono_literals;
  // Done before a client of this test exists, so the root is in place whenever that client loads
  // its trusted certificates.
  testing::sharedCa().trustInThisProcess();
  const std::string body = sampleBody(300000);
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "tls" : "plain");
    std::unique_ptr<HttpServer> server =
        tls ? std::make_unique<HttpServer>(testing::sharedCa().issueLocalhost()) : std::make_unique<HttpServer>();
    // The TLS round connects by name, and "localhost" is among the names in the issued leaf.
    const std::string url = server->url("/", tls ? "localhost" : "127.0.0.1");
    // Each round gets its own io and client, so no connection carries over from the plain server
    // to the TLS one.
    io::Io io;
    Client client{io};
    auto get = [&](std::optional<size_t> limit = std::nullopt) {
      return client.fetch({.url = url, .max_response_size = limit, .method = Client::Method::GET,
                           .on_redirect = Client::OnRedirect::refuse});
    };
    // The second answer leaves as four pieces of 70000 bytes and one of 20000, with four pauses of
    // 5 ms, so the reader has to cope with data that is not there yet.
    server->script({Answer::ok(body), Answer::ok(body).inPieces(70000, 5ms), Answer::ok("after")});
    for (int i = 0; i < 2; ++i) {
      auto r = get();
      ASSERT_TRUE(r) << i << ": " << r.error();
      EXPECT_EQ(r->body.size(), body.size()) << i;
      EXPECT_TRUE(r->body == body) << i;
    }
    // A short answer right behind the long ones: had a body read stopped early or run past its
    // length, this head would not parse or the text would differ.
    auto after = get();
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->body, "after");
    // Three requests, one connection: the long bodies did not cost a reconnect.
    EXPECT_EQ(server->connections(), 1u);

    // The limit still holds past the parser; a body cut short by the peer is truncated.
    server->script({Answer::ok(body)});
    // The limit of 200000 lies below the 300000 bytes announced and sent, so the fetch must fail
    // with the size error and not return a shortened body.
    auto limited = get(200000);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error(), errors::ResponseTooLarge);
    // Announces 300000 bytes but sends 150000 and closes. This fetch has no limit, so truncation
    // is the error expected, over TLS as well as plain.
    server->script({Answer::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + body.substr(0, 150000))
                        .thenClose()});
    auto cut = get();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), errors::HttpBodyTruncated);
  }
}

}  // namespace
}  // namespace kelvarin
