// Registration, node life and reload, through the built library as each engine version loads it.
#include "tests/host/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelvarin::host {
namespace {

// One row ties an engine version to the registration and construction functions the library must
// look up on it.
struct VersionCase {
  EngineVersion version;
  const char* register_function;
  const char* construct_function;
};
// The registration function differs in each row, while 4.2 and 4.3 share a construction function.
// The table feeds the whole Registration suite, so a new row runs every test of it.
const VersionCase kVersions[] = {
    {{4, 2, 1}, "classdb_register_extension_class2", "classdb_construct_object"},
    {{4, 3, 0}, "classdb_register_extension_class3", "classdb_construct_object"},
    {{4, 4, 1}, "classdb_register_extension_class4", "classdb_construct_object2"},
    {{4, 7, 0}, "classdb_register_extension_class6", "classdb_construct_object3"},
};

// An empty result means that the method returns nothing, which is checked through has_return
// rather than through a type.
struct MethodShape {
  const char* name;
  std::vector<Type> arguments;
  std::optional<Type> result;
};
const Type S = Type::string, I = Type::integer;
// Compared with the registered methods index by index, so the order of rows counts as much as
// their content. Inserting a method in the middle of the library's list needs the row at the same
// place here.
const MethodShape kMethods[] = {
    {"configure", {S, S}, {}},
    {"login", {S, S}, {}},
    {"logout", {}, {}},
    {"restore", {}, {}},
    {"is_authenticated", {}, Type::boolean},
    {"has_secure_storage", {}, Type::boolean},
    {"request_get_record", {S, S, S}, I},
    {"request_list_records", {S, S, I, S}, I},
    {"request_create_record", {S, S, S, S}, I},
    {"request_put_record", {S, S, S, S, S}, I},
    {"request_delete_record", {S, S, S}, I},
    {"request_upload_blob", {S, S}, I},
    {"pump", {}, {}},
    {"set_plc_directory", {S}, {}},
    {"oauth_begin", {S, S, S, S}, {}},
    {"oauth_complete", {S, S, S}, {}},
};

// Signal arguments carry names that must match, unlike method arguments, which are expected to
// have empty names.
struct SignalShape {
  const char* name;
  std::vector<std::pair<std::string, Type>> arguments;
};
const SignalShape kSignals[] = {
    {"authenticated", {{"session", Type::dictionary}}},
    {"authentication_failed", {{"error", S}, {"message", S}}},
    {"oauth_url_ready", {{"url", S}}},
    {"session_expired", {}},
    {"logged_out", {}},
    {"record_received", {{"request_id", I}, {"result", Type::dictionary}}},
    {"request_failed", {{"request_id", I}, {"error", S}, {"message", S}}},
};

// Each test gets a host of its own, loaded and then initialized, so counters and ids start fresh.
// A failed load is fatal in SetUp, and the test body is then skipped. Unloading is left to the
// tests that check what remains afterwards.
class Registration : public testing::TestWithParam<VersionCase> {
 protected:
  Host host{GetParam().version};
  void SetUp() override {
    ASSERT_TRUE(host.load());
    host.initialize();
  }
};

TEST_P(Registration, AsksOnlyForFunctionsTheVersionHas) {
  // The streamed message is evaluated only when the check fails, so begin() is not dereferenced on
  // an empty set. The same holds for errors.front() below.
  EXPECT_TRUE(host.unknown_asked.empty()) << *host.unknown_asked.begin();
  auto asked = [&](const std::string& name) {
    return std::find(host.asked.begin(), host.asked.end(), name) != host.asked.end();
  };
  EXPECT_TRUE(asked(GetParam().register_function));
  EXPECT_TRUE(asked(GetParam().construct_function));
  // Both directions are checked: an older engine must not be asked for the newer function. Of the
  // four versions, 4.2 expects neither of these two names, 4.3 and 4.4 only the string one, and
  // 4.7 both.
  EXPECT_EQ(asked("get_godot_version2"), GetParam().version.minor >= 5);
  EXPECT_EQ(asked("string_new_with_utf8_chars_and_len2"), GetParam().version.minor >= 3);
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_P(Registration, RecordsTheClassUnderNodeWithItsOptions) {
  // This is the level whose deinitialize(2) takes the class away again in the teardown test below.
  EXPECT_EQ(host.minimumLevel(), 2);
  const RegisteredClass* c = host.findClass("AtprotoClient");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->parent, "Node");
  EXPECT_EQ(c->registered_with, GetParam().register_function);
  EXPECT_TRUE(c->is_exposed);
  EXPECT_FALSE(c->is_virtual);
  EXPECT_FALSE(c->is_abstract);
  EXPECT_FALSE(c->is_runtime);
  EXPECT_FALSE(c->has_icon);
  EXPECT_FALSE(c->other_callbacks_set);
  EXPECT_NE(c->create, nullptr);
  EXPECT_NE(c->free, nullptr);
  EXPECT_NE(c->recreate, nullptr);
}

TEST_P(Registration, RegistersTheMethodsInOrderWithTypesAndNoNames) {
  const RegisteredClass* c = host.findClass("AtprotoClient");
  ASSERT_NE(c, nullptr);
  // Fatal, because the loop below indexes the registered methods by the table's positions.
  ASSERT_EQ(c->methods.size(), std::size(kMethods));
  for (size_t k = 0; k < std::size(kMethods); ++k) {
    const RegisteredMethod& m = c->methods[k];
    const MethodShape& want = kMethods[k];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(m.name, want.name);
    EXPECT_EQ(m.flags, 1u);
    EXPECT_EQ(m.argument_types, want.arguments);
    EXPECT_EQ(m.default_argument_count, 0u);
    for (size_t a = 0; a < m.argument_names.size(); ++a) {
      EXPECT_EQ(m.argument_names[a], "");
      EXPECT_EQ(m.argument_usages[a], 6u);
      EXPECT_EQ(m.argument_metadata[a], 0);
    }
    EXPECT_EQ(m.has_return, want.result.has_value());
    // The return fields are compared only where the table expects a result; for the other methods
    // has_return alone is checked.
    if (want.result) {
      EXPECT_EQ(m.return_type, *want.result);
      EXPECT_EQ(m.return_name, "");
      EXPECT_EQ(m.return_usage, 6u);
    }
  }
}

TEST_P(Registration, RegistersTheSignalsWithNamedArguments) {
  const RegisteredClass* c = host.findClass("AtprotoClient");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->signals.size(), std::size(kSignals));
  for (size_t k = 0; k < std::size(kSignals); ++k) {
    SCOPED_TRACE(kSignals[k].name);
    EXPECT_EQ(c->signals[k].name, kSignals[k].name);
    // Compares names and types as pairs in order, so swapping two arguments of one type, such as
    // error and message, fails here.
    EXPECT_EQ(c->signals[k].arguments, kSignals[k].arguments);
    for (uint32_t usage : c->signals[k].usages) EXPECT_EQ(usage, 6u);
  }
}

