// Drives the built extension the way a game does, through the test host, against the reference
// PDS and PLC directory on loopback: password sign-in, the record and blob requests, another
// account's record, OAuth sign-in in a real browser with a DPoP-bound read, restore in a fresh node
// and sign-out. Each step prints one line: what the game asked, the signal that answered and how
// long it took (the nodes are pumped every 16 ms frame).
//   kelvarin_host_demo PDS_URL PLC_URL
#include "tests/peers/browser_sign_in.hpp"
#include "tests/host/host.hpp"
#include "tests/peers/directory_front.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

using kelvarin::host::Host;
using kelvarin::host::Object;
using kelvarin::host::Signal;
using kelvarin::host::Value;
using kelvarin::testing::DirectoryFront;
using kelvarin::testing::PeerAccount;
using kelvarin::testing::Peers;

namespace {

constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr int kMaxFrames = 30 * 1000 / 16;  // half a minute per step
constexpr const char* kCollection = "dev.kelvarin.demo.note";
constexpr const char* kService = "dev.kelvarin.demo";
// Without a port: the PDS then accepts the loopback redirect on any port.
constexpr const char* kRedirect = "http://127.0.0.1/callback";
// A real 1x1 PNG (the PDS refuses a truncated image).
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

std::string note(const std::string& text, const std::string& extra = {}) {
  return R"({"$type":")" + std::string(kCollection) + R"(","text":")" + text + "\"" + extra +
         R"(,"createdAt":"2027-01-01T00:00:00.000Z"})";
}

std::string text(const Value* v) { return v ? v->utf8() : std::string(); }
const Value* at(const Value& v, std::initializer_list<const char*> path) {
  const Value* cur = &v;
  for (const char* key : path)
    if (!cur || !(cur = cur->get(key))) return nullptr;
  return cur;
}
std::string shorten(std::string s, size_t n = 60) { return s.size() > n ? s.substr(0, n - 3) + "..." : s; }
// "collection/rkey" of an at:// URI: the repository's DID is the same on every line.
std::string recordPath(const std::string& uri) {
  size_t collection = uri.find('/', uri.find("://") + 3);
  return collection == std::string::npos ? uri : uri.substr(collection + 1);
}

// What a person wants to see of a signal: its name and the few values that tell the story.
std::string summary(const Signal& s) {
  const auto& a = s.args;
  if (s.name == "authenticated" && !a.empty())
    return "authenticated(" + text(a[0].get("handle")) + ", " + text(a[0].get("did")) + ")";
  if ((s.name == "authentication_failed" || s.name == "request_failed") && a.size() >= 2)
    return s.name + "(" + (a.size() == 3 ? a[0].describe() + ", " : "") + text(&a[a.size() - 2]) + ": " +
           text(&a.back()) + ")";
  if (s.name == "oauth_url_ready" && !a.empty()) return "oauth_url_ready(" + shorten(text(&a[0])) + ")";
  if (s.name == "record_received" && a.size() == 2) {
    const Value& r = a[1];
    std::string what;
    if (const Value* records = r.get("records")) {
      what = std::to_string(records->array.size()) + " record(s)";
      for (const Value& rec : records->array) what += " \"" + text(at(rec, {"value", "text"})) + "\"";
      what += ", cursor " + (r.get("cursor") ? text(r.get("cursor")) : std::string("none"));
    } else if (const Value* blob = r.get("blob")) {
      what = "blob " + shorten(text(at(*blob, {"ref", "$link"})), 24) + ", " + text(blob->get("mimeType")) + ", " +
             (blob->get("size") ? blob->get("size")->describe() : "?") + " bytes";
    } else if (r.get("value")) {
      what = recordPath(text(r.get("uri"))) + " \"" + text(at(r, {"value", "text"})) + "\"";
      if (const Value* image = at(r, {"value", "image", "ref", "$link"}))
        what += " with image " + shorten(text(image), 24);
    } else if (r.get("uri")) {
      what = recordPath(text(r.get("uri")));
    } else {
      what = r.dict.empty() ? "{}" : "{" + text(&r.dict[0].first) + ": ...}";
    }
    return "record_received(" + a[0].describe() + ", " + what + ")";
  }
  return s.name + "()";
}

class Demo {
 public:
  Demo(Host& host, const std::string& pds, const std::string& directory)
      : host_(host), pds_(pds), directory_(directory) {}

  Object* node(const std::string& service = kService) {
    Object* n = host_.create();
    if (!n) return nullptr;
    host_.enterTree(n);
    host_.call(n, "configure", {Value::string(pds_), Value::string(service)});
    host_.call(n, "set_plc_directory", {Value::string(directory_)});
    return n;
  }

