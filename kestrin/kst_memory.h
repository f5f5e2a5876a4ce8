// The engine's own allocations: 64-byte aligned, zeroed blocks and the objects
// the engine builds, counted so that a failed build can be shown to leave
// nothing behind, with a switch that makes the n-th allocation fail.
#ifndef KESTRIN_KST_MEMORY_H
#define KESTRIN_KST_MEMORY_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

// A zeroed block of size bytes at a multiple of 64, or null. Large blocks come
// as fresh zero pages, so a buffer costs memory only once it is written.
void* KstAllocZeroed(size_t size);
// Frees a block of KstAllocZeroed; null is ignored.
void KstFree(void* p);
// Makes size bytes at p read as zeros and gives the whole pages among them
// back to the system (they cost memory again only once written); the bytes
// of the partial pages at either end are cleared in place.
void KstDiscard(void* p, size_t size);
// How many bytes of the size bytes at p are in memory now (whole pages
// counted), or -1 when the system cannot tell.
long KstResidentBytes(const void* p, size_t size);

// True when the next allocation is to fail (see KstFailAllocationAfter).
bool KstAllocationFails();
void KstCountObject(int delta);

// Makes the allocation after the next n succeed ones fail (once); -1 switches
// the failure off. For tests.
void KstFailAllocationAfter(long n);
// Blocks and objects made through this file and not yet freed.
long KstLiveAllocations();
// Allocations tried so far, failed ones included.
long KstAllocationAttempts();

// An engine object, or null when memory is short.
template <typename T, typename... Args>
T* KstNew(Args&&... args) {
  if (KstAllocationFails()) return nullptr;
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (object) KstCountObject(1);
  return object;
}

template <typename T>
void KstDelete(T*& object) {
  if (!object) return;
  delete object;
  object = nullptr;
  KstCountObject(-1);
}

// Deletes an object of KstNew or KstMakeUnique and counts it gone.
struct KstDeleter {
  template <typename T>
  void operator()(T* object) const {
    if (!object) return;
    delete object;
    KstCountObject(-1);
  }
};

// An engine object owned by one holder, freed (and counted) with it.
template <typename T>
using KstUnique = std::unique_ptr<T, KstDeleter>;

// KstNew into a KstUnique: empty when memory is short (or the test switch
// of KstFailAllocationAfter made the allocation fail).
template <typename T, typename... Args>
KstUnique<T> KstMakeUnique(Args&&... args) {
  return KstUnique<T>(KstNew<T>(std::forward<Args>(args)...));
}

#endif  // KESTRIN_KST_MEMORY_H
