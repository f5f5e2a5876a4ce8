// Kestrin's exported functions. Each finds its handle's lock in the registry,
// holds it for the whole call, checks that the lock still belongs to the
// handle and calls the engine; KST_Mux_Stop alone pins the handle instead of
// taking its lock.
#include <cstddef>

#include "edit_engine.h"
#include "handle_registry.h"
#include "kestrin.h"
#include "plat.h"
#include "kst_memory.h"

static_assert(sizeof(KST_MEDIA_INFOR) == 516, "KST_MEDIA_INFOR is a 516-byte record");
static_assert(sizeof(KST_VIDEO_STREAM_INFOR) == 28 && sizeof(KST_AUDIO_STREAM_INFOR) == 24,
              "stream entries of KST_MEDIA_INFOR");
static_assert(offsetof(KST_MEDIA_INFOR, duration) == 16 && offsetof(KST_MEDIA_INFOR, video) == 20 &&
                  offsetof(KST_MEDIA_INFOR, audio) == 244,
              "KST_MEDIA_INFOR layout");
static_assert(offsetof(KST_VIDEO_STREAM_INFOR, frameRate) == 16 && offsetof(KST_VIDEO_STREAM_INFOR, width) == 20,
              "KST_VIDEO_STREAM_INFOR layout");
static_assert(offsetof(KST_AUDIO_STREAM_INFOR, channels) == 8 && offsetof(KST_AUDIO_STREAM_INFOR, sampleRate) == 12,
              "KST_AUDIO_STREAM_INFOR layout");
static_assert(sizeof(KST_PLAY_POSITION) == 36 && offsetof(KST_PLAY_POSITION, total) == 16,
              "KST_PLAY_POSITION is a 36-byte record");
static_assert(offsetof(KST_VIDEO_SLICE_INFOR, motion) - offsetof(KST_VIDEO_SLICE_INFOR, pathLength) == 48,
              "the motion byte lies 52 bytes into the 32-bit record");

namespace {

// The library's global lock: it guards making the registry and registering,
// making and deleting engines. It lives from load to unload.
PlatLock g_globalLock;
PlatLockOwner g_globalLockOwner(&g_globalLock);

// Made by the first KST_Sys_CreateHandle, never destroyed.
std::atomic<CHandleRegistry*> g_registry{nullptr};

CHandleRegistry* GetInstance() {
  PlatScopedLock guard(&g_globalLock);
  if (!g_registry) g_registry = new (std::nothrow) CHandleRegistry;
  return g_registry;
}

// The registry keeps the engine's address from AddHandle to RemoveHandle;
// the engine itself is owned here, in a KstUnique, only while it is made
// and while it is deleted.
CEditEngine* CreateEngine(CHandleRegistry* registry) {
  PlatScopedLock guard(&g_globalLock);
  KstUnique<CEditEngine> engine = KstMakeUnique<CEditEngine>();
  if (!engine || !registry->AddHandle(engine.get())) return nullptr;
  return engine.release();
}

void DestroyEngine(CHandleRegistry* registry, CEditEngine* engine) {
  PlatScopedLock guard(&g_globalLock);
  KstUnique<CEditEngine> owned(engine);
  registry->RemoveHandle(engine);
}

// Closes the handle to unlocked callers, tears the engine down and deletes
// it; the caller holds the handle's lock.
void CloseEngine(CHandleRegistry* registry, CEditEngine* engine) {
  registry->Close(engine);
  engine->Teardown();  // never fails
  DestroyEngine(registry, engine);
}

template <typename Call>
uint32_t Locked(KST_HANDLE handle, Call call) {
  return CallUnderHandleLock(g_registry.load(), handle, KST_ERR_HANDLE,
                             [&] { return call(reinterpret_cast<CEditEngine*>(handle)); });
}

}  // namespace

