#include "keychain/libsecret_bridge.h"

#include "keychain/identifiers.hpp"

#include <libsecret/secret.h>

#include <cstring>

namespace {

constexpr const char* kContentType = "application/octet-stream";
constexpr const char* kServiceAttr = "service";
constexpr const char* kAccountAttr = "account";
constexpr const char* kCollection = "default";

// Without SECRET_SCHEMA_DONT_MATCH_NAME the schema name takes part in every match, so items of
// other programs with the same attributes are never touched.
constinit const SecretSchema kSchema = {
    kelvarin::keychain::kSchemaName.data(),
    SECRET_SCHEMA_NONE,
    {{kServiceAttr, SECRET_SCHEMA_ATTRIBUTE_STRING},
     {kAccountAttr, SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// libsecret reads a missing attribute as "any value": a NULL or empty name would reach other
// services' secrets, so no call goes out without both names.
bool isName(const char* name) { return name != nullptr && name[0] != '\0'; }

// Keys are the constant attribute names and values are borrowed from the caller: the table frees
// nothing.
GHashTable* makeAttrs(const char* service, const char* account) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  if (service != nullptr) {  // none only for the search, which matches every service
    g_hash_table_insert(attrs, const_cast<char*>(kServiceAttr), const_cast<char*>(service));
  }
  g_hash_table_insert(attrs, const_cast<char*>(kAccountAttr), const_cast<char*>(account));
  return attrs;
}

// Every item of ours that matches, locked ones included; false when the service failed.
bool searchItems(const char* service, const char* account, SecretServiceFlags flags, GList** items) {
  *items = nullptr;
  GError* error = nullptr;
  SecretService* connection = secret_service_get_sync(flags, nullptr, &error);
  if (connection == nullptr || error != nullptr) {
    if (error != nullptr) g_error_free(error);
    if (connection != nullptr) g_object_unref(connection);
    return false;
  }
  GHashTable* attrs = makeAttrs(service, account);
  *items = secret_service_search_sync(connection, &kSchema, attrs, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_destroy(attrs);
  g_object_unref(connection);
  if (error != nullptr) {
    g_error_free(error);
    if (*items != nullptr) g_list_free_full(*items, g_object_unref);
    *items = nullptr;
    return false;
  }
  return true;
}

// A locked collection answers a lookup with nothing and a delete with success while the item stays:
// libsecret asks for an unlock prompt, which a desktop without one dismisses. So an empty answer
// is checked against the items that match, locked ones included. 1 when one is still there, 0
// when none is, -1 when the service failed.
int matchingItems(const char* service, const char* account) {
  GList* items = nullptr;
  if (!searchItems(service, account, SECRET_SERVICE_NONE, &items)) return -1;
  int found = items != nullptr ? 1 : 0;
  if (items != nullptr) g_list_free_full(items, g_object_unref);
  return found;
}

// The default collection is locked: nothing can be stored or read until the user unlocks it.
bool defaultCollectionLocked() {
  GError* error = nullptr;
  SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (connection == nullptr || error != nullptr) {
    if (error != nullptr) g_error_free(error);
    if (connection != nullptr) g_object_unref(connection);
    return true;
  }
  SecretCollection* collection =
      secret_collection_for_alias_sync(connection, kCollection, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(connection);
  if (error != nullptr) {
    g_error_free(error);
    if (collection != nullptr) g_object_unref(collection);
    return true;
  }
  if (collection == nullptr) return false;
  bool locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  return locked;
}

}  // namespace

extern "C" int libsecret_bridge_store(const char* service, const char* account, const void* data,
                                      size_t data_len) {
  if (!isName(service) || !isName(account)) return -1;
  GHashTable* attrs = makeAttrs(service, account);
  SecretValue* value = secret_value_new(static_cast<const gchar*>(data),
                                        static_cast<gssize>(data_len), kContentType);
  if (value == nullptr) {
    g_hash_table_destroy(attrs);
    return -1;
  }
  GError* error = nullptr;
  gboolean stored = secret_password_storev_binary_sync(&kSchema, attrs, kCollection, service, value,
                                                       nullptr, &error);
  secret_value_unref(value);
  g_hash_table_destroy(attrs);
  if (stored && error == nullptr) return 0;
  if (error != nullptr) g_error_free(error);
  return -1;
}

extern "C" int libsecret_bridge_lookup(const char* service, const char* account, void* out,
                                       size_t out_capacity) {
  if (!isName(service) || !isName(account)) return -2;
  GHashTable* attrs = makeAttrs(service, account);
  GError* error = nullptr;
  SecretValue* value = secret_password_lookupv_binary_sync(&kSchema, attrs, nullptr, &error);
  g_hash_table_destroy(attrs);
  if (error != nullptr) {
    g_error_free(error);
    if (value != nullptr) secret_value_unref(value);
    return -2;
  }
  if (value == nullptr) {
    if (matchingItems(service, account) != 0 || defaultCollectionLocked()) return -2;
    return -1;
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The length also has to fit the int the caller gets back.
  if (length > out_capacity || length > static_cast<gsize>(G_MAXINT)) {
    secret_value_unref(value);
    return -2;
  }
  if (length > 0) std::memcpy(out, bytes, length);
  secret_value_unref(value);
  return static_cast<int>(length);
}

extern "C" int libsecret_bridge_delete(const char* service, const char* account) {
  if (!isName(service) || !isName(account)) return -1;
  GError* error = nullptr;
  secret_password_clear_sync(&kSchema, nullptr, &error, kServiceAttr, service, kAccountAttr,
                             account, nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return -1;
  }
  // Done only when nothing matches any more (a locked item is left in place without an error).
  return matchingItems(service, account) == 0 ? 0 : -1;
}

extern "C" int libsecret_bridge_search(const char* account, void* out, size_t out_capacity) {
  if (!isName(account)) return -1;
  GList* items = nullptr;
  if (!searchItems(nullptr, account, SECRET_SERVICE_LOAD_COLLECTIONS, &items)) return -1;
  auto* dest = static_cast<char*>(out);
  size_t position = 0;
  int count = 0;
  for (GList* node = items; node != nullptr; node = node->next) {
    GHashTable* item_attrs = secret_item_get_attributes(SECRET_ITEM(node->data));
    if (item_attrs == nullptr) continue;
    const auto* name = static_cast<const char*>(g_hash_table_lookup(item_attrs, kServiceAttr));
    if (name != nullptr) {
      size_t length = std::strlen(name);
      // A name that does not fit is passed over: a later, shorter one may still fit.
      if (length + 1 <= out_capacity - position) {
        std::memcpy(dest + position, name, length + 1);
        position += length + 1;
        ++count;
      }
    }
    g_hash_table_unref(item_attrs);
  }
  if (items != nullptr) g_list_free_full(items, g_object_unref);
  return count;
}
