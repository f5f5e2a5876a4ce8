// The engine's transport calls as this test program makes them: the
// program's own definitions of KST_Edt_SetPlayPosition and KST_Edt_Play
// come before the library's (the same names in the executable), note the
// call and its thread, and hand it on to the library.
#ifndef STUDIO_TIMELINE_TESTS_ENGINE_CALL_LOG_H
#define STUDIO_TIMELINE_TESTS_ENGINE_CALL_LOG_H

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace engine_call_log {

struct Call {
  std::string name;  // "seek" or "play"
  uint32_t timeMs;   // a seek's position
  std::thread::id thread;
};

// The calls since the last Clear, in the order they reached the engine.
std::vector<Call> Calls();
void Clear();

}  // namespace engine_call_log

#endif  // STUDIO_TIMELINE_TESTS_ENGINE_CALL_LOG_H