extern "C" {

KST_API const char* KST_ResultText(KST_RESULT code) {
  switch (code) {
    case KST_OK: return "Success";
    case KST_ERR_HANDLE: return "Unknown or destroyed handle";
    case KST_ERR_SUPPORT: return "Not supported";
    case KST_ERR_BUFOVER: return "Buffer too small or full";
    case KST_ERR_CALLORDER: return "Call not allowed in this state";
    case KST_ERR_PARAMETER: return "Invalid parameter";
    case KST_ERR_NEEDMOREDATA: return "More input needed";
    case KST_ERR_RESOURCE: return "Out of memory or resources";
    case KST_ERR_STREAM: return "Stream error";
    case KST_ERR_DEMUXER: return "No slice at that time, or a source file cannot be opened";
    case KST_ERR_MUXER: return "Multiplexing error";
    case KST_ERR_DECODER: return "Decoding failed";
    case KST_ERR_ENCODER: return "Encoding failed";
    case KST_ERR_POSTPROC: return "Picture scaling or text measuring failed";
    case KST_ERR_RENDER: return "Renderer failed";
    case KST_ERR_NOSPACE: return "No room left on the disk for the movie";
    case KST_ERR_ACCESS: return "The movie's folder may not be written";
    case KST_ERR_FAIL: return "Operation failed";
    default: return "unknown result code";
  }
}

KST_API uint32_t KST_Sys_GetSDKVersion(void) { return 0x02000003; }

KST_API KST_HANDLE KST_Sys_CreateHandle(void) {
  CHandleRegistry* registry = GetInstance();
  if (!registry) return nullptr;
  CEditEngine* engine = CreateEngine(registry);
  if (!engine) return nullptr;
  PlatLock* lock = registry->FindLock(engine);
  if (!lock) return nullptr;
  PlatScopedLock guard(lock);
  if (registry->HandleOfLock(lock) != engine) return nullptr;
  if (engine->Init() != KST_OK) {
    // Nothing can reach an engine whose handle is never returned.
    CloseEngine(registry, engine);
    return nullptr;
  }
  return reinterpret_cast<KST_HANDLE>(engine);
}

KST_API KST_RESULT KST_Sys_DestroyHandle(KST_HANDLE handle) {
  return Locked(handle, [](CEditEngine* e) {
    CloseEngine(g_registry.load(), e);
    return KST_OK;
  });
}

KST_API KST_RESULT KST_Edt_GetSourceMediaInfor(KST_HANDLE handle, const char* path, KST_MEDIA_INFOR* info) {
  return Locked(handle, [&](CEditEngine* e) { return e->GetSourceMediaInfor(path, info); });
}

KST_API KST_RESULT KST_Edt_InsertSlice(KST_HANDLE handle, uint32_t track, int32_t position, KST_SLICE_INFOR* slice) {
  return Locked(handle, [&](CEditEngine* e) { return e->InsertSlice(track, position, slice); });
}

KST_API uint32_t KST_Edt_GetSliceCount(KST_HANDLE handle, uint32_t track, uint32_t kind) {
  return Locked(handle, [&](CEditEngine* e) { return e->GetSliceCount(track, kind); });
}

KST_API KST_RESULT KST_Edt_GetSliceInfor(KST_HANDLE handle, uint32_t track, int32_t position, KST_SLICE_INFOR* slice) {
  return Locked(handle, [&](CEditEngine* e) { return e->GetSliceInfor(track, position, slice); });
}

KST_API KST_RESULT KST_Edt_DeletSlice(KST_HANDLE handle, uint32_t track, int32_t position, uint32_t* kind) {
  return Locked(handle, [&](CEditEngine* e) { return e->DeleteSlice(track, position, kind); });
}

KST_API KST_RESULT KST_Edt_ModifySliceInfor(KST_HANDLE handle, uint32_t track, int32_t position,
                                          KST_SLICE_INFOR* slice) {
  return Locked(handle, [&](CEditEngine* e) { return e->ModifySlice(track, position, slice); });
}

KST_API KST_RESULT KST_Edt_PickJEPGInFile(KST_HANDLE handle, const char* path, KST_PICK_JPEG_PARAM* param) {
  return Locked(handle, [&](CEditEngine* e) { return e->PickKeyFrames(path, param); });
}

KST_API KST_RESULT KST_Edt_SetPlayWindow(KST_HANDLE handle, uint32_t reserved, void* window) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetPlayWindow(reserved, window); });
}

