// The MJPEG decoder's operations: stream information, memory size, creation
// inside the caller's block, picture decoding and private data.
//
// Memory block, in order: up to 63 bytes to the first 64-byte boundary; the
// context region; when the picture size is not a multiple of the MCU size, an
// internal picture (Y of W' x H', Cb and Cr of W' x H' / 4, W' and H' the
// padded size) for the rows and columns that do not fit the caller's planes;
// for progressive pictures the coefficient buffers (64 values per block) and
// one byte per block; then the private data buffer. Create writes only the
// context: the other regions are written as pictures need them.
#include <sys/mman.h>

#include <cstring>
#include <new>

#include "jpeg/mjpeg_context.h"
#include "studio_cpu.h"

static_assert(sizeof(MJPEGDEC_SAMPLING_INFO) == 12 && offsetof(MJPEGDEC_SAMPLING_INFO, progressive) == 8,
              "MJPEGDEC_SAMPLING_INFO is three 32-bit words");

namespace {

constexpr uint64_t kAlign = 64;

uint64_t Align64(uint64_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }

struct Layout {
  uint32_t paddedW, paddedH;
  uint32_t scaledW, scaledH;  // padded size at the scale
  uint32_t outW, outH;        // picture size at the scale, rounded down to even
  uint32_t mcuCols, mcuRows;
  uint64_t internalBytes;  // 0 without padding
  uint64_t coefBytes;      // progressive coefficient buffers, all components
  uint64_t blockBytes;     // progressive last-position bytes, rounded to 64
  uint64_t total;          // what GetMemSize answers
};

int32_t ScaleLimit(uint32_t code) {
  // Only layouts whose chroma is never halved take 1/8: a halved 1/8 block
  // would be half a sample.
  return code == MJPEGDEC_SAMPLING_GREY || code == MJPEGDEC_SAMPLING_420 ? 3 : 2;
}

// Sizes for a picture of width x height in the given layout, decoded at
// 1 / 2^shift (a shift the layout takes).
media::Result ComputeLayout(int32_t width, int32_t height, uint32_t code, uint32_t progressive, uint32_t shift,
                            media::Result badCode, Layout* l) {
  int index = MjpegDec_SamplingIndex(code);
  if (index < 0) return badCode;
  if (width <= 0 || height <= 0) return media::kErrRange;
  uint32_t mcuW, mcuH;
  MjpegDec_McuSize(code, &mcuW, &mcuH);
  // Checked before rounding so that no sum can wrap.
  if (width > MJPEGDEC_MAX_DIMENSION || height > MJPEGDEC_MAX_DIMENSION) return media::kErrUnsupported;
  l->mcuCols = (uint32_t(width) + mcuW - 1) / mcuW;
  l->mcuRows = (uint32_t(height) + mcuH - 1) / mcuH;
  l->paddedW = l->mcuCols * mcuW;
  l->paddedH = l->mcuRows * mcuH;
  if (l->paddedW > MJPEGDEC_MAX_DIMENSION || l->paddedH > MJPEGDEC_MAX_DIMENSION) {
    return media::kErrUnsupported;
  }
  // The MCU is at least 8 (16 across or down where 1/8 is taken) samples
  // wide and high: the scaled padded planes are whole and even (grey's odd
  // ones have no chroma).
  l->scaledW = l->paddedW >> shift;
  l->scaledH = l->paddedH >> shift;
  const uint32_t unit = (1u << shift) - 1;
  l->outW = ((uint32_t(width) + unit) >> shift) & ~1u;
  l->outH = ((uint32_t(height) + unit) >> shift) & ~1u;
  uint64_t area = uint64_t(l->scaledW) * l->scaledH;
  bool padded = l->scaledW != l->outW || l->scaledH != l->outH;
  l->internalBytes = padded ? area * 3 / 2 : 0;
  l->coefBytes = 0;
  l->blockBytes = 0;
  if (progressive) {
    uint64_t blocks = 0;
    for (int i = 0; i < (code == MJPEGDEC_SAMPLING_GREY ? 1 : 3); ++i) {
      uint8_t h, v, hf, vf;
      MjpegDec_ComponentLayout(code, i, &h, &v, &hf, &vf);
      blocks += uint64_t(h) * v * l->mcuCols * l->mcuRows;
    }
    l->coefBytes = blocks * 128;
    l->blockBytes = Align64(blocks);
  }
  l->total = kMjpegContextRegion + l->internalBytes + l->coefBytes + l->blockBytes + kMjpegPrivateRegion;
  return media::kOk;
}

// Asks the system to back the whole large pages inside [p, p + n) with large
// pages: the first picture in a fresh block then takes a few hundred page
// faults instead of tens of thousands. Only advice; nothing changes if the
// system declines.
void AdviseLargePages(uint8_t* p, uint64_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLarge = uintptr_t(1) << 21;
  uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  uintptr_t last = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

// The context behind a handle, or null when the handle is null or does not
// point at a context Create built.
MjpegDecContext* Context(void* handle) {
  if (!handle) return nullptr;
  uint32_t tag;
  std::memcpy(&tag, handle, sizeof(tag));
  return tag == kMjpegContextTag ? static_cast<MjpegDecContext*>(handle) : nullptr;
}

// Copies the rows kept in the internal picture into the caller's planes,
// packed at the even width.
void CopyOut(MjpegDecContext* c, const MJPEGDEC_IO* io) {
  uint32_t w = c->outW, h = c->outH;
  for (uint32_t y = c->directRows[0]; y < h; ++y) {
    std::memcpy(io->plane[0] + size_t(y) * w, MjpegDec_PlaneRow(c, 0, y), w);
  }
  if (c->code == MJPEGDEC_SAMPLING_GREY) return;  // chroma is the 0x80 fill
  for (int p = 1; p < 3; ++p) {
    for (uint32_t y = c->directRows[p]; y < h / 2; ++y) {
      std::memcpy(io->plane[p] + size_t(y) * (w / 2), MjpegDec_PlaneRow(c, p, y), w / 2);
    }
  }
}


media::Result StreamInfo(const uint8_t* data, int32_t length, MJPEGDEC_STREAM_INFO* info) {
  if (!info || !info->sampling || length <= 0) return media::kErrArgument;
  if (!data) return media::kErrMemory;
  if (reinterpret_cast<uintptr_t>(data) + uint32_t(length) < reinterpret_cast<uintptr_t>(data)) {
    return media::kErrStream;
  }
  const uint8_t* cur = data;
  const uint8_t* end = data + length;
  for (;;) {
    int marker = MjpegDec_FindMarker(&cur, end);
    if (marker < 0) return media::kErrStream;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      uint32_t width, height, code, count;
      int progressive = marker == 0xC2;
      // Any frame header this decoder cannot take counts as a damaged stream here.
      if (MjpegDec_ParseFrameHeaderInfo(cur, end, &width, &height, &code, &count, progressive) != media::kOk) {
        return media::kErrStream;
      }
      info->width = width;
      info->height = height;
      info->sampling->code = code;
      info->sampling->components = count;
      info->sampling->progressive = uint32_t(progressive);
      return media::kOk;
    }
    if (marker == 0xC3) return media::kErrUnsupported;
    // SOI, EOI and RST carry no length; every other marker is skipped by its own.
    if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (end - cur < 2) return media::kErrStream;
    uint32_t len = (uint32_t(cur[0]) << 8) | cur[1];
    if (len < 2 || len > uint32_t(end - cur)) return media::kErrStream;
    cur += len;
  }
}

media::Result MemSize(MJPEGDEC_PARAM* param, int32_t shift) {
  if (!param || !param->sampling) return media::kErrArgument;
  if (shift < 0 || (shift > 0 && MjpegDec_SamplingIndex(param->sampling->code) >= 0 &&
                    shift > ScaleLimit(param->sampling->code))) {
    return media::kErrArgument;
  }
  Layout l;
  media::Result rc = ComputeLayout(param->width, param->height, param->sampling->code,
                             param->sampling->progressive, uint32_t(shift), media::kErrRange, &l);
  if (rc != media::kOk) return rc;
  param->size = static_cast<uint32_t>(l.total);
  return media::kOk;
}

// Handle: the typed handle of CreateScaled or the untyped one of Create.
template <class Handle>
media::Result Create(MJPEGDEC_PARAM* param, int32_t shift, Handle* handle) {
  if (!param || !param->sampling || !handle) return media::kErrArgument;
  const uint32_t code = param->sampling->code;
  if (shift < 0 || (shift > 0 && MjpegDec_SamplingIndex(code) >= 0 && shift > ScaleLimit(code))) {
    return media::kErrArgument;
  }
  if (!param->memory) return media::kErrMemory;
  *handle = nullptr;
  const uint32_t progressive = param->sampling->progressive ? 1 : 0;
  Layout l;
  media::Result rc = ComputeLayout(param->width, param->height, code, progressive, uint32_t(shift),
                             media::kErrUnsupported, &l);
  if (rc != media::kOk) return rc;
  if (param->size < l.total) return media::kErrMemory;

  uint8_t* base = param->memory + (Align64(reinterpret_cast<uintptr_t>(param->memory)) -
                                   reinterpret_cast<uintptr_t>(param->memory));
  std::memset(base, 0, sizeof(MjpegDecContext));
  MjpegDecContext* c = new (base) MjpegDecContext;
  c->width = param->width;
  c->height = param->height;
  c->paddedW = int32_t(l.paddedW);
  c->paddedH = int32_t(l.paddedH);
  c->scale = uint32_t(shift);
  c->scaledW = l.scaledW;
  c->scaledH = l.scaledH;
  c->outW = l.outW;
  c->outH = l.outH;
  c->code = code;
  c->progressive = progressive;
  c->adobeTransform = -1;
  MjpegDec_InstallDefaultTables(c);
  MjpegDec_InitKernels(&c->kernels, StudioCpu_Features());

  c->stride[0] = l.scaledW;
  c->stride[1] = c->stride[2] = l.scaledW / 2;
  uint8_t* next = base + kMjpegContextRegion;
  if (l.internalBytes == 0) {
    // Every block fits the caller's planes.
    c->directRows[0] = l.scaledH;
    c->directRows[1] = c->directRows[2] = l.scaledH / 2;
  } else {
    uint64_t area = uint64_t(l.scaledW) * l.scaledH;
    c->internal[0] = next;
    c->internal[1] = next + area;
    c->internal[2] = next + area + area / 4;
    next += Align64(l.internalBytes);
    // With the width a multiple of the MCU width the caller's rows have the
    // decoder's pitch: whole 16-row bands (scaled) go there directly, and
    // only the bottom ones (the padding rows among them) to the internal
    // picture.
    const uint32_t band = 16u >> shift;
    uint32_t direct = l.scaledW == l.outW ? l.outH / band * band : 0;
    c->directRows[0] = direct;
    c->directRows[1] = c->directRows[2] = direct / 2;
  }
  if (progressive) {
    int count = code == MJPEGDEC_SAMPLING_GREY ? 1 : 3;
    uint8_t* coef = next;
    uint8_t* lastPos = next + l.coefBytes;
    for (int i = 0; i < count; ++i) {
      MjpegComponent& comp = c->comp[i];
      uint8_t hf, vf;
      MjpegDec_ComponentLayout(code, i, &comp.h, &comp.v, &hf, &vf);
      comp.blocksPerRow = comp.h * l.mcuCols;
      comp.blockRows = comp.v * l.mcuRows;
      size_t blocks = size_t(comp.blocksPerRow) * comp.blockRows;
      comp.coef = reinterpret_cast<int16_t*>(coef);
      comp.lastPos = lastPos;
      coef += blocks * 128;
      lastPos += blocks;
    }
    AdviseLargePages(next, l.coefBytes + l.blockBytes);
    // The buffers are cleared row by row as the scans reach them
    // (zeroedRows is 0): a picture touches only what it uses, and a block
    // used again for the next picture needs no clearing pass.
    next += l.coefBytes + l.blockBytes;
  }
  c->userBuf = base + Align64(uint64_t(next - base));
  c->tag = kMjpegContextTag;
  *handle = c;
  return media::kOk;
}

media::Result EnableUserData(void* handle, int32_t on) {
  MjpegDecContext* c = Context(handle);
  if (!c) return media::kErrArgument;
  c->userDataOn = on ? 1 : 0;
  return media::kOk;
}

media::Result Decode(void* handle, MJPEGDEC_IO* io) {
  MjpegDecContext* c = Context(handle);
  if (!c || !io || io->length <= 0) return media::kErrArgument;
  if (!io->data || !io->plane[0] || !io->plane[1] || !io->plane[2]) return media::kErrMemory;
  for (int i = 0; i < 3; ++i) c->plane[i] = io->plane[i];
  media::Result rc = MjpegDec_DecodePicture(c, io->data, io->length);
  io->widthOut = int32_t(c->outW);
  io->heightOut = int32_t(c->outH);
  if (c->internal[0]) CopyOut(c, io);
  return rc;
}

// The one place where the decoder's results become the codes of its interface.
int32_t ExportedCode(media::Result result) {
  switch (result) {
    case media::kOk: return MJPEGDEC_OK;
    case media::kErrArgument: return MJPEGDEC_E_ARGUMENT;
    case media::kErrMemory: return MJPEGDEC_E_MEMORY;
    case media::kErrRange: return MJPEGDEC_E_SIZE;
    case media::kErrUnsupported: return MJPEGDEC_E_UNSUPPORTED;
    case media::kErrStream:
    default: return MJPEGDEC_E_STREAM;
  }
}

}  // namespace

