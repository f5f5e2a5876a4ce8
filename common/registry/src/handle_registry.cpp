/*
 * Tracks live handles in a linked list where a null handle field marks a free entry. One registry
 * lock guards the list, the pin counts and the closing flags; the per-entry locks are handed out
 * here but never taken. An owner calls Close and then RemoveHandle, and AddHandle resets the pin
 * state when it reuses the entry.
 */
#include "handle_registry.h"

#include <new>

CHandleRegistry::CHandleRegistry() { Plat_InitLock(&lock_); }

CHandleRegistry::~CHandleRegistry() {
  for (Entry* e = head_; e;) {
    Entry* next = e->next;
    Plat_DeleteLock(e->lock);
    delete e->lock;
    delete e;
    e = next;
  }
  Plat_DeleteLock(&lock_);
}

CHandleRegistry::Entry* CHandleRegistry::FindEntry(const void* handle) {
  for (Entry* e = head_; e; e = e->next) {
    if (e->handle == handle) return e;
  }
  return nullptr;
}

PlatLock* CHandleRegistry::FindLock(const void* handle) {
  // Free entries hold a null handle, so a null key would match one and hand out its lock.
  if (!handle) return nullptr;
  PlatScopedLock guard(&lock_);
  Entry* e = FindEntry(handle);
  return e ? e->lock : nullptr;
}

// CallUnderHandleLock asks this after its wait, because the entry may have been freed or reused
// meanwhile.
void* CHandleRegistry::HandleOfLock(const PlatLock* lock) {
  if (!lock) return nullptr;
  PlatScopedLock guard(&lock_);
  for (Entry* e = head_; e; e = e->next) {
    if (e->lock == lock) return e->handle;
  }
  return nullptr;
}

void* CHandleRegistry::ObjectOf(const void* handle) {
  if (!handle) return nullptr;
  PlatScopedLock guard(&lock_);
  Entry* e = FindEntry(handle);
  return e ? e->object : nullptr;
}

bool CHandleRegistry::AddHandle(void* handle, void* object) {
  if (!handle) return false;
  PlatScopedLock guard(&lock_);
  for (Entry* e = head_; e; e = e->next) {
    if (!e->handle) {
      e->handle = handle;
      e->object = object;
      e->pins = 0;
      e->closing = false;
      return true;
    }
  }
  PlatLock* lock = new (std::nothrow) PlatLock;
  Entry* e = new (std::nothrow) Entry{handle, object, lock, 0, false, nullptr};
  if (!lock || !e) {
    delete lock;
    delete e;
    return false;
  }
  // PlatLock is raw storage, so the lock must be set up before the entry is linked and FindLock
  // can return it.
  Plat_InitLock(lock);
  (tail_ ? tail_->next : head_) = e;
  tail_ = e;
  return true;
}

void CHandleRegistry::RemoveHandle(const void* handle) {
  if (!handle) return;
  PlatScopedLock guard(&lock_);
  if (Entry* e = FindEntry(handle)) {
    e->handle = nullptr;
    e->object = nullptr;
    e->closing = false;
  }
}

bool CHandleRegistry::Pin(const void* handle) {
  if (!handle) return false;
  PlatScopedLock guard(&lock_);
  Entry* e = FindEntry(handle);
  if (!e || e->closing) return false;
  ++e->pins;
  return true;
}

void CHandleRegistry::Unpin(const void* handle) {
  bool last = false;
  {
    PlatScopedLock guard(&lock_);
    Entry* e = FindEntry(handle);
    if (e && e->pins) {
      --e->pins;
      last = e->closing && e->pins == 0;
    }
  }
  // With two pins on a closing handle, the first Unpin leaves 1 and stays silent; the second
  // reaches 0 and notifies, after lock_ is released.
  if (last) unpinned_.Notify();
}

void CHandleRegistry::Close(const void* handle) {
  for (;;) {
    // Taken before the pins are counted: an Unpin after the count ends the
    // wait.
    const uint64_t mark = unpinned_.Mark();
    {
      PlatScopedLock guard(&lock_);
      Entry* e = FindEntry(handle);
      if (!e) return;
      e->closing = true;
      if (e->pins == 0) return;
    }
    // Waits without lock_, which Unpin needs. The signal is shared by all handles, so a wake may
    // concern another one and the loop counts again.
    unpinned_.WaitFrom(mark);
  }
}

size_t CHandleRegistry::EntryCount() {
  PlatScopedLock guard(&lock_);
  size_t n = 0;
  for (Entry* e = head_; e; e = e->next) ++n;
  return n;
}
