// Byte order reversal of a 32-bit word, shared by the bit readers of the
// legacy decoders.
#ifndef GORVEL_LEGACY_BYTE_SWAP_H
#define GORVEL_LEGACY_BYTE_SWAP_H

#include <stdint.h>

// Reverses the four bytes of x: 0x11223344 becomes 0x44332211.
static inline uint32_t ByteSwap32(uint32_t x) { return __builtin_bswap32(x); }

#endif  // GORVEL_LEGACY_BYTE_SWAP_H
