// The node code linked into the test: a host whose library entry is the linked kelvarin_init,
// so that a test can reach a node's Core and post results into it.
#pragma once

#include "src/node/atproto_client.hpp"
#include "tests/host/host.hpp"

#include <gtest/gtest.h>

// As the library defines it.
extern "C" kelvarin::godot::Bool kelvarin_init(kelvarin::godot::GetProcAddress get_proc_address,
                                              kelvarin::godot::ClassLibraryPtr library,
                                              kelvarin::godot::Initialization* r_initialization);

namespace kelvarin::host {

class LinkedNode {
 public:
  explicit LinkedNode(EngineVersion version = {4, 4, 1}) : host(version) {
    EXPECT_TRUE(host.loadLinked(reinterpret_cast<void*>(&kelvarin_init)));
    host.initialize();
    object = host.create();
    EXPECT_NE(object, nullptr);
  }
  ~LinkedNode() {
    if (object && host.alive(object)) host.free(object);
    host.deinitializeAll();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
  }
  AtprotoClient& node() { return *static_cast<AtprotoClient*>(host.instanceOf(object)); }
  Core& core() { return node().core(); }
  void post(int64_t id, Outcome outcome, Core::Kind kind = Core::Kind::record) {
    core().post(Core::Item{id, std::move(outcome), kind});
  }
  void pump() { host.process(object); }

  Host host;
  Object* object = nullptr;
};

}  // namespace kelvarin::host