KST_API KST_RESULT KST_Edt_SetPlayEndCallback(KST_HANDLE handle, KST_PlayEndCallback callback, void* user) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetPlayEndCallback(callback, user); });
}

KST_API KST_RESULT KST_Edt_SetDisplayCallback(KST_HANDLE handle, KST_DisplayCallback callback, void* user) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetDisplayCallback(callback, user); });
}

KST_API KST_RESULT KST_Edt_SetErrorInforCallback(KST_HANDLE handle, KST_ErrorCallback callback, void* user) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetErrorCallback(callback, user); });
}

KST_API KST_RESULT KST_Edt_Play(KST_HANDLE handle) {
  return Locked(handle, [](CEditEngine* e) { return e->Play(); });
}

KST_API KST_RESULT KST_Edt_Pause(KST_HANDLE handle, uint32_t flag) {
  return Locked(handle, [&](CEditEngine* e) { return e->Pause(flag); });
}

KST_API KST_RESULT KST_Edt_Stop(KST_HANDLE handle) {
  return Locked(handle, [](CEditEngine* e) { return e->Stop(); });
}

KST_API KST_RESULT KST_Edt_SetPlayPosition(KST_HANDLE handle, KST_PLAY_POSITION* position) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetPlayPosition(position); });
}

KST_API KST_RESULT KST_Edt_GetPlayPosition(KST_HANDLE handle, KST_PLAY_POSITION* position) {
  return Locked(handle, [&](CEditEngine* e) { return e->GetPlayPosition(position); });
}

KST_API KST_RESULT KST_Edt_GetJPEG(KST_HANDLE handle, KST_JPEG_PARAM* param) {
  return Locked(handle, [&](CEditEngine* e) { return e->GetJPEG(param); });
}

KST_API KST_RESULT KST_Edt_SetTempFilePath(KST_HANDLE handle, const char* folder) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetTempFilePath(folder); });
}

KST_API KST_RESULT KST_Edt_GetTextRect(KST_HANDLE handle, const char* text, uint32_t fontSize, uint32_t* width,
                                     uint32_t* height) {
  return Locked(handle, [&](CEditEngine* e) { return e->GetTextRect(text, fontSize, width, height); });
}

KST_API KST_RESULT KST_Mux_SetFileFrontTail(KST_HANDLE handle, KST_FRONT_TAIL_PARAM* param) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetFileFrontTail(param); });
}

KST_API KST_RESULT KST_Mux_Start(KST_HANDLE handle, const char* path, uint32_t mode) {
  return Locked(handle, [&](CEditEngine* e) { return e->MuxStart(path, mode); });
}

KST_API KST_RESULT KST_Mux_GetProgress(KST_HANDLE handle, float* progress) {
  return Locked(handle, [&](CEditEngine* e) { return e->GetMuxProgress(progress); });
}

KST_API KST_RESULT KST_Mux_Pause(KST_HANDLE handle, uint32_t flag) {
  return Locked(handle, [&](CEditEngine* e) { return e->PauseMux(flag); });
}

// Runs beside a locked call on the same handle. The pin keeps a concurrent
// destroy from tearing the engine down until this call has left it.
KST_API KST_RESULT KST_Mux_Stop(KST_HANDLE handle, uint32_t mode) {
  CHandleRegistry* registry = g_registry.load();
  if (!registry || !registry->Pin(handle)) return KST_ERR_HANDLE;
  uint32_t result = reinterpret_cast<CEditEngine*>(handle)->StopMux(mode);
  registry->Unpin(handle);
  return result;
}

KST_API KST_RESULT KST_Mux_SetPicPara(KST_HANDLE handle, KST_PIC_PARA* param) {
  return Locked(handle, [&](CEditEngine* e) { return e->SetPicPara(param); });
}

KST_API KST_RESULT KST_Mux_InputPicPath(KST_HANDLE handle, const char* path) {
  return Locked(handle, [&](CEditEngine* e) { return e->InputPicPath(path); });
}

}  // extern "C"

// For the tests inside the library: the registry, or null before the first handle.
CHandleRegistry* KstRegistryForTests() { return g_registry.load(); }
