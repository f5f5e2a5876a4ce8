// Debug lines of the library: "tqtest:" and the text, on the standard error
// stream. Nothing depends on them.
#ifndef GORVEL_CORE_DEBUG_PRINT_H
#define GORVEL_CORE_DEBUG_PRINT_H

void GRV_DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // GORVEL_CORE_DEBUG_PRINT_H
