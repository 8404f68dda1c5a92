// Records and blobs: the six operations behind the node's request methods. Each checks and shapes
// its arguments and hands one XRPC request to the pipeline, whose answer it returns unchanged.
#include "src/engine/engine.hpp"

#include "platform/base64.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "src/engine/engine_internal.hpp"
#include "src/engine/failure.hpp"
#include "src/engine/jsonsafe.hpp"
#include "transport/media_types.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>

namespace kelvarin {
namespace {

constexpr std::string_view kCreateRecord = "com.atproto.repo.createRecord";
constexpr std::string_view kPutRecord = "com.atproto.repo.putRecord";
constexpr std::string_view kDeleteRecord = "com.atproto.repo.deleteRecord";
constexpr std::string_view kUploadBlob = "com.atproto.repo.uploadBlob";
constexpr std::string_view kGetRecord = "com.atproto.repo.getRecord";
constexpr std::string_view kListRecords = "com.atproto.repo.listRecords";

// Only the length is checked here; the server judges the syntax.
constexpr size_t kMaxCollectionBytes = 317;
constexpr size_t kMaxRkeyBytes = 512;
constexpr size_t kMaxBlobBytes = 6291456;
constexpr int64_t kMinListLimit = 1;
constexpr int64_t kMaxListLimit = 100;

constexpr std::string_view kInvalidRequest = "InvalidRequest";
constexpr std::string_view kBadCollection = "collection must be an NSID";
constexpr std::string_view kRkeyTooLong = "rkey too long";
constexpr std::string_view kRecordNotJson = "record is not valid JSON";
constexpr std::string_view kRecordNotObject = "record must be a JSON object";
constexpr std::string_view kMimeRequired = "a MIME type is required";
constexpr std::string_view kBlobNotBase64 = "blob is not valid base64";
constexpr std::string_view kBlobTooLarge = "blob too large";

Outcome invalid(std::string_view message) { return reqFail(0, kInvalidRequest, message); }

// A member written only when its text is non-empty.
void optionalMember(json::Writer<std::string>& w, std::string_view name, std::string_view text) {
  if (!text.empty()) w.member(name, text);
}

}  // namespace

std::optional<std::string> Engine::ownDidForWrite() {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->did;
}

Outcome Engine::createRecord(std::string_view collection, std::string_view rkey, std::string_view swap_commit,
                             std::string_view record_json) {
  // A create never sends "swapRecord".
  return writeRecord(kCreateRecord, collection, rkey, swap_commit, {}, record_json);
}

Outcome Engine::putRecord(std::string_view collection, std::string_view rkey, std::string_view swap_commit,
                          std::string_view swap_record, std::string_view record_json) {
  return writeRecord(kPutRecord, collection, rkey, swap_commit, swap_record, record_json);
}

Outcome Engine::writeRecord(std::string_view nsid, std::string_view collection, std::string_view rkey,
                            std::string_view swap_commit, std::string_view swap_record,
                            std::string_view record_json) {
  if (collection.empty() || collection.size() > kMaxCollectionBytes) return invalid(kBadCollection);
  if (rkey.size() > kMaxRkeyBytes) return invalid(kRkeyTooLong);
  if (!jsonsafe::within(record_json)) return invalid(kRecordNotJson);
  auto record = json::parse(record_json);
  if (!record) return invalid(kRecordNotJson);
  if (record->getObject() == nullptr) return invalid(kRecordNotObject);
  // After the argument checks, so that a bad argument reads the same signed in or out.
  auto did = ownDidForWrite();
  if (!did) return reqFail(0, engine_internal::kAuthenticationRequired, engine_internal::kSignInBeforeWriting);

  std::string body;
  json::Writer<std::string> w(body);
  w.beginObject().member("repo", *did).member("collection", collection);
  optionalMember(w, "rkey", rkey);
  optionalMember(w, "swapCommit", swap_commit);
  optionalMember(w, "swapRecord", swap_record);
  w.key("record").value(*record).endObject();
  return write(nsid, body, media_type::kJson);
}

Outcome Engine::deleteRecord(std::string_view collection, std::string_view rkey, std::string_view swap_commit) {
  auto did = ownDidForWrite();
  if (!did) return reqFail(0, engine_internal::kAuthenticationRequired, engine_internal::kSignInBeforeWriting);
  // Nothing checked locally: the server's answer to a bad collection or key comes back as it is.
  std::string body;
  json::Writer<std::string> w(body);
  w.beginObject().member("repo", *did).member("collection", collection).member("rkey", rkey);
  optionalMember(w, "swapCommit", swap_commit);
  w.endObject();
  return write(kDeleteRecord, body, media_type::kJson);
}

Outcome Engine::uploadBlob(std::string_view b64_data, std::string_view mime) {
  if (mime.empty()) return invalid(kMimeRequired);
  // The size is known from the text alone: an oversized blob costs no allocation of its size.
  auto size = base64::decodedSize(b64_data);
  if (!size) return invalid(kBlobNotBase64);
  if (*size > kMaxBlobBytes) return invalid(kBlobTooLarge);
  std::string blob;
  if (!base64::decode(b64_data, blob)) return invalid(kBlobNotBase64);
  return write(kUploadBlob, blob, mime);
}

Outcome Engine::getRecord(std::string_view repo, std::string_view collection, std::string_view rkey) {
  TargetResult resolved = resolveTarget(repo);
  if (auto* f = std::get_if<Failure>(&resolved)) return outcome::RequestFailed{std::move(*f)};
  const Target& target = std::get<Target>(resolved);
  const XrpcClient::QueryParam params[] = {{"repo", target.repo}, {"collection", collection}, {"rkey", rkey}};
  return read(kGetRecord, target, params, xrpc::kMaxRecordAnswerBytes);
}

Outcome Engine::listRecords(std::string_view repo, std::string_view collection, int64_t limit,
                            std::string_view cursor) {
  TargetResult resolved = resolveTarget(repo);
  if (auto* f = std::get_if<Failure>(&resolved)) return outcome::RequestFailed{std::move(*f)};
  const Target& target = std::get<Target>(resolved);

  std::array<char, 4> digits{};  // at most "100"
  int64_t clamped = std::clamp(limit, kMinListLimit, kMaxListLimit);
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), clamped).ptr;
  std::string_view limit_text(digits.data(), static_cast<size_t>(end - digits.data()));

  std::array<XrpcClient::QueryParam, 4> params = {{{"repo", target.repo},
                                                   {"collection", collection},
                                                   {"limit", limit_text},
                                                   {"cursor", cursor}}};
  size_t count = cursor.empty() ? 3 : 4;
  return read(kListRecords, target, std::span(params.data(), count), xrpc::kMaxListAnswerBytes);
}

}  // namespace kelvarin
