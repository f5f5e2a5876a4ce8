// The MMX-tier member of the MPEG-4 decoder's kernel table: the 8x8 block
// copy, one 64-bit register per row.
#include "mpeg4/mpeg4_kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__MMX__)

namespace {

void Copy8x8Rows64(uint8_t* dst, const uint8_t* src, ptrdiff_t pitch) {
  for (int j = 0; j < 8; ++j, dst += pitch, src += pitch) {
    uint64_t row;
    std::memcpy(&row, src, sizeof row);
    std::memcpy(dst, &row, sizeof row);
  }
}

}  // namespace

const Mpeg4CopyFn kMpeg4Copy8x8Mmx = Copy8x8Rows64;

#else

const Mpeg4CopyFn kMpeg4Copy8x8Mmx = nullptr;

#endif
