// What a job thread runs: the Engine operation of a job's op, with the job's fields.
#pragma once

#include "src/Core/core.hpp"

namespace kelvarin::operations {

// One Outcome; running out of memory is std::bad_alloc.
Outcome run(Engine& engine, const Core::Job& job);
// The kind of result an op posts.
Core::Kind kindOf(Core::Op op);
// The PLC directory setting; its error is not reported.
void setPlcDirectory(Engine& engine, std::string_view url);

}  // namespace kelvarin::operations
