// The engine's lock helpers: a scoped hold of a lock and the owner of a lock
// that lives from load to unload of the library. They are the transcoding
// library's helpers, which both libraries share.
#ifndef KESTRIN_KST_LOCK_H
#define KESTRIN_KST_LOCK_H

#include "tsq_plat.h"

using CScopedLock = CCsGuard;
using CCriticalSectionOwner = CCsHolder;

#endif  // KESTRIN_KST_LOCK_H
