// A library's list of live handles, each with a lock of its own that the
// library's exported calls hold for their whole duration.
//
// Entries are never unlinked: destroying a handle frees its entry, and the
// entry with its lock goes to the next handle registered, so a lock lives
// until the process ends and a caller that waited on it can still look at it.
// Every lookup walks the list under the registry's own lock, which is held
// only for the walk; lock order: a handle's lock, then the registry's lock.
#ifndef STUDIO_HANDLE_REGISTRY_H
#define STUDIO_HANDLE_REGISTRY_H

#include <cstddef>
#include <cstdint>

#include "plat.h"
#include "plat_signal.h"

class CHandleRegistry {
 public:
  CHandleRegistry();
  ~CHandleRegistry();
  CHandleRegistry(const CHandleRegistry&) = delete;
  CHandleRegistry& operator=(const CHandleRegistry&) = delete;

  // The lock of the entry that holds handle, or null (also for a null handle).
  PlatLock* FindLock(const void* handle);
  // The handle in the entry that owns lock (null for a free entry or a lock
  // no entry owns).
  void* HandleOfLock(const PlatLock* lock);
  // Puts handle, with the object it stands for (null when the handle is the
  // object itself), into the first free entry, or appends an entry with a new
  // lock. False when no lock could be made; nothing is then added.
  bool AddHandle(void* handle, void* object = nullptr);
  // The object registered with handle (null for an unregistered handle).
  void* ObjectOf(const void* handle);
  // Frees the handle's entry; its lock stays for the next handle.
  void RemoveHandle(const void* handle);

  // Calls that do not take a handle's lock pin the handle instead: Pin is
  // true when the handle is registered and not closing, and the caller then
  // calls Unpin when done. Close refuses new pins for the handle and waits
  // until the pinned calls have ended (the last Unpin wakes it); the owner
  // calls it under the handle's lock before it tears the handle's object
  // down.
  bool Pin(const void* handle);
  void Unpin(const void* handle);
  void Close(const void* handle);

  // Number of entries, free ones included.
  size_t EntryCount();

 private:
  struct Entry {
    void* handle;
    void* object;
    PlatLock* lock;
    uint32_t pins;
    bool closing;
    Entry* next;
  };
  Entry* FindEntry(const void* handle);  // under lock_

  Entry* head_ = nullptr;
  Entry* tail_ = nullptr;
  PlatLock lock_;
  // Notified when the last pin of a closing handle goes.
  PlatSignal unpinned_;
};

// Runs call() under the lock of a registered handle and returns its result;
// notRegistered when the registry is null, the handle is not registered, or
// it was destroyed (or its entry taken over) while this caller waited.
template <typename Result, typename Call>
Result CallUnderHandleLock(CHandleRegistry* registry, const void* handle, Result notRegistered, Call call) {
  if (!registry || !handle) return notRegistered;
  PlatLock* lock = registry->FindLock(handle);
  if (!lock) return notRegistered;
  Plat_Lock(lock);
  Result result = registry->HandleOfLock(lock) == handle ? call() : notRegistered;
  Plat_Unlock(lock);
  return result;
}

#endif  // STUDIO_HANDLE_REGISTRY_H
