#include "core/port_table.h"

#include <new>

#include "plat.h"

GRV_CPortToHandle::GRV_CPortToHandle() {
  for (PlatLock& lock : slotLocks_) Plat_InitLock(&lock);
  Plat_InitLock(&tableLock_);
}

GRV_CPortToHandle::~GRV_CPortToHandle() {
  for (Slot& slot : slots_) {
    delete slot.manager;
    slot.manager = nullptr;
    slot.state = kFree;
  }
  for (PlatLock& lock : slotLocks_) Plat_DeleteLock(&lock);
  Plat_DeleteLock(&tableLock_);
}

CManager* GRV_CPortToHandle::Create(int type) {
  int index = -1;
  CManager* manager = nullptr;
  {
    PlatScopedLock table(&tableLock_);
    for (int i = 0; i < kSlots; ++i) {
      if (!slots_[i].manager) {
        index = i;
        break;
      }
    }
    if (index < 0) return nullptr;
    manager = new (std::nothrow) CManager;
    if (!manager) return nullptr;
    slots_[index].manager = manager;
    slots_[index].state = kTaken;
  }

  LockSlot(index);
  int result = Lookup(index, manager) ? manager->Create(type) : GRV_ERR_FAILED;
  if (result != GRV_OK) {
    delete Detach(index, manager);
    manager = nullptr;
  }
  UnlockSlot(index);
  return manager;
}

int GRV_CPortToHandle::Find(const void* handle) {
  if (!handle) return -1;
  PlatScopedLock table(&tableLock_);
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].manager == handle) return i;
  }
  return -1;
}

CManager* GRV_CPortToHandle::Lookup(int index, const void* handle) {
  if (index < 0 || index >= kSlots || !handle) return nullptr;
  PlatScopedLock table(&tableLock_);
  Slot& slot = slots_[index];
  // Between Find and taking the slot lock the handle may have been destroyed
  // and its slot reused: only the same manager answers.
  if (slot.state == kDestroyed || slot.manager != handle) return nullptr;
  return slot.manager;
}

CManager* GRV_CPortToHandle::Detach(int index, const void* handle) {
  if (index < 0 || index >= kSlots || !handle) return nullptr;
  PlatScopedLock table(&tableLock_);
  Slot& slot = slots_[index];
  if (slot.manager != handle) return nullptr;
  CManager* manager = slot.manager;
  slot.manager = nullptr;
  slot.state = kDestroyed;
  return manager;
}

GRV_CPortToHandle::SlotState GRV_CPortToHandle::State(int index) {
  PlatScopedLock table(&tableLock_);
  return slots_[index].state;
}

GRV_CPortToHandle& GrvPortTable() {
  static GRV_CPortToHandle table;
  return table;
}
