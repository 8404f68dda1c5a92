/* The C face of the keychain: one secret per service and account in the desktop Secret Service,
 * kept as raw bytes. Exported from the extension for any code in the process; names are
 * NUL-terminated. Every call blocks until the service has answered. */
#pragma once

#include <stddef.h>

#define KELVARIN_BRIDGE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* 0 stored (replacing any secret under the same pair), -1 failed. */
KELVARIN_BRIDGE_EXPORT int libsecret_bridge_store(const char* service, const char* account,
                                                  const void* data, size_t data_len);

/* The secret's length, its bytes copied to the start of out; -1 no such secret; -2 the service
 * failed or the secret is longer than out_capacity (out is then left as it was). */
KELVARIN_BRIDGE_EXPORT int libsecret_bridge_lookup(const char* service, const char* account,
                                                   void* out, size_t out_capacity);

/* 0 done, also when nothing matched; -1 failed. */
KELVARIN_BRIDGE_EXPORT int libsecret_bridge_delete(const char* service, const char* account);

/* Writes the service names holding a secret for account to out, each ended by a NUL byte, in the
 * order the service lists them; a name that does not fit is passed over. Returns the number
 * written, or -1 when the service failed. */
KELVARIN_BRIDGE_EXPORT int libsecret_bridge_search(const char* account, void* out,
                                                   size_t out_capacity);

#ifdef __cplusplus
}
#endif
