// Gorvel's exported functions: each finds its handle in the port table, holds
// the handle's slot lock for the whole call and forwards to the manager.
#include <cstddef>

#include "core/port_table.h"
#include "gorvel.h"

static_assert(sizeof(GRV_FRAME_INFOR) == 28, "GRV_FRAME_INFOR is a 28-byte record");
static_assert(offsetof(GRV_FRAME_INFOR, width) == 12 && offsetof(GRV_FRAME_INFOR, rate) == 16 &&
                  offsetof(GRV_FRAME_INFOR, interlaced) == 24,
              "GRV_FRAME_INFOR layout");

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

GRV_API GRV_HANDLE GRV_CreateHandle(int type) { return reinterpret_cast<GRV_HANDLE>(GrvPortTable().Create(type)); }

GRV_API GRV_RESULT GRV_InputParam(GRV_HANDLE handle, const GRV_INPUT_PARAM* param) {
  return WithManager(handle, [param](CManager* m) { return m->InputParam(param); });
}

GRV_API GRV_RESULT GRV_Pause(GRV_HANDLE handle, int flag) {
  return WithManager(handle, [flag](CManager* m) { return m->Pause(flag); });
}

GRV_API GRV_RESULT GRV_SetPictureCover(GRV_HANDLE handle, uint32_t width, uint32_t height) {
  return WithManager(handle, [width, height](CManager* m) { return m->SetPictureCover(width, height); });
}

GRV_API GRV_RESULT GRV_SetNeedCallback(GRV_HANDLE handle, GRV_NeedCallback need, void* user) {
  return WithManager(handle, [need, user](CManager* m) { return m->SetNeedCallback(need, user); });
}

GRV_API GRV_RESULT GRV_Stop(GRV_HANDLE handle) {
  return WithManager(handle, [](CManager* m) { return m->Stop(); });
}

GRV_API GRV_RESULT GRV_GetRunResult(GRV_HANDLE handle) {
  return WithManager(handle, [](CManager* m) { return m->RunResult(); });
}

GRV_API GRV_RESULT GRV_GetSourceMediaInfor(GRV_HANDLE handle, const char* path, GRV_MEDIA_INFOR* out) {
  return WithManager(handle, [path, out](CManager* m) { return m->GetSourceMediaInfor(path, out); });
}

GRV_API const char* GRV_ResultText(GRV_RESULT code) {
  switch (code) {
    case GRV_OK: return "Success";
    case GRV_ERR_ARGUMENT: return "Invalid argument: null record or path, or path too long";
    case GRV_ERR_NO_SESSION: return "The handle has no session for this call";
    case GRV_ERR_NO_MEMORY: return "Out of memory";
    case GRV_ERR_FILE: return "The file cannot be read or holds no usable frame";
    case GRV_ERR_RESOURCE: return "A thread, decoder or reader could not be created";
    case GRV_ERR_FAILED: return "The file is of no known container or cannot be used";
    case GRV_ERR_HANDLE: return "Unknown handle";
    case GRV_ERR_DECODER: return "Decoder failure";
    default: return "unknown result code";
  }
}

GRV_API void GRV_DestroyHandle(GRV_HANDLE handle) {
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
