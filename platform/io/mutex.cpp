/*
 * Lock waiters sleep on one condition variable, which both unlock and a cancel hook notify.
 */
#include "platform/io/mutex.hpp"

namespace kelvarin::io {

Status CancelableMutex::lock(CancelSignal* cancel) {
  if (cancel) {
    cancel->setHook([this] {
      std::lock_guard guard(mutex_);
      cv_.notify_all();
    });
  }
  bool canceled = false;
  {
    std::unique_lock guard(mutex_);
    cv_.wait(guard, [&] {
      canceled = cancel && cancel->canceled();
      return canceled || !held_;
    });
    if (!canceled) held_ = true;
  }
  // Called with mutex_ released: clearHook waits out a running hook, and that hook needs mutex_ to
  // finish.
  if (cancel) cancel->clearHook();
  if (canceled) return Canceled;
  return {};
}

void CancelableMutex::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace kelvarin::io
