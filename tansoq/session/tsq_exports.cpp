// The TSQ_ functions and the process-wide registry of live handles.
//
// A handle is an opaque serial number, never reused, so a handle that was
// destroyed is refused even when a new session lands at the same address.
// The registry (common/registry) keeps each handle with its session and a lock
// of its own: every lookup, add and remove runs under the registry's lock, and
// every call on a handle runs under that handle's lock, so calls on different
// handles run in parallel. Lock order: handle lock, then registry lock.
#include <cstdint>
#include <new>

#include "handle_registry.h"
#include "tansoq.h"
#include "session/trans_session.h"
#include "session/tsq_plat.h"
#include "session/video_encoder.h"

namespace {

struct Registry {
  CHandleRegistry handles;
  PlatLock serialLock;
  uintptr_t lastSerial = 0;
  Registry() {
    Plat_InitLock(&serialLock);
    // The library's set-up, before any session runs: the video encoder's
    // mode 0 codes through the media layer's own H.264 encoder.
    CVTVEncoder::SetOwnEncoder(CVTVEncoder::BuiltInOwnEncoder());
  }
};

// Made on first use and kept for the life of the process, so a call racing
// the unloading of the library never meets a destroyed lock.
Registry* TheRegistry() {
  static Registry* registry = new (std::nothrow) Registry;
  return registry;
}

// Runs op on the session of a handle under the handle's lock.
template <typename Op>
uint32_t WithSession(TsqHandle h, Op op) {
  Registry* registry = TheRegistry();
  if (!registry) return TSQ_E_HANDLE;
  CHandleRegistry* handles = &registry->handles;
  return CallUnderHandleLock(handles, h, TSQ_E_HANDLE, [&]() -> uint32_t {
    auto* session = static_cast<CTransSession*>(handles->ObjectOf(h));
    return session ? op(session) : TSQ_E_HANDLE;
  });
}

}  // namespace

extern "C" {

TSQ_EXPORT uint32_t TSQ_CALL TSQ_GetSDKVersion(void) { return 0x04010110u; }

TSQ_EXPORT TsqHandle TSQ_CALL TSQ_CreateHandle(void) {
  Registry* registry = TheRegistry();
  if (!registry) return nullptr;
  CTransSession* session = new (std::nothrow) CTransSession;
  if (!session) return nullptr;
  uintptr_t serial;
  {
    PlatScopedLock guard(&registry->serialLock);
    serial = ++registry->lastSerial;
  }
  TsqHandle h = reinterpret_cast<TsqHandle>(serial);
  if (!registry->handles.AddHandle(h, session)) {
    delete session;
    return nullptr;
  }
  if (WithSession(h, [](CTransSession* s) { return s->CreateParts(); }) != TSQ_OK) {
    // A session whose parts cannot be made leaves nothing registered.
    registry->handles.RemoveHandle(h);
    delete session;
    return nullptr;
  }
  return h;
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetSourceSessionInfo(TsqHandle h, int type, TsqSessionData* rec) {
  return WithSession(h, [&](CTransSession* s) { return s->SetSourceSessionInfo(type, rec); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetSourceMediaInfo(TsqHandle h, TsqMediaInfo* out) {
  return WithSession(h, [&](CTransSession* s) { return s->GetSourceMediaInfo(out); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetFileInfo(TsqHandle h, const char* path, TsqMediaInfo* out) {
  return WithSession(h, [&](CTransSession* s) { return s->GetFileInfo(path, out); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetTargetMediaInfo(TsqHandle h, const TsqMediaInfo* target,
                                                    TsqTargetOption* option) {
  return WithSession(h, [&](CTransSession* s) { return s->SetTargetMediaInfo(target, option); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetTargetSessionInfo(TsqHandle h, int type, TsqSessionData* rec) {
  return WithSession(h, [&](CTransSession* s) { return s->GetTargetSessionInfo(type, rec); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetFileSwitch(TsqHandle h, int type, unsigned value) {
  return WithSession(h, [&](CTransSession* s) { return s->SetFileSwitch(type, value); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_ReSetTimeStamp(TsqHandle h) {
  return WithSession(h, [](CTransSession* s) { return s->ReSetTimeStamp(); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_SetCap(TsqHandle h, unsigned flags, unsigned value) {
  return WithSession(h, [&](CTransSession* s) { return s->SetCap(flags, value); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_RegisterMsgCallBack(TsqHandle h, unsigned flags, TsqMsgCallback fn,
                                                     void* user) {
  return WithSession(h, [&](CTransSession* s) { return s->RegisterMsgCallBack(flags, fn, user); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_RegisterTargetDataCallback(TsqHandle h, TsqTargetDataCallback fn,
                                                            void* user) {
  return WithSession(h, [&](CTransSession* s) { return s->RegisterTargetDataCallback(fn, user); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_Start(TsqHandle h, const char* sourcePath, const char* targetPath) {
  return WithSession(h, [&](CTransSession* s) { return s->Start(sourcePath, targetPath); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_InputSourceData(TsqHandle h, int type, void* data, int len) {
  return WithSession(h, [&](CTransSession* s) { return s->InputSourceData(type, data, len); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_Pause(TsqHandle h, int pause) {
  return WithSession(h, [&](CTransSession* s) { return s->Pause(pause); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_GetProgress(TsqHandle h, float* out) {
  return WithSession(h, [&](CTransSession* s) { return s->GetProgress(out); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_Stop(TsqHandle h) {
  return WithSession(h, [](CTransSession* s) { return s->Stop(); });
}

TSQ_EXPORT TSQ_RESULT TSQ_CALL TSQ_DestroyHandle(TsqHandle h) {
  // The handle's lock stays registered for the next session; the serial
  // number is never handed out again.
  return WithSession(h, [h](CTransSession* s) {
    if (s->State() != TSQ_STATE_IDLE) s->Stop();
    TheRegistry()->handles.RemoveHandle(h);
    delete s;
    return TSQ_OK;
  });
}

TSQ_EXPORT const char* TSQ_CALL TSQ_ResultText(TSQ_RESULT code) {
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
    case TSQ_E_NO_SPACE: return "no room left on the target's disk";
    case TSQ_E_WRITE_DENIED: return "the target's folder may not be written";
    case TSQ_E_OTHER: return "other failure";
    default: return "unknown result code";
  }
}

}  // extern "C"
