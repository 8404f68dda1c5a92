/*
 * Makes and frees the node record and turns script calls into jobs on its Core. Text arguments
 * become Secret copies, the job copies them again, and the call returns without waiting for the
 * operation. Results gather in the Core until process runs pump on the main thread. Sign-in,
 * sign-out, restore and OAuth jobs carry id 0, while a request takes a new id and returns it so
 * that its later result can be matched. configure, setPlcDirectory and the two state queries call
 * the engine directly.
 */
#include "src/node/atproto_client.hpp"

#include "platform/godot/destroy_guard.hpp"
#include "platform/log.hpp"
#include "src/jobs/operations.hpp"

#include <new>

namespace kelvarin {
namespace {

constexpr std::string_view kReadyLine = "kelvarin: AtprotoClient ready";
constexpr std::string_view kThreadFailedMessage = "could not start worker thread";

}  // namespace

// Acquires the memory, the Core and the engine object in that order, and a step that fails gives
// back what the earlier ones took. No record is constructed until all three exist, so the failure
// paths free the memory without running a destructor.
AtprotoClient* AtprotoClient::make(const godot::EngineAllocator& allocator, godot::ObjectPtr existing) {
  void* memory = allocator.allocate(sizeof(AtprotoClient));
  if (!memory) return nullptr;
  auto core = Core::create();
  if (!core) {
    allocator.deallocate(memory);
    return nullptr;
  }
  // A re-create brings its engine object along; otherwise a new object of the parent class is
  // made.
  godot::ObjectPtr base = existing ? existing : godot::constructObject(godot::name(kParentName));
  if (!base) {
    (*core)->close();
    (*core)->release();
    allocator.deallocate(memory);
    return nullptr;
  }
  // The record takes over the one reference Core::create returned; destroy gives it back.
  auto* node = new (memory) AtprotoClient(allocator, base, *core);
  // The engine keeps the instance a re-create returns; only a new object is told about it here.
  if (!existing) godot::api().object_set_instance(base, godot::name(kClassName), node);
  godot::attachGuard(base);  // without memory for it, the engine's lookup makes one on demand
  return node;
}

AtprotoClient* AtprotoClient::create(const godot::EngineAllocator& allocator) { return make(allocator, nullptr); }

AtprotoClient* AtprotoClient::recreate(const godot::EngineAllocator& allocator, godot::ObjectPtr existing) {
  AtprotoClient* node = make(allocator, existing);
  if (!node) godot::outOfMemory();
  return node;
}

// Emissions are marked first because they lie on the stacks of callers still running, which read
// node_gone after the node's memory is gone. Closing before releasing drops the pending results
// and makes running jobs discard theirs. With two jobs running the count falls from 3 to 2 here,
// and the last job to end frees the Core.
void AtprotoClient::destroy(AtprotoClient* node, const godot::EngineAllocator& allocator) {
  for (Emission* e = node->emitting_; e; e = e->outer) e->node_gone = true;
  node->core_->close();
  node->core_->release();
  node->~AtprotoClient();
  allocator.deallocate(node);
}

void AtprotoClient::enterTree() { log::info(kReadyLine); }

void AtprotoClient::process(double) { pump(); }

Secret AtprotoClient::utf8(ConstStringPtr text) {
  const auto length = static_cast<size_t>(godot::stringLength(text));
  // Ten characters get 4 * 10 + 1 = 41 bytes. The scratch is a Secret too, as it may hold a
  // password.
  Secret scratch = Secret::ofSize(4 * length + 1);  // the longest UTF-8 form plus one
  godot::api().string_to_utf8_chars(text, scratch.data(), static_cast<godot::Int>(scratch.size()));
  return Secret(std::string_view(scratch.c_str()));  // up to the first zero byte
}

void AtprotoClient::configure(ConstStringPtr pds_host, ConstStringPtr service) {
  Secret host = utf8(pds_host);
  Secret id = utf8(service);
  // Covers the engine call alone: running out of memory while converting the arguments above still
  // leaves as std::bad_alloc.
  try {
    core_->engine().configure(host.view(), id.view());
  } catch (const std::bad_alloc&) {
    // errors of configure are not reported
  }
}

void AtprotoClient::setPlcDirectory(ConstStringPtr url) {
  Secret text = utf8(url);
  try {
    operations::setPlcDirectory(core_->engine(), text.view());
  } catch (const std::bad_alloc&) {
  }
}

bool AtprotoClient::isAuthenticated() { return core_->engine().isAuthenticated(); }
bool AtprotoClient::hasSecureStorage() { return core_->engine().hasSecureStorage(); }

void AtprotoClient::startAuthJob(Core::Op op, std::string_view a, std::string_view b, std::string_view c,
                                 std::string_view d) {
  // Any failed start, be it of the thread or for lack of memory, is reported at once with the same
  // message. A handler of that signal may free the node, so callers must not touch the node after
  // this either.
  if (!Core::spawn4(core_, op, 0, a, b, c, d, 0)) (void)fail(operations::kInternalErrorCode, kThreadFailedMessage);  // nothing follows
}

void AtprotoClient::login(ConstStringPtr identifier, ConstStringPtr app_password) {
  Secret id = utf8(identifier);
  Secret password = utf8(app_password);
  // The views need to last only until spawn4 returns, since it copies them into the job before the
  // thread starts.
  startAuthJob(Core::Op::login, id.view(), password.view(), {}, {});
}

int64_t AtprotoClient::failRequest() {
  const int64_t id = nextId();
  // Posted rather than emitted, so the caller has the id in hand before its failure is delivered.
  core_->post(Core::Item{id, operations::unexpectedFailure(Core::Kind::record), Core::Kind::record});
  return id;
}

void AtprotoClient::failSignIn() { (void)fail(operations::kInternalErrorCode, operations::kUnexpectedMessage); }

void AtprotoClient::logout() { startAuthJob(Core::Op::logout, {}, {}, {}, {}); }
void AtprotoClient::restore() { startAuthJob(Core::Op::restore, {}, {}, {}, {}); }

void AtprotoClient::oauthBegin(ConstStringPtr identifier, ConstStringPtr client_id, ConstStringPtr redirect_uri,
                               ConstStringPtr scope) {
  Secret a = utf8(identifier), b = utf8(client_id), c = utf8(redirect_uri), d = utf8(scope);
  startAuthJob(Core::Op::oauth_begin, a.view(), b.view(), c.view(), d.view());
}

void AtprotoClient::oauthComplete(ConstStringPtr code, ConstStringPtr state, ConstStringPtr iss) {
  Secret a = utf8(code), b = utf8(state), c = utf8(iss);
  startAuthJob(Core::Op::oauth_complete, a.view(), b.view(), c.view(), {});
}

// Request methods: an id is taken only once every argument converted; a job that does not
// start spends its id all the same.
int64_t AtprotoClient::requestGetRecord(ConstStringPtr repo, ConstStringPtr collection, ConstStringPtr rkey) {
  Secret a = utf8(repo), b = utf8(collection), c = utf8(rkey);
  const int64_t id = nextId();
  // Ids start at 1, so 0 tells the caller that no job runs and no result will follow. If the
  // second request fails to start, the ids returned are 1, 0 and 3.
  return Core::spawn(core_, Core::Op::get_record, id, a.view(), b.view(), c.view(), 0) ? id : 0;
}

int64_t AtprotoClient::requestListRecords(ConstStringPtr repo, ConstStringPtr collection, int64_t limit,
                                          ConstStringPtr cursor) {
  Secret a = utf8(repo), b = utf8(collection), c = utf8(cursor);
  const int64_t id = nextId();
  // The limit is passed on as given, with no range applied here; list_records is the one op for
  // which operations::run reads it.
  return Core::spawn(core_, Core::Op::list_records, id, a.view(), b.view(), c.view(), limit) ? id : 0;
}

int64_t AtprotoClient::requestCreateRecord(ConstStringPtr collection, ConstStringPtr rkey,
                                           ConstStringPtr swap_commit, ConstStringPtr record_json) {
  Secret a = utf8(collection), b = utf8(rkey), e = utf8(swap_commit), record = utf8(record_json);
  const int64_t id = nextId();
  // The empty text stands in the swap_record place, which operations::run reads for put_record
  // only.
  return Core::spawnWrite(core_, Core::Op::create_record, id, a.view(), b.view(), e.view(), {}, record.view())
             ? id
             : 0;
}

int64_t AtprotoClient::requestPutRecord(ConstStringPtr collection, ConstStringPtr rkey, ConstStringPtr swap_commit,
                                        ConstStringPtr swap_record, ConstStringPtr record_json) {
  Secret a = utf8(collection), b = utf8(rkey), e = utf8(swap_commit), f = utf8(swap_record);
  Secret record = utf8(record_json);
  const int64_t id = nextId();
  // The swap texts have the same type, so exchanging them would compile and silently send each as
  // the other.
  return Core::spawnWrite(core_, Core::Op::put_record, id, a.view(), b.view(), e.view(), f.view(), record.view())
             ? id
             : 0;
}

int64_t AtprotoClient::requestDeleteRecord(ConstStringPtr collection, ConstStringPtr rkey,
                                           ConstStringPtr swap_commit) {
  Secret a = utf8(collection), b = utf8(rkey), e = utf8(swap_commit);
  const int64_t id = nextId();
  return Core::spawnWrite(core_, Core::Op::delete_record, id, a.view(), b.view(), e.view(), {}, {}) ? id : 0;
}

int64_t AtprotoClient::requestUploadBlob(ConstStringPtr data_b64, ConstStringPtr mime) {
  // The data stays text and is not decoded here. Raw bytes could not pass this way, as utf8 stops
  // at the first zero.
  Secret blob = utf8(data_b64), type = utf8(mime);
  const int64_t id = nextId();
  return Core::spawnUpload(core_, id, blob.view(), type.view()) ? id : 0;
}

}  // namespace kelvarin
