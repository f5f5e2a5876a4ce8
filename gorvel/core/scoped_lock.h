// Holds a system-layer lock for a scope.
#ifndef GORVEL_CORE_SCOPED_LOCK_H
#define GORVEL_CORE_SCOPED_LOCK_H

#include "plat.h"

class ScopedPlatLock {
 public:
  explicit ScopedPlatLock(PlatLock* lock) : lock_(lock) { Plat_Lock(lock_); }
  ~ScopedPlatLock() { Plat_Unlock(lock_); }
  ScopedPlatLock(const ScopedPlatLock&) = delete;
  ScopedPlatLock& operator=(const ScopedPlatLock&) = delete;

 private:
  PlatLock* lock_;
};

#endif  // GORVEL_CORE_SCOPED_LOCK_H
