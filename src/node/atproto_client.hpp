// The AtprotoClient node record: one per engine object of the class, owning one reference to its
// Core. The node operations behind the 16 script methods run on the engine's main thread; text
// arguments arrive as engine Strings lent for the call only.
#pragma once

#include "platform/godot/allocator.hpp"
#include "platform/godot/interface.hpp"
#include "platform/secret.hpp"
#include "src/jobs/core.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin {

using godot::ConstStringPtr;

class AtprotoClient {
 public:
  static constexpr const char* kClassName = "AtprotoClient";
  static constexpr const char* kParentName = "Node";

  // Null when the record or its Core cannot be made; the engine then receives no object.
  static AtprotoClient* create(const godot::EngineAllocator& allocator);
  // After a reload, for an existing engine object: fresh Core, signed out, ids from 1.
  // Running out of memory here stops the process.
  static AtprotoClient* recreate(const godot::EngineAllocator& allocator, godot::ObjectPtr existing);
  static void destroy(AtprotoClient* node, const godot::EngineAllocator& allocator);

  void enterTree();
  void process(double delta);

  void configure(ConstStringPtr pds_host, ConstStringPtr service);
  void login(ConstStringPtr identifier, ConstStringPtr app_password);
  void logout();
  void restore();
  bool isAuthenticated();
  bool hasSecureStorage();
  int64_t requestGetRecord(ConstStringPtr repo, ConstStringPtr collection, ConstStringPtr rkey);
  int64_t requestListRecords(ConstStringPtr repo, ConstStringPtr collection, int64_t limit, ConstStringPtr cursor);
  int64_t requestCreateRecord(ConstStringPtr collection, ConstStringPtr rkey, ConstStringPtr swap_commit,
                              ConstStringPtr record_json);
  int64_t requestPutRecord(ConstStringPtr collection, ConstStringPtr rkey, ConstStringPtr swap_commit,
                           ConstStringPtr swap_record, ConstStringPtr record_json);
  int64_t requestDeleteRecord(ConstStringPtr collection, ConstStringPtr rkey, ConstStringPtr swap_commit);
  int64_t requestUploadBlob(ConstStringPtr data_b64, ConstStringPtr mime);
  void pump();
  void setPlcDirectory(ConstStringPtr url);
  void oauthBegin(ConstStringPtr identifier, ConstStringPtr client_id, ConstStringPtr redirect_uri,
                  ConstStringPtr scope);
  void oauthComplete(ConstStringPtr code, ConstStringPtr state, ConstStringPtr iss);

  // After a node operation ended in an exception other than running out of memory: a request
  // method answers with a new id whose request_failed ("InternalError") follows at the next pump,
  // a sign-in method with authentication_failed at once. std::bad_alloc when out of memory.
  int64_t failRequest();
  void failSignIn();

  godot::ObjectPtr base() const { return base_; }
  Core& core() { return *core_; }

  // The UTF-8 text of an engine String, cut at its first U+0000. std::bad_alloc when out of memory.
  static Secret utf8(ConstStringPtr text);

 private:
  AtprotoClient(godot::EngineAllocator allocator, godot::ObjectPtr base, Core* core)
      : allocator_(allocator), base_(base), core_(core) {}
  static AtprotoClient* make(const godot::EngineAllocator& allocator, godot::ObjectPtr existing);

  // One signal being emitted. A handler may free the node; destroy then marks every emission
  // still on the stack, and each returns false to the code that emitted it, which must then stop
  // touching the node.
  struct Emission {
    Emission* outer;
    bool node_gone = false;
  };

  int64_t nextId() { return next_id_++; }
  void startAuthJob(Core::Op op, std::string_view a, std::string_view b, std::string_view c, std::string_view d);
  // Each of these is false when a handler freed the node. A record arrives read (its tree and
  // shared texts, Core::post): delivering it only makes engine values.
  [[nodiscard]] bool deliver(Core::Item& item);
  [[nodiscard]] bool deliverOrFail(Core::Item& item);
  [[nodiscard]] bool deliverRecord(int64_t id, const ReadRecord& record);
  [[nodiscard]] bool emitRequestFailed(int64_t id, std::string_view code, std::string_view message);
  [[nodiscard]] bool fail(std::string_view code, std::string_view message);
  [[nodiscard]] bool emit(const char* signal, godot::ConstVariantPtr const* args, godot::Int count);

  godot::EngineAllocator allocator_;
  godot::ObjectPtr base_;
  Core* core_;
  int64_t next_id_ = 1;
  Emission* emitting_ = nullptr;  // the innermost emission of this node, if any
};

}  // namespace kelvarin