TEST_P(Registration, OffersOnlyTheTwoVirtuals) {
  Object* node = host.create();
  ASSERT_NE(node, nullptr);
  for (const char* name : {"_process", "_enter_tree"}) EXPECT_TRUE(host.hasVirtual(node, name)) << name;
  // The last name shows that the lookup must match whole names: a prefix match on _process would
  // wrongly accept _process2.
  for (const char* name : {"_ready", "_exit_tree", "_physics_process", "_input", "_notification", "_process2"})
    EXPECT_FALSE(host.hasVirtual(node, name)) << name;
  host.free(node);
}

TEST_P(Registration, EditorLevelKeepsTheClassSceneLevelRemovesIt) {
  // Levels go down from the highest. Level 3 must leave the class in place, and only level 2 may
  // remove it. The block count is read after that, when everything allocated for registration has
  // to be returned.
  host.deinitialize(3);
  EXPECT_NE(host.findClass("AtprotoClient"), nullptr);
  host.deinitialize(2);
  EXPECT_EQ(host.findClass("AtprotoClient"), nullptr);
  EXPECT_EQ(host.counters.engine_blocks_live, 0) << "registration data or guard pool left behind";
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// Frees one node right after it has accepted a request, without pumping it, while a second node
// stays alive. The counts are then asked with the freed node's pointer, which serves only as a key
// by that time.
TEST_P(Registration, FreeingANodeDestroysItsObjectOnce) {
  Object* a = host.create();
  Object* b = host.create();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(host.call(a, "request_get_record", {Value::string(""), Value::string("c"), Value::string("k")}).value.i, 1);
  host.free(a);
  EXPECT_FALSE(host.alive(a));
  EXPECT_EQ(host.destroyCount(a), 1);
  EXPECT_EQ(host.freeInstanceCalls(a), 1);
  EXPECT_TRUE(host.alive(b));
  host.free(b);
  // Objects must be gone as soon as both nodes are freed, but engine blocks are counted only after
  // deinitialization, since registration holds some until then.
  EXPECT_EQ(host.counters.objects_live, 0);
  host.deinitializeAll();
  EXPECT_EQ(host.counters.engine_blocks_live, 0) << "a node record was not freed";
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

TEST_P(Registration, EachObjectIsPostInitializedOnce) {
  Object* node = host.create();
  ASSERT_NE(node, nullptr);
  auto n = host.notificationsOf(node);
  // An exact count catches both a notification that is missing and one that is sent twice.
  EXPECT_EQ(std::count(n.begin(), n.end(), 0), 1);
  host.free(node);
}

// The engine's object outlives the reload under the same pointer, while the library instance
// behind it is replaced. Ids show the new state: the old instance hands out 1 and 2, and the new
// one starts at 1 again.
TEST_P(Registration, AReloadRecreatesInstancesSignedOutWithIdsFromOne) {
  Object* node = host.create();
  ASSERT_NE(node, nullptr);
  for (int64_t want : {1, 2})
    EXPECT_EQ(host.call(node, "request_get_record", {Value::string(""), Value::string("c"), Value::string("k")}).value.i,
              want);
  void* before = host.instanceOf(node);
  host.reload();
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
  EXPECT_TRUE(host.alive(node));
  EXPECT_NE(host.instanceOf(node), nullptr);
  EXPECT_NE(host.instanceOf(node), before);
  // The reload frees the old instance without destroying the object. The final free adds the
  // second instance call and the single destroy.
  EXPECT_EQ(host.freeInstanceCalls(node), 1);
  EXPECT_FALSE(host.call(node, "is_authenticated").value.b);
  EXPECT_EQ(host.call(node, "request_get_record", {Value::string(""), Value::string("c"), Value::string("k")}).value.i, 1);
  host.free(node);
  EXPECT_EQ(host.destroyCount(node), 1);
  EXPECT_EQ(host.freeInstanceCalls(node), 2);
  host.deinitializeAll();
  EXPECT_TRUE(host.errors.empty()) << host.errors.front();
}

// The minor version alone names the test, as in v4_2, so two rows with the same minor would clash:
// GoogleTest requires unique names.
INSTANTIATE_TEST_SUITE_P(Engines, Registration, testing::ValuesIn(kVersions),
                         [](const auto& info) { return "v4_" + std::to_string(info.param.version.minor); });

TEST(Entry, RefusesAnEngineOlderThan42) {
  Host host({4, 1, 3});
  EXPECT_FALSE(host.load());
  // Even while refusing, the library must not ask for a function that 4.1 lacks. No initialize()
  // follows, as the load has failed.
  EXPECT_TRUE(host.unknown_asked.empty());
  EXPECT_EQ(host.findClass("AtprotoClient"), nullptr);
}

}  // namespace
}  // namespace kelvarin::host

