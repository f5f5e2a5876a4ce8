// Gorvel's exported functions: each finds its handle in the port table, holds
// the handle's slot lock for the whole call and forwards to the manager.
#include <cstddef>

#include "gorvel.h"
#include "port_table.h"

static_assert(sizeof(GRV_FRAME_INFOR) == 28, "GRV_FRAME_INFOR is a 28-byte record");
static_assert(offsetof(GRV_FRAME_INFOR, width) == 12 && offsetof(GRV_FRAME_INFOR, rate) == 16 &&
                  offsetof(GRV_FRAME_INFOR, interlaced) == 24,
              "GRV_FRAME_INFOR layout");
static_assert(sizeof(GRV_VIDEO_STREAM_INFOR) == 28 && sizeof(GRV_AUDIO_STREAM_INFOR) == 28,
              "stream entries are 28-byte records");
static_assert(offsetof(GRV_VIDEO_STREAM_INFOR, frameRate) == 8 && offsetof(GRV_VIDEO_STREAM_INFOR, duration) == 16 &&
                  offsetof(GRV_VIDEO_STREAM_INFOR, keyFrames) == 24,
              "GRV_VIDEO_STREAM_INFOR layout");
static_assert(offsetof(GRV_AUDIO_STREAM_INFOR, sampleRate) == 8 && offsetof(GRV_AUDIO_STREAM_INFOR, present) == 16 &&
                  offsetof(GRV_AUDIO_STREAM_INFOR, duration) == 20,
              "GRV_AUDIO_STREAM_INFOR layout");
static_assert(sizeof(GRV_MEDIA_INFOR) == 536, "GRV_MEDIA_INFOR is a 536-byte record");
static_assert(offsetof(GRV_MEDIA_INFOR, videoCount) == 8 && offsetof(GRV_MEDIA_INFOR, video) == 24 &&
                  offsetof(GRV_MEDIA_INFOR, audio) == 248 && offsetof(GRV_MEDIA_INFOR, privateStreams) == 472,
              "GRV_MEDIA_INFOR layout");

namespace {

// Runs call(manager) under the handle's slot lock; GRV_ERR_HANDLE when the
// handle is not alive.
template <typename Call>
int WithManager(void* handle, Call call) {
  GRV_CPortToHandle& table = GrvPortTable();
  int index = table.Find(handle);
  if (index < 0) return GRV_ERR_HANDLE;
  table.LockSlot(index);
  CManager* manager = table.Lookup(index, handle);
  int result = manager ? call(manager) : GRV_ERR_HANDLE;
  table.UnlockSlot(index);
  return result;
}

}  // namespace

extern "C" {

GRV_API uint32_t GRV_GetVersion(void) { return 0x01000001; }

GRV_API void* GRV_CreateHandle(int type) { return GrvPortTable().Create(type); }

GRV_API int GRV_InputParam(void* handle, const GRV_INPUT_PARAM* param) {
  return WithManager(handle, [param](CManager* m) { return m->InputParam(param); });
}

GRV_API int GRV_Pause(void* handle, int flag) {
  return WithManager(handle, [flag](CManager* m) { return m->Pause(flag); });
}

GRV_API int GRV_Stop(void* handle) {
  return WithManager(handle, [](CManager* m) { return m->Stop(); });
}

GRV_API int GRV_GetSourceMediaInfor(void* handle, const char* path, GRV_MEDIA_INFOR* out) {
  return WithManager(handle, [path, out](CManager* m) { return m->GetSourceMediaInfor(path, out); });
}

GRV_API void GRV_DestroyHandle(void* handle) {
  GRV_CPortToHandle& table = GrvPortTable();
  int index = table.Find(handle);
  if (index < 0) return;
  table.LockSlot(index);
  // The manager leaves the table first and is deleted outside the table lock:
  // deleting it joins the session's worker, whose callbacks may still call
  // GRV_ functions on other handles.
  delete table.Detach(index, handle);
  table.UnlockSlot(index);
}

}  // extern "C"
