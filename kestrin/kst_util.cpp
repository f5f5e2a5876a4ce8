#include "kst_util.h"

#include <chrono>
#include <cstdarg>

#include "plat.h"

void KstDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Plat_DebugLineV("kestrin: ", format, args);
  va_end(args);
}

double KstNowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int KstLoadSiblingLibrary(void** slot, const char* name) { return Plat_LoadOwnFolderLibrary(slot, name); }

void KstFreeLibrary(void* module) { Plat_FreeOwnFolderLibrary(module); }

void KstTimestampString(char* out) { Plat_MakeTimeName(out); }
