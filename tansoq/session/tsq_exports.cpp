// The TSQ_ functions and the process-wide registry of live handles.
//
// A handle is an opaque serial number, never reused, so a handle that was
// destroyed is refused even when a new session lands at the same address.
// Every registry lookup, add and remove runs under the registry lock; every
// call on a handle runs under that handle's own lock, so calls on different
// handles run in parallel. Lock order: handle lock, then registry lock.
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "tansoq.h"
#include "session/trans_session.h"
#include "session/tsq_plat.h"

namespace {

struct RegistryEntry {
  uintptr_t handle;         // 0 when the entry is free
  CTransSession* session;
  std::mutex* lock;         // kept when the entry is freed, handed to the next session
};

PlatLock g_registryLock;
PlatLockOwner g_registryLockHolder(&g_registryLock);
std::vector<RegistryEntry>* g_registry = nullptr;
uintptr_t g_lastHandle = 0;

std::mutex* FindLock(uintptr_t handle) {
  PlatScopedLock guard(&g_registryLock);
  if (!g_registry || handle == 0) return nullptr;
  for (const RegistryEntry& e : *g_registry) {
    if (e.handle == handle) return e.lock;
  }
  return nullptr;
}

// The session of a handle whose lock the caller holds, or null when the lock
// was handed to another session meanwhile.
CTransSession* SessionOf(uintptr_t handle, std::mutex* lock) {
  PlatScopedLock guard(&g_registryLock);
  for (const RegistryEntry& e : *g_registry) {
    if (e.lock == lock) return e.handle == handle ? e.session : nullptr;
  }
  return nullptr;
}

void RemoveEntry(uintptr_t handle) {
  CTransSession* session = nullptr;
  {
    PlatScopedLock guard(&g_registryLock);
    for (RegistryEntry& e : *g_registry) {
      if (e.handle == handle) {
        session = e.session;
        e.handle = 0;
        e.session = nullptr;
        break;
      }
    }
  }
  delete session;
}

// Runs op on the session of a handle under the handle's lock.
template <typename Op>
uint32_t WithSession(TsqHandle h, Op op) {
  const uintptr_t handle = reinterpret_cast<uintptr_t>(h);
  std::mutex* lock = FindLock(handle);
  if (!lock) return TSQ_E_HANDLE;
  std::lock_guard<std::mutex> held(*lock);
  CTransSession* session = SessionOf(handle, lock);
  if (!session) return TSQ_E_HANDLE;
  return op(session);
}

}  // namespace

