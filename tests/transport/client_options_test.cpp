// The request description is checked in a fixed order before anything touches the network.
#include "transport/client.hpp"
#include "transport/errors.hpp"
#include "tests/support/http_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin {
namespace {

namespace errors = transport::errors;
using testing::Answer;
using testing::HttpServer;
using Header = Client::Header;
using namespace std::string_view_literals;

std::vector<Header> headers(size_t count) {
  static const std::string names[] = {"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"};
  std::vector<Header> out;
  for (size_t i = 0; i < count; ++i) out.push_back({names[i], "v"});
  return out;
}

TEST(FetchOptionChecks, FailInTheirOrderBeforeAnyConnection) {
  HttpServer server;
  const std::string url = server.url("/");
  const std::string tab_url = server.url("/a\tb");
  const std::string del_url = server.url("/a\x7f" "b");
  const std::vector<Header> nine = headers(9);
  const std::vector<Header> bad_after_eight = [&] {
    auto h = headers(9);
    h[8] = {"", "v"};
    return h;
  }();
  const std::vector<Header> empty_name = {{"", "v"}};
  const std::vector<Header> colon_name = {{"a:b", "v"}};
  const std::vector<Header> newline_name = {{"a\nb", "v"}};
  const std::vector<Header> newline_value = {{"ok", "a\nb"}};
  const std::vector<Header> return_value = {{"ok", "a\rb"}};

  struct Case {
    const char* name;
    Client::FetchOptions options;
    Error error;
  };
  const Case cases[] = {
      {"payload without content type, before a bad URL",
       {.url = tab_url, .payload = "x", .method = Client::Method::POST}, errors::MissingContentType},
      {"tab in URL, before a bad header", {.url = tab_url, .authorization = "a\nb"}, errors::InvalidUrl},
      {"DEL in URL", {.url = del_url}, errors::InvalidUrl},
      {"CR in authorization, before too many headers",
       {.url = url, .authorization = "a\rb", .accept = "x", .extra_headers = nine}, errors::InvalidHeader},
      {"LF in accept", {.url = url, .accept = "a\nb"}, errors::InvalidHeader},
      {"LF in accept-encoding", {.url = url, .accept_encoding = "a\nb"}, errors::InvalidHeader},
      {"LF in content type", {.url = url, .payload = "x", .content_type = "a\nb"}, errors::InvalidHeader},
      {"empty extra name", {.url = url, .extra_headers = empty_name}, errors::InvalidHeader},
      {"colon in extra name", {.url = url, .extra_headers = colon_name}, errors::InvalidHeader},
      {"LF in extra name", {.url = url, .extra_headers = newline_name}, errors::InvalidHeader},
      {"LF in extra value", {.url = url, .extra_headers = newline_value}, errors::InvalidHeader},
      {"CR in extra value", {.url = url, .extra_headers = return_value}, errors::InvalidHeader},
      {"bad ninth header, before the count", {.url = url, .extra_headers = bad_after_eight}, errors::InvalidHeader},
      {"nine extra headers", {.url = url, .extra_headers = nine}, errors::TooManyHeaders},
      {"ftp scheme", {.url = "ftp://127.0.0.1/file"}, errors::UnsupportedUriScheme},
  };
  io::Io io;
  for (const auto& c : cases) {
    Client client(io);
    auto result = client.fetch(c.options);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(FetchOptionChecks, EightHeadersInAllPass) {
  HttpServer server;
  server.setHandler([](const testing::ReceivedRequest&) { return Answer::ok(); });
  const std::vector<Header> eight = headers(8);
  const std::vector<Header> seven = headers(7);
  struct Case {
    const char* name;
    std::optional<std::string_view> accept;
    const std::vector<Header>* extra;
    bool passes;
  };
  const Case cases[] = {
      {"eight extra headers", std::nullopt, &eight, true},
      {"accept and seven", "application/json", &seven, true},
      {"accept and eight", "application/json", &eight, false},
  };
  io::Io io;
  Client client(io);
  for (const auto& c : cases) {
    auto result = client.fetch({.url = server.url("/"), .accept = c.accept, .extra_headers = *c.extra,
                                .on_redirect = Client::OnRedirect::refuse});
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    if (!c.passes) {
      EXPECT_EQ(result.error(), errors::TooManyHeaders) << c.name;
    }
  }
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].header("h7"), "v");
  EXPECT_EQ(server.requests()[1].header("accept"), "application/json");
}

TEST(FetchOptionChecks, OnlyTheNamedBytesAreRefused) {
  // A blank in a name and a NUL in a value are not this check's business.
  HttpServer server;
  server.script({Answer::ok()});
  const std::vector<Header> odd = {{"x odd", "a\0b"sv}};
  io::Io io;
  Client client(io);
  auto result = client.fetch({.url = server.url("/"), .extra_headers = odd, .on_redirect = Client::OnRedirect::refuse});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(server.requests().at(0).header("x odd"), std::string("a\0b", 3));
}

}  // namespace
}  // namespace kelvarin