  // Starts one request on `n`, pumps it frame by frame until one of `until` arrives, prints the
  // step's line, and answers that signal (an empty name when none came).
  Signal step(Object* n, const std::string& what, const std::string& method, const std::vector<Value>& args,
              const std::vector<const char*>& until) {
    const size_t seen = host_.signals.size();
    const auto started = std::chrono::steady_clock::now();
    host_.call(n, method, args);
    Signal got{n, "", {}};
    for (int frame = 0; frame < kMaxFrames && got.name.empty(); ++frame) {
      host_.process(n, 0.016);
      for (size_t k = seen; k < host_.signals.size() && got.name.empty(); ++k)
        for (const char* name : until)
          if (host_.signals[k].name == name) got = host_.signals[k];
      if (got.name.empty()) std::this_thread::sleep_for(kFrame);
    }
    line(what, got.name.empty() ? "no signal within 30 s" : summary(got), started);
    if (got.name.empty() || got.name == "authentication_failed" || got.name == "request_failed") failed_ = true;
    return got;
  }

  // A step that is not a node call (the browser, the directory): its line and timing.
  void line(const std::string& what, const std::string& result, std::chrono::steady_clock::time_point started) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("%2d  %-44s -> %-80s %5lld ms\n", ++count_, what.c_str(), result.c_str(),
                static_cast<long long>(ms.count()));
  }
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  Host& host_;
  std::string pds_, directory_;
  int count_ = 0;
  bool failed_ = false;
};

using Signals = std::vector<const char*>;
const Signals kRecord = {"record_received", "request_failed", "session_expired"};
const Signals kAuth = {"authenticated", "authentication_failed", "session_expired"};
Value str(const std::string& s) { return Value::string(s); }
std::string rkeyOf(const Signal& s) {
  std::string uri = s.args.size() == 2 ? text(s.args[1].get("uri")) : "";
  return uri.substr(uri.rfind('/') + 1);
}

