// Tansoq's own services on top of the system layer (plat.h): the memory fill
// that answers the filled word, and the silent log of the diagnostic texts.
//
// Threads, locks (PlatScopedLock, PlatLockOwner), aligned memory, files, the
// time name of split files and loading a library from Tansoq's own folder are
// the system layer's; the components use them directly.
#ifndef TANSOQ_SESSION_TSQ_PLAT_H
#define TANSOQ_SESSION_TSQ_PLAT_H

#include <cstddef>
#include <cstdint>

#include "plat.h"

// Fills n bytes with the low byte of value and returns that byte repeated in
// a 32-bit word.
uint32_t TsqMemSet(void* buffer, uint32_t value, size_t n);

// Receives the "rvktest: ..." diagnostic texts and writes nothing.
void LogNothing(const char* format, ...);

#endif  // TANSOQ_SESSION_TSQ_PLAT_H
