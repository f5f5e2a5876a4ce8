// The system layer: threads, locks, aligned memory, files and timers behind
// flat functions, so the media libraries never call the operating system
// directly for these. Compiled into Gorvel, Kestrin and Quomp.
//
// Results: the layer has no result codes. Its calls answer 1 for success and
// 0 for failure, or a handle (null on failure), a count or a file position
// (-1 on failure); only the timer calls keep the opposite rule, 0 for success
// and 1 for failure. Each function below says which.
//
// Thread safety: every function may be called from any thread. A lock, file
// or timer is used by the threads its owner allows; the layer adds no locking
// of its own around them.
#ifndef STUDIO_PLAT_H
#define STUDIO_PLAT_H

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>

// ---------------------------------------------------------------------------
// Threads

// A started thread. Null stands for no thread.
typedef struct PlatThreadObject* PlatThread;
typedef unsigned (*PlatThreadProc)(void* arg);

enum PlatThreadPriority {
  PLAT_PRIORITY_CALLER = -1,  // the priority of the thread that starts it
  PLAT_PRIORITY_LOWEST = 0,
  PLAT_PRIORITY_BELOW_NORMAL = 1,
  PLAT_PRIORITY_NORMAL = 2,
  PLAT_PRIORITY_ABOVE_NORMAL = 3,
  PLAT_PRIORITY_HIGHEST = 4,
};

// The one way the libraries start a thread. Starts proc(arg) on a new thread
// and returns its handle; null when proc is null or the thread cannot be
// started. A null priority means PLAT_PRIORITY_HIGHEST; a value that is not one
// of the above means PLAT_PRIORITY_NORMAL. The priority is a best effort and
// never a failure: a thread whose priority the system refuses to set still
// runs and is returned.
// The owner waits for it with Plat_WaitThread, then releases the handle with
// Plat_CloseThreadHandle.
// The new thread blocks SIGXFSZ (a mask of its own; the host's handling of
// the signal is not touched): a write past the process's file size limit
// then fails with EFBIG, which the library reports and cleans up after,
// instead of the signal's default action ending the host process.
PlatThread Plat_CreateThread(const int* priority, PlatThreadProc proc, void* arg);

// Blocks SIGXFSZ on the calling thread for a scope, for a library write that
// runs on the caller's thread: the write fails with EFBIG instead of ending
// the process. A SIGXFSZ that the writes of the scope raised is taken off
// the thread before the old mask comes back; a thread that blocked the
// signal already is left as it was.
class PlatFileSizeSignalBlock {
 public:
  PlatFileSizeSignalBlock();
  ~PlatFileSizeSignalBlock();
  PlatFileSizeSignalBlock(const PlatFileSizeSignalBlock&) = delete;
  PlatFileSizeSignalBlock& operator=(const PlatFileSizeSignalBlock&) = delete;

 private:
  bool blocked_ = false;
};

// Waits without time-out for the thread to end. Returns 1 (0 for a null handle).
int Plat_WaitThread(PlatThread thread);

// Releases the handle. A thread that was never waited for keeps running on its
// own. Returns 1 (0 for a null handle).
int Plat_CloseThreadHandle(PlatThread thread);

// Ends the calling thread with exit code 0, unwinding its stack.
[[noreturn]] void Plat_EndThread();

// ---------------------------------------------------------------------------
// Locks: re-entrant for the owning thread, embedded by value in their owner.

struct PlatLock {
  alignas(std::recursive_mutex) unsigned char storage[sizeof(std::recursive_mutex)];
};

void Plat_InitLock(PlatLock* lock);
void Plat_Lock(PlatLock* lock);
void Plat_Unlock(PlatLock* lock);
// Only when no thread holds or waits on the lock.
void Plat_DeleteLock(PlatLock* lock);

