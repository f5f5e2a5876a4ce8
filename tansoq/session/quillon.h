// The per-frame transcoding library Quillon as Tansoq drives it: its four
// entry points (each answers 1 for success) and the two records they take.
// The library is loaded at run time by file name from Tansoq's own folder.
#ifndef TANSOQ_SESSION_QUILLON_H
#define TANSOQ_SESSION_QUILLON_H

#include <cstdint>

// The library's file name on Linux.
constexpr const char* kQuillonFileName = "libquillon.so";

// Start-up parameters (156 bytes), 32-bit words addressed by byte offset / 4.
struct QlnInitParam {
  uint32_t words[39];
};
static_assert(sizeof(QlnInitParam) == 156, "QlnInitParam is 156 bytes");

// One access unit in, one transcoded access unit out.
struct QlnFrameIo {
  uint32_t outputLength;    // written by the library
  uint32_t outputCapacity;  // bytes at output
  uint32_t inputLength;
  uint8_t* output;
  const uint8_t* input;
  uint32_t reserved[8];     // zero
};

extern "C" {
typedef int (*QlnCreateHandleFn)(void** handle);
typedef int (*QlnDestroyHandleFn)(void* handle);
typedef int (*QlnInitFn)(void* handle, QlnInitParam* param);
typedef int (*QlnTranscodeOneFrameFn)(void* handle, QlnFrameIo* io);
}

#endif  // TANSOQ_SESSION_QUILLON_H