namespace kelvarin::host {
namespace {

// Engine memory running out: a node that cannot be made gives the engine no object; what the
// library cannot do without (registration, re-creation after a reload) stops the process.
class OutOfEngineMemory : public testing::TestWithParam<EngineVersion> {
 protected:
  // In this style the child process runs the test binary anew up to the death test instead of
  // continuing from a fork, which matters when threads may be running.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(OutOfEngineMemory, ANodeThatCannotBeMadeGivesNoObject) {
  Host host(GetParam());
  ASSERT_TRUE(host.load());
  host.initialize();
  // Set only after initialize(), because registration allocates too and would stop the process. A
  // budget of 0 refuses the next allocation, and -1 lifts the limit, so the second create() shows
  // that the failure left the library usable.
  host.mem_alloc_budget = 0;
  EXPECT_EQ(host.create(), nullptr);
  EXPECT_EQ(host.counters.objects_live, 0);
  host.mem_alloc_budget = -1;
  Object* node = host.create();
  ASSERT_NE(node, nullptr);
  host.free(node);
}

// The budget drops between load() and initialize(), so registration is what runs out. If the load
// itself fails, abort() ends the child without printing OOM, and the test fails instead of passing
// for the wrong reason.
TEST_P(OutOfEngineMemory, RegistrationStopsTheProcess) {
  EXPECT_DEATH(
      {
        Host host(GetParam());
        if (!host.load()) std::abort();
        host.mem_alloc_budget = 0;
        host.initialize();
      },
      "OOM");
}

// A live node is needed first, as without one the reload would have nothing to re-create. The
// budget is cut from the callback, inside the reload, so that loading and the first creation have
// all the memory they need.
TEST_P(OutOfEngineMemory, ReCreationStopsTheProcess) {
  EXPECT_DEATH(
      {
        Host host(GetParam());
        if (!host.load()) std::abort();
        host.initialize();
        if (!host.create()) std::abort();
        host.reload([&] { host.mem_alloc_budget = 0; });
      },
      "OOM");
}

// Covers just the first and the last version of kVersions.
INSTANTIATE_TEST_SUITE_P(Engines, OutOfEngineMemory,
                         testing::Values(EngineVersion{4, 2, 1}, EngineVersion{4, 7, 0}),
                         [](const auto& info) { return "v4_" + std::to_string(info.param.minor); });

}  // namespace
}  // namespace kelvarin::host
