// A Quillon library for the tests: it "transcodes" an access unit by putting
// an access unit delimiter in front of it, and lets the test read what it was
// started with and how many handles are alive, count the calls and make a
// call fail. Built without QLN_Init (QUILLON_STUB_WITHOUT_INIT) it stands for
// a library that lacks an entry point.
#include <cstdlib>
#include <cstring>

#include "session/quillon.h"

namespace {

struct StubHandle {
  bool initialised = false;
};

const uint8_t kDelimiter[] = {0, 0, 0, 1, 0x09, 0xF0};
QlnInitParam g_lastInit{};
int g_live = 0;
int g_failAt = 0;  // 1 create answers 0, 2 create gives no handle, 3 init answers 0
int g_calls[3] = {};  // create, init, destroy

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int QLN_CreateHandle(void** handle) {
  ++g_calls[0];
  if (!handle || g_failAt == 1) return 0;
  if (g_failAt == 2) {
    *handle = nullptr;
    return 1;
  }
  *handle = new StubHandle;
  ++g_live;
  return 1;
}

#ifndef QUILLON_STUB_WITHOUT_INIT
__attribute__((visibility("default"))) int QLN_Init(void* handle, QlnInitParam* param) {
  ++g_calls[1];
  if (!handle || !param) return 0;
  g_lastInit = *param;
  if (g_failAt == 3) return 0;
  // The fixed words say who is calling; a target without a size is refused.
  if (param->words[0] != 1 || param->words[4] == 0 || param->words[5] == 0) return 0;
  static_cast<StubHandle*>(handle)->initialised = true;
  return 1;
}
#endif

__attribute__((visibility("default"))) int QLN_TranscodeOneFrame(void* handle, QlnFrameIo* io) {
  if (!handle || !io || !io->input || !io->output || !static_cast<StubHandle*>(handle)->initialised) return 0;
  const uint32_t length = sizeof kDelimiter + io->inputLength;
  if (length > io->outputCapacity) return 0;
  std::memcpy(io->output, kDelimiter, sizeof kDelimiter);
  std::memcpy(io->output + sizeof kDelimiter, io->input, io->inputLength);
  io->outputLength = length;
  return 1;
}

__attribute__((visibility("default"))) int QLN_DestroyHandle(void* handle) {
  ++g_calls[2];
  if (!handle) return 0;
  delete static_cast<StubHandle*>(handle);
  --g_live;
  return 1;
}

// For the tests only: the last start-up parameters and the live handles.
__attribute__((visibility("default"))) int QlnStub_State(QlnInitParam* lastInit) {
  if (lastInit) *lastInit = g_lastInit;
  return g_live;
}

// For the tests only: the call that fails from now on (0 none), and the
// calls of create, init and destroy counted since the last reset.
__attribute__((visibility("default"))) void QlnStub_FailAt(int step) { g_failAt = step; }
__attribute__((visibility("default"))) void QlnStub_Calls(int calls[3], bool reset) {
  for (int i = 0; i < 3; ++i) {
    calls[i] = g_calls[i];
    if (reset) g_calls[i] = 0;
  }
}

}  // extern "C"
