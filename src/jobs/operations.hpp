// What a job thread runs: the Engine operation of a job's op, with the job's fields.
#pragma once

#include "src/jobs/core.hpp"

#include <string_view>

namespace kelvarin::operations {

inline constexpr std::string_view kInternalErrorCode = "InternalError";
inline constexpr std::string_view kUnexpectedMessage = "operation failed unexpectedly";

// One Outcome; running out of memory is std::bad_alloc.
Outcome run(Engine& engine, const Core::Job& job);
// What an operation that ended in an exception other than running out of memory gives: its
// kind's failure ("InternalError"). std::bad_alloc when out of memory.
Outcome unexpectedFailure(Core::Kind kind);
// The kind of result an op posts.
Core::Kind kindOf(Core::Op op);
// The PLC directory setting; its error is not reported.
void setPlcDirectory(Engine& engine, std::string_view url);

}  // namespace kelvarin::operations
