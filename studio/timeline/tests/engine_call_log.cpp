#include "engine_call_log.h"

#include <dlfcn.h>

#include <mutex>

#include "kestrin.h"

namespace engine_call_log {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::vector<Call>& Log() {
  static std::vector<Call> log;
  return log;
}
void Note(const char* name, uint32_t timeMs) {
  std::lock_guard<std::mutex> guard(Lock());
  Log().push_back(Call{name, timeMs, std::this_thread::get_id()});
}
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

std::vector<Call> Calls() {
  std::lock_guard<std::mutex> guard(Lock());
  return Log();
}

void Clear() {
  std::lock_guard<std::mutex> guard(Lock());
  Log().clear();
}

}  // namespace engine_call_log

extern "C" KST_RESULT KST_Edt_SetPlayPosition(KST_HANDLE handle, KST_PLAY_POSITION* position) {
  using Fn = KST_RESULT (*)(KST_HANDLE, KST_PLAY_POSITION*);
  static const Fn next = engine_call_log::Next<Fn>("KST_Edt_SetPlayPosition");
  engine_call_log::Note("seek", position ? position->time : 0);
  return next ? next(handle, position) : KST_ERR_SUPPORT;
}

extern "C" KST_RESULT KST_Edt_Play(KST_HANDLE handle) {
  using Fn = KST_RESULT (*)(KST_HANDLE);
  static const Fn next = engine_call_log::Next<Fn>("KST_Edt_Play");
  engine_call_log::Note("play", 0);
  return next ? next(handle) : KST_ERR_SUPPORT;
}