// The DID the loopback directory gives for a handle (the directory's resolveHandle).
std::string resolveHandle(const DirectoryFront& front, const std::string& handle) {
  std::string body;
  CURL* curl = curl_easy_init();
  if (!curl) return {};
  const std::string url = front.url(std::string(DirectoryFront::kResolveHandle) + "?handle=" + handle);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(d, size * n);
    return size * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  size_t at = body.find("did:");
  if (rc != CURLE_OK || at == std::string::npos) return {};
  return body.substr(at, body.find('"', at) - at);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PDS_URL PLC_URL\n", argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep the lines in order with the library's stderr
  curl_global_init(CURL_GLOBAL_DEFAULT);

  std::unique_ptr<Peers> peers;
  PeerAccount alice, bob;
  try {
    peers = Peers::attach(argv[1], argv[2]);
    const std::string suffix = std::to_string(std::random_device{}() % 100000);
    alice = peers->createAccount("alice" + suffix);
    bob = peers->createAccount("bob" + suffix);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo: %s\n", e.what());
    return 1;
  }
  // The reference directory serves DID documents only; the front also answers resolveHandle.
  DirectoryFront front(*peers);
  std::printf("demo: PDS %s, PLC directory %s (through %s), accounts %s and %s\n\n", peers->pdsUrl().c_str(),
              peers->plcUrl().c_str(), front.url("").c_str(), alice.handle.c_str(), bob.handle.c_str());

  Host host({4, 7, 0});
  if (!host.load()) {
    std::fprintf(stderr, "demo: the library did not load\n");
    return 1;
  }
  host.initialize();
  Demo demo(host, peers->pdsUrl(), front.url(""));

  // Password sign-in and the signed-in account's records.
  Object* game = demo.node();
  demo.step(game, "sign in with an app password", "login", {str(alice.handle), str(alice.app_password)}, kAuth);
  Signal first = demo.step(game, "create a record", "request_create_record",
                           {str(kCollection), str(""), str(""), str(note("hello from kelvarin"))}, kRecord);
  const std::string rkey = rkeyOf(first);
  demo.step(game, "read it back", "request_get_record", {str(""), str(kCollection), str(rkey)}, kRecord);
  demo.step(game, "create a second record", "request_create_record",
            {str(kCollection), str("second"), str(""), str(note("the second note"))}, kRecord);
  Signal page = demo.step(game, "list them, one per page", "request_list_records",
                          {str(""), str(kCollection), Value::integer(1), str("")}, kRecord);
  const std::string cursor = page.args.size() == 2 ? text(page.args[1].get("cursor")) : "";
  demo.step(game, "list the next page with the cursor", "request_list_records",
            {str(""), str(kCollection), Value::integer(1), str(cursor)}, kRecord);
  demo.step(game, "update the first record", "request_put_record",
            {str(kCollection), str(rkey), str(""), str(""), str(note("hello again, updated"))}, kRecord);
  demo.step(game, "read the update", "request_get_record", {str(""), str(kCollection), str(rkey)}, kRecord);
  demo.step(game, "delete the first record", "request_delete_record", {str(kCollection), str(rkey), str("")},
            kRecord);

  // A blob and a record that refers to it.
  Signal blob = demo.step(game, "upload a small PNG", "request_upload_blob", {str(kPngBase64), str("image/png")},
                          kRecord);
  const Value* uploaded = blob.args.size() == 2 ? blob.args[1].get("blob") : nullptr;
  const Value* size = uploaded ? uploaded->get("size") : nullptr;
  const std::string image = size ? R"(,"image":{"$type":"blob","ref":{"$link":")" +
                                           text(at(*uploaded, {"ref", "$link"})) + R"("},"mimeType":")" +
                                           text(uploaded->get("mimeType")) + R"(","size":)" +
                                           size->describe() + "}"
                                     : std::string();
  demo.step(game, "create a record with the picture", "request_create_record",
            {str(kCollection), str("picture"), str(""), str(note("a picture", image))}, kRecord);

  // Another account's record: bob writes one, alice's node reads it from bob's PDS.
  Object* bobs = demo.node(std::string(kService) + ".bob");
  demo.step(bobs, "bob signs in (another account)", "login", {str(bob.handle), str(bob.app_password)}, kAuth);
  demo.step(bobs, "bob writes a record", "request_create_record",
            {str(kCollection), str("for-everyone"), str(""), str(note("bob's public note"))}, kRecord);
  host.free(bobs);
  auto asked = std::chrono::steady_clock::now();
  const std::string bobs_did = resolveHandle(front, bob.handle);
  demo.line("resolve bob's handle (loopback directory)", bobs_did.empty() ? "no DID" : bobs_did, asked);
  if (bobs_did.empty()) demo.fail();
  demo.step(game, "read bob's record from his PDS", "request_get_record",
            {str(bobs_did), str(kCollection), str("for-everyone")}, kRecord);
  host.free(game);

  // OAuth in a fresh node: the PDS's own sign-in page in headless Chromium, then a DPoP read.
  Object* oauth = demo.node();
  Signal url = demo.step(oauth, "begin OAuth sign-in", "oauth_begin",
                         {str(alice.handle), str(""), str(kRedirect), str("")},
                         Signals{"oauth_url_ready", "authentication_failed"});
  std::string back, problem;
  auto browsing = std::chrono::steady_clock::now();
  if (url.name == "oauth_url_ready")
    back = kelvarin::testing::signInInBrowser(text(&url.args[0]), kRedirect, alice.handle, alice.password, problem);
  else
    problem = "no authorization URL";
  demo.line("sign in on the PDS's page (Chromium)", back.empty() ? problem : "sent back to " + back.substr(0, back.find('?')) + " with code, state, iss", browsing);
  if (back.empty()) demo.fail();
  demo.step(oauth, "complete OAuth sign-in", "oauth_complete",
            {str(kelvarin::testing::queryParam(back, "code")), str(kelvarin::testing::queryParam(back, "state")),
             str(kelvarin::testing::queryParam(back, "iss"))},
            kAuth);
  demo.step(oauth, "read a record with DPoP", "request_get_record", {str(""), str(kCollection), str("second")},
            kRecord);
  host.free(oauth);

  // The next run of the game: the stored session comes back; then the player signs out.
  Object* next = demo.node();
  demo.step(next, "restore in a fresh node", "restore", {}, kAuth);
  demo.step(next, "read with the restored session", "request_get_record",
            {str(""), str(kCollection), str("picture")}, kRecord);
  demo.step(next, "sign out", "logout", {}, Signals{"logged_out", "authentication_failed"});
  std::printf("\nis_authenticated after sign-out: %s\n", host.call(next, "is_authenticated").value.describe().c_str());
  host.free(next);
  host.deinitializeAll();

  for (const std::string& e : host.errors) std::printf("host: %s\n", e.c_str());
  curl_global_cleanup();
  const bool ok = !demo.failed() && host.errors.empty();
  std::printf("demo: %s\n", ok ? "every step answered as expected" : "some steps failed");
  return ok ? 0 : 1;
}
