// How engine operations build their failures: one Failure with owned copies of its texts, or the
// Outcome around it. Codes and messages come from the callers' own tables or from the server.
#pragma once

#include "src/engine/outcome.hpp"

#include <cstdint>
#include <string_view>

namespace kelvarin {

Failure mkFailure(uint16_t status, std::string_view code, std::string_view message);

// A failure made here, before or without any HTTP status.
Failure localFailure(std::string_view code, std::string_view message);

// request_failed: record and blob operations and the request pipeline.
Outcome reqFail(uint16_t status, std::string_view code, std::string_view message);

// auth_failed: sign-in, restore and the OAuth flows.
Outcome authFail(uint16_t status, std::string_view code, std::string_view message);

}  // namespace kelvarin