extern "C" {

TSQ_EXPORT uint32_t TSQ_CALL TSQ_GetSDKVersion(void) { return 0x04010110u; }

TSQ_EXPORT TsqHandle TSQ_CALL TSQ_CreateHandle(void) {
  uintptr_t handle = 0;
  {
    PlatScopedLock guard(&g_registryLock);
    if (!g_registry) {
      g_registry = new (std::nothrow) std::vector<RegistryEntry>;
      if (!g_registry) return nullptr;
    }
    CTransSession* session = new (std::nothrow) CTransSession;
    if (!session) return nullptr;
    handle = ++g_lastHandle;
    RegistryEntry* slot = nullptr;
    for (RegistryEntry& e : *g_registry) {
      if (e.handle == 0 && e.lock) {
        slot = &e;
        break;
      }
    }
    try {
      if (!slot) {
        g_registry->push_back(RegistryEntry{0, nullptr, new std::mutex});
        slot = &g_registry->back();
      }
    } catch (...) {
      delete session;
      return nullptr;
    }
    slot->handle = handle;
    slot->session = session;
  }
  TsqHandle h = reinterpret_cast<TsqHandle>(handle);
  if (WithSession(h, [](CTransSession* s) { return s->CreateParts(); }) != TSQ_OK) {
    // A session whose parts cannot be made leaves nothing registered.
    RemoveEntry(handle);
    return nullptr;
  }
  return h;
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_SetSourceSessionInfo(TsqHandle h, int type, TsqSessionData* rec) {
  return WithSession(h, [&](CTransSession* s) { return s->SetSourceSessionInfo(type, rec); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_GetSourceMediaInfo(TsqHandle h, TsqMediaInfo* out) {
  return WithSession(h, [&](CTransSession* s) { return s->GetSourceMediaInfo(out); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_GetFileInfo(TsqHandle h, const char* path, TsqMediaInfo* out) {
  return WithSession(h, [&](CTransSession* s) { return s->GetFileInfo(path, out); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_SetTargetMediaInfo(TsqHandle h, const TsqMediaInfo* target,
                                                    TsqTargetOption* option) {
  return WithSession(h, [&](CTransSession* s) { return s->SetTargetMediaInfo(target, option); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_GetTargetSessionInfo(TsqHandle h, int type, TsqSessionData* rec) {
  return WithSession(h, [&](CTransSession* s) { return s->GetTargetSessionInfo(type, rec); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_SetFileSwitch(TsqHandle h, int type, unsigned value) {
  return WithSession(h, [&](CTransSession* s) { return s->SetFileSwitch(type, value); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_ReSetTimeStamp(TsqHandle h) {
  return WithSession(h, [](CTransSession* s) { return s->ReSetTimeStamp(); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_SetCap(TsqHandle h, unsigned flags, unsigned value) {
  return WithSession(h, [&](CTransSession* s) { return s->SetCap(flags, value); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_RegisterMsgCallBack(TsqHandle h, unsigned flags, TsqMsgCallback fn,
                                                     void* user) {
  return WithSession(h, [&](CTransSession* s) { return s->RegisterMsgCallBack(flags, fn, user); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_RegisterTargetDataCallback(TsqHandle h, TsqTargetDataCallback fn,
                                                            void* user) {
  return WithSession(h, [&](CTransSession* s) { return s->RegisterTargetDataCallback(fn, user); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_Start(TsqHandle h, const char* sourcePath, const char* targetPath) {
  return WithSession(h, [&](CTransSession* s) { return s->Start(sourcePath, targetPath); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_InputSourceData(TsqHandle h, int type, void* data, int len) {
  return WithSession(h, [&](CTransSession* s) { return s->InputSourceData(type, data, len); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_Pause(TsqHandle h, int pause) {
  return WithSession(h, [&](CTransSession* s) { return s->Pause(pause); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_GetProgress(TsqHandle h, float* out) {
  return WithSession(h, [&](CTransSession* s) { return s->GetProgress(out); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_Stop(TsqHandle h) {
  return WithSession(h, [](CTransSession* s) { return s->Stop(); });
}

TSQ_EXPORT uint32_t TSQ_CALL TSQ_DestroyHandle(TsqHandle h) {
  // The handle's lock stays registered for the next session.
  return WithSession(h, [h](CTransSession* s) {
    if (s->State() != TSQ_STATE_IDLE) s->Stop();
    RemoveEntry(reinterpret_cast<uintptr_t>(h));
    return TSQ_OK;
  });
}

TSQ_EXPORT const char* TSQ_CALL TSQ_ResultText(uint32_t code) {
  switch (code) {
    case TSQ_OK: return "success";
    case TSQ_E_HANDLE: return "handle not registered";
    case TSQ_E_UNSUPPORTED: return "not supported";
    case TSQ_E_BUFFER_FULL: return "the source reader cannot take the block now";
    case TSQ_E_STATE: return "wrong call order or state";
    case TSQ_E_ARGUMENT: return "bad argument";
    case TSQ_E_LAYOUT: return "stream layout not accepted";
    case TSQ_E_RESOURCES: return "memory or threads exhausted";
    case TSQ_E_STREAM: return "stream error";
    case TSQ_E_DEMUX: return "demultiplexing failed";
    case TSQ_E_MUX: return "multiplexing failed";
    case TSQ_E_DECODE: return "decoding failed";
    case TSQ_E_ENCODE: return "encoding or processing failed";
    case TSQ_E_OTHER: return "other failure";
    default: return "unknown result code";
  }
}

}  // extern "C"
