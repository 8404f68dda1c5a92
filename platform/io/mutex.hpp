// A mutex whose wait a CancelSignal can abort (the TLS connect lock of an HTTP client).
#pragma once

#include "platform/io/io.hpp"

#include <condition_variable>
#include <mutex>

namespace kelvarin::io {

class CancelableMutex {
 public:
  // Canceled when `cancel` is (or becomes) cancelled before the mutex is ours.
  Status lock(CancelSignal* cancel = currentCancel());
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

// Holds a CancelableMutex for a scope once lock() has succeeded.
class CancelableLock {
 public:
  explicit CancelableLock(CancelableMutex& mutex) : mutex_(mutex) {}
  ~CancelableLock() {
    if (owned_) mutex_.unlock();
  }
  CancelableLock(const CancelableLock&) = delete;
  CancelableLock& operator=(const CancelableLock&) = delete;
  Status lock() {
    Status s = mutex_.lock();
    owned_ = s.has_value();
    return s;
  }

 private:
  CancelableMutex& mutex_;
  bool owned_ = false;
};

}  // namespace kelvarin::io