// Holds a lock for a scope: enters it on construction, leaves it on
// destruction.
class PlatScopedLock {
 public:
  explicit PlatScopedLock(PlatLock* lock) : lock_(lock) { Plat_Lock(lock_); }
  ~PlatScopedLock() { Plat_Unlock(lock_); }
  PlatScopedLock(const PlatScopedLock&) = delete;
  PlatScopedLock& operator=(const PlatScopedLock&) = delete;

 private:
  PlatLock* lock_;
};

// Initialises the lock it is given and deletes it when destroyed; a static
// instance makes a lock that exists from load to unload of a library.
class PlatLockOwner {
 public:
  explicit PlatLockOwner(PlatLock* lock) : lock_(lock) { Plat_InitLock(lock_); }
  ~PlatLockOwner() { Plat_DeleteLock(lock_); }
  PlatLockOwner(const PlatLockOwner&) = delete;
  PlatLockOwner& operator=(const PlatLockOwner&) = delete;

 private:
  PlatLock* lock_;
};

// ---------------------------------------------------------------------------
// Memory

void Plat_MemSet(void* p, int value, size_t n);
void Plat_ZeroMem(void* p, size_t n);
void Plat_MemCopy(void* dst, const void* src, size_t n);
void Plat_MemMove(void* dst, const void* src, size_t n);

// Returns a block of size bytes whose address is a multiple of alignment, or
// null when alignment is not a power of two or memory is short. Alignments
// below the size of a pointer are raised to it. Free with Plat_AlignedFree.
void* Plat_AlignedAlloc(size_t size, size_t alignment);
// Frees a block of Plat_AlignedAlloc; null is ignored.
void Plat_AlignedFree(void* p);

// Non-zero when any of the n bytes at p cannot be read (written) by this
// process; zero when n is 0.
int Plat_IsBadReadPtr(const void* p, size_t n);
int Plat_IsBadWritePtr(void* p, size_t n);

// ---------------------------------------------------------------------------
// Files: unbuffered, UTF-8 paths. Null stands for no file.

typedef struct PlatFileObject* PlatFile;

enum PlatFileMode {
  PLAT_FILE_READ = 1,               // read; open existing
  PLAT_FILE_WRITE_NEW = 2,          // write; create or truncate
  PLAT_FILE_UPDATE = 3,             // read and write; open existing
  PLAT_FILE_UPDATE_NEW = 4,         // read and write; create or truncate
  PLAT_FILE_WRITE_ALWAYS = 5,       // write; open or create, keep contents
  PLAT_FILE_UPDATE_ALWAYS = 6,      // read and write; open or create, keep contents
  PLAT_FILE_WRITE_EXCLUSIVE = 7,    // write; create a new file readable by the owner only,
                                    // failing when the name exists (a link included)
};

// Opens path in one of the modes above (any other mode reads an existing file).
// Returns null when path is null, the file cannot be opened or it is not a
// regular file (a folder, a pipe or a device); a pipe never blocks the call.
PlatFile Plat_OpenFile(const char* path, int mode);
// Reads up to n bytes; returns the count read, 0 at the end or for a null file,
// a null buffer or n of 0.
uint32_t Plat_ReadFile(PlatFile file, uint32_t n, void* buffer);
// Writes n bytes; returns the count written, with the same zero cases.
uint32_t Plat_WriteFile(PlatFile file, uint32_t n, const void* buffer);
// Moves by the 64-bit distance high:low from the start (whence 0), the current
// position (1) or the end (2). Returns the new position, -1 on failure.
int64_t Plat_SeekFile(PlatFile file, uint32_t low, int32_t high, int whence);
// The file's size in bytes, -1 for a null file or on failure.
int64_t Plat_GetFileSize(PlatFile file);
// Closes the file; 1 on success, 0 on failure or for a null file.
int Plat_CloseFile(PlatFile file);

// ---------------------------------------------------------------------------
// Debug lines: diagnostic texts on the standard error stream that nothing
// depends on. They are written only when the STUDIO_DEBUG environment setting
// is 1 (read once) or Plat_SetDebugLines turned them on.

