// A Quillon library for the tests: it "transcodes" an access unit by putting
// an access unit delimiter in front of it, and lets the test read what it was
// started with and how many handles are alive.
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

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int QLN_CreateHandle(void** handle) {
  if (!handle) return 0;
  *handle = new StubHandle;
  ++g_live;
  return 1;
}

__attribute__((visibility("default"))) int QLN_Init(void* handle, QlnInitParam* param) {
  if (!handle || !param) return 0;
  g_lastInit = *param;
  // The fixed words say who is calling; a target without a size is refused.
  if (param->words[0] != 1 || param->words[4] == 0 || param->words[5] == 0) return 0;
  static_cast<StubHandle*>(handle)->initialised = true;
  return 1;
}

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

}  // extern "C"
