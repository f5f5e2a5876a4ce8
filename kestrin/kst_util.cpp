#include "kst_util.h"

#include <chrono>
#include <cstdarg>
#include <ctime>

#include "plat.h"

void KstDebugLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Plat_DebugLineV("kestrin: ", format, args);
  va_end(args);
}

void KstTraceNothing(const char*) {}

namespace {

void LogTo(std::FILE* stream, const char* format, va_list args) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "[%d-%d-%d %d:%d:%d] ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  char message[256];
  std::vsnprintf(message, sizeof message, format, args);
  std::fputs(prefix, stream);
  std::fputs(message, stream);
  std::fflush(stream);
}

}  // namespace

void KstLogToFile(const char* path, const char* format, ...) {
  std::FILE* file = path ? std::fopen(path, "ab+") : nullptr;
  if (!file) return;
  va_list args;
  va_start(args, format);
  LogTo(file, format, args);
  va_end(args);
  std::fclose(file);
}

void KstLogToStream(std::FILE* stream, const char* format, ...) {
  if (!stream) return;
  va_list args;
  va_start(args, format);
  LogTo(stream, format, args);
  va_end(args);
}

double KstNowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int KstLoadSiblingLibrary(void** slot, const char* name) { return Plat_LoadOwnFolderLibrary(slot, name); }

void KstFreeLibrary(void* module) { Plat_FreeOwnFolderLibrary(module); }

void KstTimestampString(char* out) { Plat_MakeTimeName(out); }
