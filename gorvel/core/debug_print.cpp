#include "debug_print.h"

#include <cstdarg>
#include <cstdio>

void GRV_DebugPrint(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "tqtest: %s", text);
}
