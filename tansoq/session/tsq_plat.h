// Tansoq's own services on top of the system layer (plat.h): scoped locks, the
// holder of a lock that lives as long as the library, thread start with a best
// effort priority, the time name of split files, loading a library that lies
// next to Tansoq, and the silent log of the diagnostic texts.
//
// Threads, locks, aligned memory and files are the system layer's Plat_
// functions; the components use them directly.
#ifndef TANSOQ_SESSION_TSQ_PLAT_H
#define TANSOQ_SESSION_TSQ_PLAT_H

#include <cstdint>
#include <ctime>

#include "plat.h"

// Enters the lock on construction, leaves it on destruction.
class CCsGuard {
 public:
  explicit CCsGuard(PlatLock* lock) : lock_(lock) { Plat_Lock(lock_); }
  ~CCsGuard() { Plat_Unlock(lock_); }
  CCsGuard(const CCsGuard&) = delete;
  CCsGuard& operator=(const CCsGuard&) = delete;

 private:
  PlatLock* lock_;
};

// Initialises the lock it is given and deletes it when destroyed; a static
// instance makes a lock that exists from load to unload of the library.
class CCsHolder {
 public:
  explicit CCsHolder(PlatLock* lock) : lock_(lock) { Plat_InitLock(lock_); }
  ~CCsHolder() { Plat_DeleteLock(lock_); }
  CCsHolder(const CCsHolder&) = delete;
  CCsHolder& operator=(const CCsHolder&) = delete;

 private:
  PlatLock* lock_;
};

// Starts routine(arg) on a new thread. priority null means highest; 0..4 are
// lowest .. highest; any other value runs the thread at normal priority. The
// priority is a best effort: the thread is returned whenever it started. Null
// only when the thread cannot be started.
PlatThread TsqCreateThread(const int* priority, PlatThreadProc routine, void* arg);

// Fills n bytes with the low byte of value and returns that byte repeated in
// a 32-bit word.
uint32_t TsqMemSet(void* buffer, uint32_t value, size_t n);

// The local time (or the given time) as "YYYYMMDD_hhmmss" into out (at least
// 16 bytes), for example 20160305_140709. A null out is ignored.
void MakeTimeName(char* out);
void MakeTimeNameAt(const std::tm& when, char* out);

// Loads fileName from the folder of the module that holds Tansoq's code and
// stores the module in *slot. 1 when the slot already holds a module or the
// library loaded, else 0. Free the module with FreeOwnFolderLibrary.
int LoadOwnFolderLibrary(void** slot, const char* fileName);
void FreeOwnFolderLibrary(void* module);

// Receives the "rvktest: ..." diagnostic texts and writes nothing.
void LogNothing(const char* format, ...);

#endif  // TANSOQ_SESSION_TSQ_PLAT_H
