// Quomp's exported functions. Each finds its handle in the registry of live
// players and runs under that handle's lock, so a handle that was never made
// or was destroyed (also by a failed open) answers QUOMP_ERR_ARGUMENT.
#include <new>

#include "handle_registry.h"
#include "plat.h"
#include "quomp.h"
#include "quomp_player.h"

using quomp::CQuompPlayer;

namespace {

// Guards only the making and reading of the registry pointer; work on a player runs under its
// handle's lock instead.
PlatLock g_globalLock;
PlatLockOwner g_globalLockOwner(&g_globalLock);
// Made by the first QUOMP_CreateQuompHandle, never destroyed.
CHandleRegistry* g_registry = nullptr;

// The test and the allocation share one lock, so two first calls cannot make two registries. A
// failed allocation leaves null, and the next call tries again.
CHandleRegistry* Registry() {
  PlatScopedLock guard(&g_globalLock);
  if (!g_registry) g_registry = new (std::nothrow) CHandleRegistry;
  return g_registry;
}

// Unregisters and frees the player; the caller holds its handle's lock.
void Destroy(CQuompPlayer* player) {
  // Unregister first: once the memory is freed, a new player may get the same address, which is
  // also its handle.
  Registry()->RemoveHandle(player);
  delete player;
}

template <typename Call>
int WithPlayer(QUOMP_HANDLE handle, Call call) {
  return CallUnderHandleLock(Registry(), handle, QUOMP_ERR_ARGUMENT,
                             [&] { return call(reinterpret_cast<CQuompPlayer*>(handle)); });
}

}  // namespace

extern "C" {

QUOMP_API QUOMP_RESULT QUOMP_CreateQuompHandle(QUOMP_HANDLE* out) {
  if (!out) return QUOMP_ERR_ARGUMENT;
  *out = nullptr;
  CHandleRegistry* registry = Registry();
  CQuompPlayer* player = registry ? new (std::nothrow) CQuompPlayer : nullptr;
  if (!player) return QUOMP_ERR_FAILED;
  // An unregistered player could never be found again, so it is freed here and *out stays null.
  if (!registry->AddHandle(player)) {
    delete player;
    return QUOMP_ERR_FAILED;
  }
  *out = reinterpret_cast<QUOMP_HANDLE>(player);
  return QUOMP_OK;
}

QUOMP_API QUOMP_RESULT QUOMP_ReleaseQuompHandle(QUOMP_HANDLE handle) {
  return WithPlayer(handle, [](CQuompPlayer* p) {
    // The destructor joins the play thread, so a release waits for it to end; p must not be used
    // afterwards.
    Destroy(p);
    return QUOMP_OK;
  });
}

QUOMP_API QUOMP_RESULT QUOMP_SetTempFilePath(QUOMP_HANDLE handle, const char* folder) {
  if (!folder) return QUOMP_ERR_ARGUMENT;
  return WithPlayer(handle, [folder](CQuompPlayer* p) {
    // A folder of 510 bytes still fits: with the added '/' and the terminating zero it fills the
    // 512-byte text. One of 511 bytes ends the player.
    if (p->SetTempFilePath(folder)) return QUOMP_OK;
    Destroy(p);
    return QUOMP_ERR_FAILED;
  });
}

QUOMP_API QUOMP_RESULT QUOMP_OpenFile(QUOMP_HANDLE handle, const char* path) {
  if (!path) return QUOMP_ERR_ARGUMENT;
  return WithPlayer(handle, [path](CQuompPlayer* p) {
    // The handle's lock is held for the whole decode, so other calls on this handle wait until it
    // ends.
    if (p->OpenFile(path)) return QUOMP_OK;
    Destroy(p);
    return QUOMP_ERR_FAILED;
  });
}

QUOMP_API QUOMP_RESULT QUOMP_CloseFile(QUOMP_HANDLE handle) {
  return WithPlayer(handle, [](CQuompPlayer* p) {
    p->CloseFile();
    return QUOMP_OK;
  });
}

QUOMP_API QUOMP_RESULT QUOMP_StartPlay(QUOMP_HANDLE handle) {
  // Unlike a failed open, a failed start keeps the player registered, so the handle can open a
  // file again.
  return WithPlayer(handle, [](CQuompPlayer* p) { return p->StartPlay() ? QUOMP_OK : QUOMP_NOT_STARTED; });
}

QUOMP_API QUOMP_RESULT QUOMP_PausePlay(QUOMP_HANDLE handle) {
  return WithPlayer(handle, [](CQuompPlayer* p) {
    // Only sets a flag that the play thread reads before each block; a block already read still
    // goes out.
    p->Pause();
    return QUOMP_OK;
  });
}

// Stopping keeps the position, exactly as pausing does.
QUOMP_API QUOMP_RESULT QUOMP_StopPlay(QUOMP_HANDLE handle) { return QUOMP_PausePlay(handle); }

QUOMP_API QUOMP_RESULT QUOMP_SetLocation(QUOMP_HANDLE handle, unsigned seconds) {
  return WithPlayer(handle, [seconds](CQuompPlayer* p) {
    // With a duration of 2500 ms, second 2 is accepted and 3 is refused, leaving the position as
    // it was.
    return p->SetLocation(seconds) ? QUOMP_OK : QUOMP_ERR_ARGUMENT;
  });
}

QUOMP_API QUOMP_RESULT QUOMP_GetLocation(QUOMP_HANDLE handle, int* seconds) {
  if (!seconds) return QUOMP_ERR_ARGUMENT;
  return WithPlayer(handle, [seconds](CQuompPlayer* p) {
    *seconds = p->GetLocation();
    return QUOMP_OK;
  });
}

QUOMP_API QUOMP_RESULT QUOMP_GetTotalTime(QUOMP_HANDLE handle, int* seconds) {
  if (!seconds) return QUOMP_ERR_ARGUMENT;
  return WithPlayer(handle, [seconds](CQuompPlayer* p) {
    *seconds = p->GetTotalTime();
    return QUOMP_OK;
  });
}

QUOMP_API QUOMP_RESULT QUOMP_RegisterPlayEndCallback(QUOMP_HANDLE handle, QUOMP_PlayEndCallback fn, void* user) {
  return WithPlayer(handle, [fn, user](CQuompPlayer* p) {
    // The pair is stored under the lock that the play thread copies it under, so a function never
    // meets another registration's user value.
    p->RegisterPlayEndCallback(fn, user);
    return QUOMP_OK;
  });
}

}  // extern "C"