int Plat_DebugLinesOn(void);
void Plat_SetDebugLines(int on);
// Writes prefix and the formatted text (at most 511 bytes) when lines are on.
void Plat_DebugLine(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Plat_DebugLineV(const char* prefix, const char* format, va_list args);

// ---------------------------------------------------------------------------
// Libraries next to our own code

// Loads fileName from the folder of the module (shared library or program)
// that holds this code, and stores the module in *slot. 1 when the slot
// already holds a module or the library loaded, else 0. Free the module with
// Plat_FreeOwnFolderLibrary (null is ignored).
int Plat_LoadOwnFolderLibrary(void** slot, const char* fileName);
void Plat_FreeOwnFolderLibrary(void* module);

// The local time (or the given time) as "YYYYMMDD_hhmmss" into out (at least
// 16 bytes), for example 20160305_140709; the time name of files. A null out
// is ignored.
void Plat_MakeTimeName(char* out);
void Plat_MakeTimeNameAt(const std::tm& when, char* out);

// ---------------------------------------------------------------------------
// Time sources. Timers and stopwatches read a counter through a time source;
// tests install a fake one to drive them without waiting.

class PlatTimeSource {
 public:
  virtual ~PlatTimeSource() = default;
  // Counts per second; 0 when the counter is unavailable.
  virtual uint64_t Frequency() = 0;
  virtual uint64_t Counter() = 0;
  // Blocks until Counter() reaches deadline or cv is notified (lock is held on
  // entry and on return). It may return early; callers re-check.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         uint64_t deadline) = 0;
};

// Installs the time source for timers created afterwards; null restores the
// system's monotonic clock. The source must outlive those timers.
void Plat_SetTimeSource(PlatTimeSource* source);

// The device behind periodic event timers (mode 0): its period limits and the
// process-wide resolution request made while any of them runs.
class PlatTimerDevice {
 public:
  virtual ~PlatTimerDevice() = default;
  virtual bool GetCaps(uint32_t* minPeriodMs, uint32_t* maxPeriodMs) = 0;
  virtual bool BeginPeriod(uint32_t resolutionMs) = 0;
  virtual void EndPeriod(uint32_t resolutionMs) = 0;
};

// Installs the timer device; null restores the built-in one. Only while no
// event timer runs.
void Plat_SetTimerDevice(PlatTimerDevice* device);

// ---------------------------------------------------------------------------
// Timers

class CPeriodicTimer;
typedef void (*PlatTimerCallback)(void* user);

enum PlatTimerMode {
  PLAT_TIMER_EVENT = 0,      // periodic event timer (falls back to a timer thread)
  PLAT_TIMER_THREAD = 1,     // periodic timer on a thread of its own
  PLAT_TIMER_STOPWATCH = 2,  // no callback; measures elapsed milliseconds
};

// Creates and starts a timer. Periodic modes call callback(user) at once and
// then every periodMs on a thread of the timer's own. Returns null on failure.
CPeriodicTimer* Plat_CreateTimer(int mode, uint32_t periodMs, PlatTimerCallback callback,
                                 void* user);
// Stops and frees the timer. Returns 0, or 1 for a null timer or when nothing
// was running (the timer is freed all the same).
int Plat_DestroyTimer(CPeriodicTimer* timer);
// Changes the period of a periodic timer (any timer stores it). Returns 0, or 1
// for a null timer or when an event timer cannot be started again.
int Plat_SetTimerPeriod(CPeriodicTimer* timer, uint32_t periodMs);
// Stopwatch only (1 otherwise): the start becomes now. Returns 0.
int Plat_TimerMark(CPeriodicTimer* timer);
// Stopwatch only: re-reads the counter frequency and sets the start to now.
int Plat_TimerRestart(CPeriodicTimer* timer);
// Stopwatch only: milliseconds since the start (counter 0 before any mark).
// Returns 1 for a null timer, another mode, a missing output or a counter
// below the start.
int Plat_TimerElapsed(CPeriodicTimer* timer, uint32_t* ms);

#endif  // STUDIO_PLAT_H
