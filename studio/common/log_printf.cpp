#include "log_printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ossary.h"
#include "plat.h"

int LogPrintf(const char* format, ...) {
  if (!format) return OSSARY_ERR_ARGUMENT;
  char text[5118];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string line = (n < 0 || static_cast<size_t>(n) >= sizeof text) ? std::string(format) : std::string(text, n);
  line += '\n';
  Plat_DebugLine("", "%s", line.c_str());
  return Ossary_Write(OSSARY_INFO, "PLUG", line.c_str());
}

std::string LogFunctionName(const char* prettyFunction) {
  if (!prettyFunction) return std::string();
  std::string s(prettyFunction);
  // The parameter list starts at the first '(' outside any template argument list.
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    else if (s[i] == '>') --depth;
    else if (s[i] == '(' && depth == 0) {
      open = i;
      break;
    }
  }
  if (open != std::string::npos) s.erase(open);
  // The return type ends at the last blank outside template arguments.
  depth = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '>') ++depth;
    else if (s[i] == '<') --depth;
    else if (s[i] == ' ' && depth == 0) return s.substr(i + 1);
  }
  return s;
}
