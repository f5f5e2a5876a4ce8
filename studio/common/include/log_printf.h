// The studio program's log writer: printf-style lines into the logging
// library (Ossary, logger "PLUG" at the info level) and the debug lines.
#ifndef STUDIO_LOG_PRINTF_H
#define STUDIO_LOG_PRINTF_H

#include <unistd.h>

#include <string>

// Formats into a buffer of 5118 characters (a text that does not fit is
// replaced by the format text itself), appends a line feed, writes the line
// as a debug line and to Ossary; returns Ossary_Write's result. Any thread.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Class::Function" from a compiler's full function signature
// (__PRETTY_FUNCTION__): return type and parameters dropped.
std::string LogFunctionName(const char* prettyFunction);

// Lines of the form "[pid] NS   ERROR\t<Class::Function>\t<line>,message".
#define NS_LOG_ERROR(format, ...)                                                                    \
  LogPrintf("[%d] NS   ERROR\t<%s>\t<%d>," format, static_cast<int>(getpid()),                     \
            LogFunctionName(__PRETTY_FUNCTION__).c_str(), __LINE__, ##__VA_ARGS__)
#define NS_LOG_INFO(format, ...)                                                                     \
  LogPrintf("[%d] NS   INFO \t<%s>\t<%d>," format, static_cast<int>(getpid()),                     \
            LogFunctionName(__PRETTY_FUNCTION__).c_str(), __LINE__, ##__VA_ARGS__)

#endif  // STUDIO_LOG_PRINTF_H
