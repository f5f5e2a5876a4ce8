// The process-wide table that maps Gorvel handles to their managers.
#ifndef GORVEL_CORE_PORT_TABLE_H
#define GORVEL_CORE_PORT_TABLE_H

#include <cstdint>

#include "core/decoder_session.h"
#include "plat.h"

// 1000 slots, each with a re-entrant lock that an exported call holds for its
// whole duration, and one table lock held only while the slot array is read or
// changed. Lock order: slot lock, then table lock; never the reverse.
class GRV_CPortToHandle {
 public:
  static constexpr int kSlots = 1000;

  enum SlotState : uint8_t { kFree = 1, kTaken = 2, kDestroyed = 4 };

  GRV_CPortToHandle();
  ~GRV_CPortToHandle();
  GRV_CPortToHandle(const GRV_CPortToHandle&) = delete;
  GRV_CPortToHandle& operator=(const GRV_CPortToHandle&) = delete;

  // Takes a slot for a new handle of the given kind; null when the table is
  // full or the session cannot be made.
  CManager* Create(int type);

  // Slot index of a live handle, or -1.
  int Find(const void* handle);

  void LockSlot(int index) { Plat_Lock(&slotLocks_[index]); }
  void UnlockSlot(int index) { Plat_Unlock(&slotLocks_[index]); }

  // The manager in a slot whose lock the caller holds, if it is still the
  // handle the caller found there; null otherwise.
  CManager* Lookup(int index, const void* handle);

  // Removes the handle from its slot (the caller holds the slot lock) and
  // returns the manager for the caller to delete outside the table lock.
  CManager* Detach(int index, const void* handle);

  SlotState State(int index);

 private:
  struct Slot {
    CManager* manager = nullptr;
    SlotState state = kFree;
  };

  Slot slots_[kSlots];
  PlatLock slotLocks_[kSlots];
  PlatLock tableLock_;
};

// The library's one table, constructed when the library loads.
GRV_CPortToHandle& GrvPortTable();

#endif  // GORVEL_CORE_PORT_TABLE_H
