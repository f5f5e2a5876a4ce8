// The library's small services: debug output, a file logger, a millisecond
// clock, loading a library that lies next to this one, and a time stamp.
// Debug lines, loading and the time stamp are the system layer's (plat.h).
#ifndef KESTRIN_KST_UTIL_H
#define KESTRIN_KST_UTIL_H

#include <cstdio>

// A debug line (printf rules, at most 511 characters) on the standard error,
// written only when debug lines are on (STUDIO_DEBUG=1, Plat_DebugLine).
void KstDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Takes a text and does nothing: the failure points of a seek name themselves here.
void KstTraceNothing(const char* text);
// Appends "[Y-M-D h:m:s] " and the formatted message to the file at path, or
// to an open stream; nothing when the file cannot be opened or the stream is null.
void KstLogToFile(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
void KstLogToStream(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Milliseconds of a monotonic clock.
double KstNowMs();
// Loads name from this library's folder into *slot; 1 when the slot already
// holds a module or the library loaded, else 0.
int KstLoadSiblingLibrary(void** slot, const char* name);
// Frees a module of KstLoadSiblingLibrary (null is ignored).
void KstFreeLibrary(void* module);
// The local time as "YYYYMMDD_hhmmss" into out (16 bytes); null is ignored.
void KstTimestampString(char* out);

#endif  // KESTRIN_KST_UTIL_H