extern "C" {

int32_t MJPEGDEC_GetStreamInfo(const uint8_t* data, int32_t length, MJPEGDEC_STREAM_INFO* info) {
  return ExportedCode(StreamInfo(data, length, info));
}

int32_t MJPEGDEC_ScaleLimit(uint32_t code) {
  return MjpegDec_SamplingIndex(code) < 0 ? ExportedCode(media::kErrRange) : ScaleLimit(code);
}

int32_t MJPEGDEC_GetMemSize(MJPEGDEC_PARAM* param) { return MJPEGDEC_GetMemSizeScaled(param, 0); }

int32_t MJPEGDEC_GetMemSizeScaled(MJPEGDEC_PARAM* param, int32_t shift) {
  return ExportedCode(MemSize(param, shift));
}

int32_t MJPEGDEC_Create(MJPEGDEC_PARAM* param, void** handle) { return ExportedCode(Create(param, 0, handle)); }

int32_t MJPEGDEC_CreateScaled(MJPEGDEC_PARAM* param, int32_t shift, MJPEGDEC_HANDLE* handle) {
  return ExportedCode(Create(param, shift, handle));
}

int32_t MJPEGDEC_EnableUserData(void* handle, int32_t on) { return ExportedCode(EnableUserData(handle, on)); }

int32_t MJPEGDEC_Decode(void* handle, MJPEGDEC_IO* io) { return ExportedCode(Decode(handle, io)); }

int32_t MJPEGDEC_GetUserData(void* handle, const uint8_t** data) {
  MjpegDecContext* c = Context(handle);
  if (!c || !data) return ExportedCode(media::kErrArgument);
  // The block's length word sits after the 4-byte tag.
  if (!c->userDataOn || c->userOverflow || c->userLen < 6) return 0;
  uint32_t n = (uint32_t(c->userBuf[4]) | (uint32_t(c->userBuf[5]) << 8)) + 6;
  uint32_t mcus = uint32_t(c->paddedW / 16) * uint32_t(c->paddedH / 16);
  if (n > mcus || n > c->userLen) return 0;
  *data = c->userBuf;
  return static_cast<int32_t>(n);
}

const char* MjpegDec_ResultText(int32_t code) {
  switch (code) {
    case MJPEGDEC_OK: return "Success";
    case MJPEGDEC_E_ARGUMENT: return "Missing argument or length not above 0";
    case MJPEGDEC_E_MEMORY: return "Missing memory block, data or plane";
    case MJPEGDEC_E_SIZE: return "Size or sampling unsupported or not the one the decoder was made for";
    case MJPEGDEC_E_STREAM: return "Damaged or incomplete picture";
    case MJPEGDEC_E_UNSUPPORTED: return "A coding feature this decoder does not handle";
    default: return "unknown result code";
  }
}

}  // extern "C"
