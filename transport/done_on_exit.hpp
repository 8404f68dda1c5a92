// Marks a transport task done on every way out of it, a throw included, so that the job thread
// watching it stops waiting.
#pragma once

#include <atomic>

namespace kelvarin::transport {

struct DoneOnExit {
  std::atomic<bool>* done;  // none: nobody watches
  ~DoneOnExit() {
    if (done) done->store(true, std::memory_order_release);
  }
};

}  // namespace kelvarin::transport
