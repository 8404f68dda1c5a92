// Delivery of finished results as signals, on the thread that pumps (the engine's main thread).
#include "src/node/atproto_client.hpp"

#include "platform/godot/values.hpp"
#include "src/jobs/operations.hpp"
#include "src/node/json_variant.hpp"

#include <vector>

namespace kelvarin {
namespace {

constexpr std::string_view kExpiredCode = "ExpiredToken";
constexpr std::string_view kExpiredMessage = "session expired; sign in again";

godot::Variant text(std::string_view bytes) {
  godot::String s = json_variant::str(bytes);
  return godot::Variant::ofString(s);
}

}  // namespace

bool AtprotoClient::emit(const char* signal, godot::ConstVariantPtr const* args, godot::Int count) {
  Emission emission{emitting_};
  emitting_ = &emission;
  try {
    godot::emitSignal(base_, godot::name(signal), args, count);
  } catch (...) {
    if (!emission.node_gone) emitting_ = emission.outer;  // never left pointing at a dead frame
    throw;
  }
  if (emission.node_gone) return false;  // `this` is freed memory now
  emitting_ = emission.outer;
  return true;
}

bool AtprotoClient::emitRequestFailed(int64_t id, std::string_view code, std::string_view message) {
  godot::Variant request_id = godot::Variant::ofInt(id);
  godot::Variant error = text(code);
  godot::Variant msg = text(message);
  const godot::ConstVariantPtr args[] = {request_id.ptr(), error.ptr(), msg.ptr()};
  return emit("request_failed", args, 3);
}

bool AtprotoClient::fail(std::string_view code, std::string_view message) {
  godot::Variant error = text(code);
  godot::Variant msg = text(message);
  const godot::ConstVariantPtr args[] = {error.ptr(), msg.ptr()};
  return emit("authentication_failed", args, 2);
}

void AtprotoClient::pump() {
  std::vector<Core::Item> batch;
  core_->drain(batch);
  // A handler may pump again: it then delivers what was posted since this batch was taken.
  for (Core::Item& item : batch) {
    if (!deliverOrFail(item)) return;  // a handler freed the node: the rest of the batch goes with it
    item.outcome = outcome::LoggedOut{};  // the delivered payload is released at once
    item.record = {};
  }
}

// One item that cannot be delivered does not take the rest of the batch with it.
bool AtprotoClient::deliverOrFail(Core::Item& item) {
  try {
    return deliver(item);
  } catch (const std::bad_alloc&) {
    return true;  // this item's signals are lost; the next may fit
  } catch (...) {
  }
  try {
    item.outcome = operations::unexpectedFailure(item.kind);
    return deliver(item);
  } catch (...) {
    return true;
  }
}

bool AtprotoClient::deliverRecord(int64_t id, const ReadRecord& record) {
  // Released after the result: the engine then frees the result's containers while the Strings
  // among them still live, and our Strings after, so that what it frees does not add up to one
  // free block at the top of the C heap, which the C library would give back to the OS for the
  // next delivery to fault in again (up to a third of a record's main-thread time).
  json_variant::SharedStrings strings;
  godot::Dictionary result;
  json_variant::toDictionary(record, strings, result);
  godot::Variant request_id = godot::Variant::ofInt(id);
  godot::Variant result_variant = result.toVariant();
  const godot::ConstVariantPtr args[] = {request_id.ptr(), result_variant.ptr()};
  return emit("record_received", args, 2);
}

bool AtprotoClient::deliver(Core::Item& item) {
  Outcome& o = item.outcome;
  if (auto* a = std::get_if<outcome::Authenticated>(&o)) {
    godot::Dictionary session;
    json_variant::setString(session, "did", a->info.did);
    json_variant::setString(session, "handle", a->info.handle);
    json_variant::setString(session, "pds_host", a->info.pds_host);
    json_variant::setInt(session, "expires_at", a->info.expires_at);
    godot::Variant session_variant = session.toVariant();
    const godot::ConstVariantPtr args[] = {session_variant.ptr()};
    return emit("authenticated", args, 1);
  }
  if (auto* f = std::get_if<outcome::AuthFailed>(&o)) return fail(f->failure.code, f->failure.message);
  if (std::holds_alternative<outcome::LoggedOut>(o)) return emit("logged_out", nullptr, 0);
  if (std::holds_alternative<outcome::SessionExpired>(o)) {
    if (!emit("session_expired", nullptr, 0)) return false;
    if (item.kind != Core::Kind::record) return true;
    return emitRequestFailed(item.id, kExpiredCode, kExpiredMessage);
  }
  if (std::holds_alternative<outcome::Record>(o)) return deliverRecord(item.id, item.record);
  if (auto* u = std::get_if<outcome::OAuthUrl>(&o)) {
    godot::Variant url = text(u->url);
    const godot::ConstVariantPtr args[] = {url.ptr()};
    return emit("oauth_url_ready", args, 1);
  }
  if (auto* rf = std::get_if<outcome::RequestFailed>(&o))
    return emitRequestFailed(item.id, rf->failure.code, rf->failure.message);
  return true;
}

}  // namespace kelvarin
