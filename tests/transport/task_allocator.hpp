// Replaces the allocation functions of the test binary so that a test can make every allocation
// of the Io's tasks fail (a task is known by its cancel signal), and only theirs.
#pragma once

namespace kelvarin::testing {

void failTaskAllocations(bool fail);

}  // namespace kelvarin::testing
