// Tansoq's services on top of the system layer.
#include "session/tsq_plat.h"

uint32_t TsqMemSet(void* buffer, uint32_t value, size_t n) {
  const uint32_t byte = value & 0xFF;
  Plat_MemSet(buffer, static_cast<int>(byte), n);
  return byte * 0x01010101u;
}

void LogNothing(const char*, ...) {}
