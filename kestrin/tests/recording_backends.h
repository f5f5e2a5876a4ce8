// The recording display and audio backends for the length of a test: one
// window that exists and is visible, and an audio queue of the given size.
#ifndef KESTRIN_TESTS_RECORDING_BACKENDS_H
#define KESTRIN_TESTS_RECORDING_BACKENDS_H

#include <cstdint>

#include "glimra.h"
#include "sonvik.h"

class RecordingBackends {
 public:
  RecordingBackends(void* window, uint32_t audioCapacity) {
    GLM_SetBackend(GLM_BACKEND_RECORDING);
    GLM_RecordReset();
    GLM_RecordWindow(window, 1, 1);
    SVK_SetBackend(SVK_BACKEND_RECORDING);
    SVK_RecordReset(audioCapacity, 0);
  }
  ~RecordingBackends() {
    GLM_RecordReset();
    GLM_SetBackend(GLM_BACKEND_SDL);
    SVK_SetBackend(SVK_BACKEND_SDL);
  }
  RecordingBackends(const RecordingBackends&) = delete;
  RecordingBackends& operator=(const RecordingBackends&) = delete;
};

#endif  // KESTRIN_TESTS_RECORDING_BACKENDS_H
