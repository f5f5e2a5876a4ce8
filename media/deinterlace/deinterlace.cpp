// The deinterlacer's interface: memory size, creation over the caller's block
// and the two processing paths.
#include <cstring>

#include "deinterlace.h"
#include "deinterlace/deinterlace_context.h"
#include "studio_cpu.h"

namespace {

constexpr uint32_t kExtraBytes = 1068;
constexpr uintptr_t kAlign = 64;
constexpr size_t kContextRoom = (sizeof(DeinterlaceContext) + kAlign - 1) / kAlign * kAlign;
// The context's alignment and room must fit in the fixed extra bytes.
static_assert(kAlign - 1 + kContextRoom <= kExtraBytes, "context does not fit the block's extra bytes");

uint64_t MemSize(uint32_t width, uint32_t height) { return uint64_t{height / 2} * width * 2 + kExtraBytes; }

// Chroma of a picture: `lines` output lines of `length` bytes, taken from the
// top field alone (each line doubled) or from both fields woven. An odd line
// count ends on a top-field line.
void Chroma(const DeinterlaceContext* c, const uint8_t* top, const uint8_t* bottom, uint8_t* dst, ptrdiff_t pitch,
            ptrdiff_t stride, bool weave) {
  const int lines = c->height / 2, pairs = lines / 2, length = c->chromaWidth;
  if (weave) {
    for (int k = 0; k < pairs; ++k) {
      std::memcpy(dst + 2 * k * stride, top + k * pitch, static_cast<size_t>(length));
      std::memcpy(dst + (2 * k + 1) * stride, bottom + k * pitch, static_cast<size_t>(length));
    }
  } else {
    c->kernels.lineDouble(top, dst, length, pairs, pitch, stride);
  }
  if (lines & 1) std::memcpy(dst + (lines - 1) * stride, top + pairs * pitch, static_cast<size_t>(length));
}

void StorePrevious(DeinterlaceContext* c, const uint8_t* bottom, ptrdiff_t pitch) {
  const size_t w = static_cast<size_t>(c->width);
  const int lines = c->height / 2;
  if (pitch == c->width) {
    std::memcpy(c->previous, bottom, w * static_cast<size_t>(lines));
    return;
  }
  for (int k = 0; k < lines; ++k) std::memcpy(c->previous + k * w, bottom + k * pitch, w);
}

void Mode0(DeinterlaceContext* c, const DEINTERLACE_IO* io) {
  const ptrdiff_t fp = io->fieldPitch, cp = io->chromaFieldPitch;
  const ptrdiff_t ds = io->dstStride, cs = io->dstChromaStride;
  Chroma(c, io->topC1, io->bottomC1, io->dstC1, cp, cs, false);
  Chroma(c, io->topC2, io->bottomC2, io->dstC2, cp, cs, false);

  const int w = c->width, h = c->height, fieldLines = h / 2;
  if (!c->previousFilled) {
    c->kernels.intra(io->topY, io->bottomY, io->dstY, w, h, fp, ds);
  } else {
    const size_t n = static_cast<size_t>(w);
    std::memcpy(io->dstY, io->topY, n);
    std::memcpy(io->dstY + ds, io->bottomY, n);
    for (int k = 1; k < fieldLines; ++k) std::memcpy(io->dstY + 2 * k * ds, io->topY + k * fp, n);
    std::memcpy(io->dstY + (h - 1) * ds, io->bottomY + (fieldLines - 1) * fp, n);
    const DeintMotionFn motion = c->strength == 2 ? c->kernels.motionStrength2 : c->kernels.motion;
    motion(w, fp, w, 2 * ds, fieldLines - 2, c->strength, c->previous, io->bottomY, io->topY + fp,
           io->dstY + 3 * ds);
  }
  StorePrevious(c, io->bottomY, fp);
  c->previousFilled = 1;
}

void Mode1(DeinterlaceContext* c, const DEINTERLACE_IO* io) {
  c->kernels.intra(io->topY, io->bottomY, io->dstY, c->width, c->height, io->fieldPitch, io->dstStride);
  Chroma(c, io->topC1, io->bottomC1, io->dstC1, io->chromaFieldPitch, io->dstChromaStride, true);
  Chroma(c, io->topC2, io->bottomC2, io->dstC2, io->chromaFieldPitch, io->dstChromaStride, true);
}

}  // namespace

int32_t DEINTERLACE_GetMemSize(DEINTERLACE_PARAM* param) {
  if (!param) return DEINTERLACE_E_ARGUMENT;
  const uint64_t size = MemSize(param->width, param->height);
  if (size > UINT32_MAX) return DEINTERLACE_E_PARAMETER;
  param->size = static_cast<uint32_t>(size);
  return DEINTERLACE_OK;
}

int32_t DEINTERLACE_Create(const DEINTERLACE_PARAM* param, DeinterlaceContext** handle) {
  if (!param || !handle || !param->memory) return DEINTERLACE_E_ARGUMENT;
  const uint32_t w = param->width, h = param->height;
  // Odd heights are refused: both fields must have height / 2 lines, or the
  // filters' last lines would fall outside the picture.
  if (h < DEINTERLACE_MIN_HEIGHT || (h & 1) || w < DEINTERLACE_MIN_WIDTH || (w & 15)) return DEINTERLACE_E_SIZE;
  const uint64_t need = MemSize(w, h);
  if (need > UINT32_MAX || param->size < need) return DEINTERLACE_E_SIZE;

  const uintptr_t base = reinterpret_cast<uintptr_t>(param->memory);
  auto* c = reinterpret_cast<DeinterlaceContext*>((base + kAlign - 1) & ~(kAlign - 1));
  std::memset(c, 0, sizeof(*c));
  c->width = static_cast<int32_t>(w);
  c->height = static_cast<int32_t>(h);
  c->chromaWidth = c->width / 2;
  c->firstPicture = 1;
  c->previousFilled = 0;
  c->previous = reinterpret_cast<uint8_t*>(c) + kContextRoom;
  Deinterlace_InitKernels(&c->kernels, StudioCpu_Features());
  *handle = c;
  return DEINTERLACE_OK;
}

int32_t DEINTERLACE_Process(DeinterlaceContext* c, const DEINTERLACE_IO* io) {
  if (!c || !io) return DEINTERLACE_E_ARGUMENT;
  if (!io->topY || !io->topC1 || !io->topC2 || !io->bottomY || !io->bottomC1 || !io->bottomC2 || !io->dstY ||
      !io->dstC1 || !io->dstC2) {
    return DEINTERLACE_E_ARGUMENT;
  }
  if (int64_t{io->fieldPitch} > 2 * int64_t{c->width}) return DEINTERLACE_E_PARAMETER;
  c->mode = io->mode;
  c->strength = io->strength;
  if (io->mode == 0) {
    if (io->strength < 2 || io->strength > 6) return DEINTERLACE_E_PARAMETER;
    Mode0(c, io);
  } else if (io->mode == 1) {
    Mode1(c, io);
  } else {
    return DEINTERLACE_E_MODE;
  }
  c->firstPicture = 0;
  return DEINTERLACE_OK;
}
