// The decoder's interface, its memory layout, and the decoding of packets,
// pictures and fields with the reference-picture bookkeeping.
#include <algorithm>
#include <cstring>
#include <new>

#include "avcold/vtr264_internal.h"

namespace {

constexpr uint64_t kCapacity = 0x40000000u;
// The context's fixed part; the work areas follow it.
constexpr uint32_t kFixedPart = (sizeof(Vtr264DecContext) + 63) & ~63u;

uint64_t Round64(uint64_t n) { return (n + 63) & ~uint64_t{63}; }

struct Sizes {
  int32_t W, H, Hf, Hp, M;
};

Sizes SizesOf(int32_t width, int32_t height, bool interlaced) {
  Sizes s;
  s.W = (width + 15) & ~15;
  s.H = (height + 15) & ~15;
  s.Hf = interlaced ? s.H / 2 : s.H;
  s.M = (s.W / 16) * (s.Hf / 16);
  s.Hp = interlaced ? 2 * s.Hf : s.Hf;
  return s;
}

// Lays the work areas out from `base` (or only totals them when base is
// null). Returns false when the running total reaches the capacity.
class Carver {
 public:
  Carver(uint8_t* base, uint64_t capacity) : base_(base), capacity_(capacity), total_(kFixedPart) {}
  uint8_t* Take(uint64_t bytes) {
    const uint64_t n = Round64(bytes);
    if (total_ + n >= capacity_) {
      ok_ = false;
      return nullptr;
    }
    uint8_t* p = base_ ? base_ + total_ : nullptr;
    total_ += n;
    return p;
  }
  bool ok() const { return ok_; }
  uint64_t total() const { return total_; }

 private:
  uint8_t* base_;
  uint64_t capacity_;
  uint64_t total_;
  bool ok_ = true;
};

// Every area of the decoder (into ctx when it is not null).
bool CarveAreas(Carver& c, const Sizes& s, bool interlaced, int32_t width, int32_t height, Vtr264DecContext* ctx) {
  const uint64_t countRow = static_cast<uint64_t>(s.W / 16) * 24 + 24;
  const uint64_t M = static_cast<uint64_t>(s.M);
  uint8_t* rows[2] = {c.Take(countRow), c.Take(countRow)};
  uint8_t* rec = c.Take(M * 4);
  uint8_t* modes = c.Take(M * 16);
  uint8_t* notInter[2] = {c.Take(M), c.Take(M)};
  uint8_t* mv[4] = {c.Take(M * 4), c.Take(M * 4), c.Take(M * 4), c.Take(M * 4)};
  const uint64_t lumaPlane =
      static_cast<uint64_t>(s.W + 2 * kVtr264LumaBorder) * static_cast<uint64_t>(s.Hf + 2 * kVtr264LumaBorder);
  const uint64_t chromaPlane = static_cast<uint64_t>(s.W / 2 + 2 * kVtr264ChromaBorder) *
                               static_cast<uint64_t>(s.Hf / 2 + 2 * kVtr264ChromaBorder);
  Vtr264RefSet sets[2] = {};
  for (int k = 0; k < (interlaced ? 2 : 1); ++k) {
    sets[k].pmv = reinterpret_cast<Vtr264Mv*>(c.Take(M * 4));
    sets[k].notInter = c.Take(M);
    sets[k].luma[0] = c.Take(lumaPlane);
    sets[k].luma[1] = c.Take(lumaPlane);
    sets[k].cb[0] = c.Take(chromaPlane);
    sets[k].cr[0] = c.Take(chromaPlane);
    sets[k].cb[1] = c.Take(chromaPlane);
    sets[k].cr[1] = c.Take(chromaPlane);
  }
  const uint64_t userSize = static_cast<uint64_t>(s.W) * static_cast<uint64_t>(s.Hp) / 256 * 4;
  uint8_t* user = c.Take(userSize);
  uint8_t* crop[3] = {};
  if (s.W != width || s.Hp != height) {
    const uint64_t luma = static_cast<uint64_t>(s.W) * static_cast<uint64_t>(s.Hp);
    crop[0] = c.Take(luma);
    crop[1] = c.Take(luma / 4);
    crop[2] = c.Take(luma / 4);
  }
  if (!c.ok()) return false;
  if (ctx) {
    ctx->countRow[0] = rows[0] + 24;
    ctx->countRow[1] = rows[1] + 24;
    ctx->mbRec = reinterpret_cast<Vtr264MbRecord*>(rec);
    ctx->intraModes = modes;
    ctx->notInterB[0] = notInter[0];
    ctx->notInterB[1] = notInter[1];
    ctx->mvDirect[0] = reinterpret_cast<Vtr264Mv*>(mv[0]);
    ctx->mvDirect[1] = reinterpret_cast<Vtr264Mv*>(mv[1]);
    ctx->mvB[0] = reinterpret_cast<Vtr264Mv*>(mv[2]);
    ctx->mvB[1] = reinterpret_cast<Vtr264Mv*>(mv[3]);
    ctx->refSet[0] = sets[0];
    ctx->refSet[1] = interlaced ? sets[1] : sets[0];
    ctx->userBuf = user;
    ctx->userSize = static_cast<uint32_t>(userSize);
    for (int k = 0; k < 3; ++k) ctx->crop[k] = crop[k];
  }
  return true;
}

inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Copies a decoded field into a padded reference plane and replicates its
// edge samples into the border.
void PadInto(uint8_t* dst, int32_t dstStride, int32_t border, const uint8_t* src, int32_t w, int32_t h) {
  uint8_t* origin = dst + border * dstStride + border;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = origin + y * dstStride;
    std::memcpy(row, src + static_cast<ptrdiff_t>(y) * w, static_cast<size_t>(w));
    std::memset(row - border, row[0], static_cast<size_t>(border));
    std::memset(row + w, row[w - 1], static_cast<size_t>(border));
  }
  for (int32_t y = 1; y <= border; ++y) {
    std::memcpy(origin - border - y * dstStride, origin - border, static_cast<size_t>(dstStride));
    std::memcpy(origin - border + (h - 1 + y) * dstStride, origin - border + (h - 1) * dstStride,
                static_cast<size_t>(dstStride));
  }
}

void ReferenceUpdate(Vtr264DecContext* ctx) {
  Vtr264RefSet* r = ctx->ref;
  if (!ctx->keyMode || ctx->keyState == 2) {
    std::swap(r->luma[0], r->luma[1]);
    std::swap(r->cb[0], r->cb[1]);
    std::swap(r->cr[0], r->cr[1]);
  }
  PadInto(r->luma[1], ctx->lumaStride, kVtr264LumaBorder, ctx->outY, ctx->W, ctx->Hf);
  PadInto(r->cb[1], ctx->chromaStride, kVtr264ChromaBorder, ctx->outU, ctx->W / 2, ctx->Hf / 2);
  PadInto(r->cr[1], ctx->chromaStride, kVtr264ChromaBorder, ctx->outV, ctx->W / 2, ctx->Hf / 2);
}

int32_t MacroblockLoop(Vtr264DecContext* ctx) {
  const size_t rowBytes = static_cast<size_t>(ctx->mbW) * 24;
  if (ctx->syntax == 90) {
    std::swap(ctx->countRow[0], ctx->countRow[1]);
    std::memset(ctx->countRow[0], 0x80, rowBytes);
  }
  ctx->skipRun = -1;
  ctx->mbIndex = 0;
  for (int32_t my = 0; my < ctx->mbH; ++my) {
    if (ctx->syntax == 90) {
      std::swap(ctx->countRow[0], ctx->countRow[1]);
      std::memset(ctx->countRow[0], 0, rowBytes);
    }
    for (int32_t mx = 0; mx < ctx->mbW; ++mx, ++ctx->mbIndex) {
      ctx->mbX = mx;
      ctx->mbY = my;
      const Vtr264MbOutcome r = Vtr264_ParseMacroblock(ctx);
      if (NalBits_Overrun(&ctx->bits) && !(ctx->picType != kVtr264I && ctx->skipRun > 0)) return 0;
      if (r == kVtr264MbError) return 0;
      if (r == kVtr264MbPSkip) {
        Vtr264_ReconstructPSkip(ctx);
      } else if (r == kVtr264MbBSkip) {
        Vtr264_ReconstructBSkip(ctx);
      } else {
        Vtr264_ReconstructCoded(ctx);
      }
    }
  }
  return 1;
}

// One field, or the whole picture of a progressive stream.
int32_t DecodeField(Vtr264DecContext* ctx, const uint8_t* data, uint32_t length, uint8_t* const* target,
                    int32_t field) {
  NalBits_Init(&ctx->bits, data, length);
  ctx->bits.endBits = static_cast<int32_t>(std::min<uint64_t>(uint64_t{length} * 8, 0x7FFFFFFF));
  ctx->secondField = field;
  ctx->picType = ctx->headerType;
  if (ctx->syntax == 90 && !Vtr264_ParseSliceHeader(ctx)) return 0;
  if (ctx->syntax == 20) ctx->chromaFieldOffset = 0;
  const bool iSecondField = ctx->headerType == kVtr264I && ctx->secondField == 1 && ctx->interlace;
  if (iSecondField) ctx->picType = kVtr264P;
  if (!Vtr264_SetupQuantiser(ctx)) return 0;

  const size_t lumaField = static_cast<size_t>(ctx->W) * ctx->Hf;
  const size_t fieldOffset = ctx->secondField ? lumaField : 0;
  ctx->outY = target[0] + fieldOffset;
  ctx->outU = target[1] + fieldOffset / 4;
  ctx->outV = target[2] + fieldOffset / 4;
  ctx->ref = &ctx->refSet[ctx->interlace ? ctx->secondField : 0];
  // The second field of an I frame predicts from the first field.
  Vtr264RefSet saved = *ctx->ref;
  if (iSecondField) {
    ctx->ref->luma[1] = ctx->refSet[0].luma[1];
    ctx->ref->cb[1] = ctx->refSet[0].cb[1];
    ctx->ref->cr[1] = ctx->refSet[0].cr[1];
  }
  const size_t M = static_cast<size_t>(ctx->M);
  // Every picture and field starts from a cleared intra mode map, so no mode
  // of an earlier picture reaches this one.
  std::memset(ctx->intraModes, 0, M * 16);
  if (ctx->picType == kVtr264B) {
    for (int k = 0; k < 2; ++k) {
      std::memset(ctx->mvDirect[k], 0, M * 4);
      std::memset(ctx->mvB[k], 0, M * 4);
      std::memset(ctx->notInterB[k], 0xFF, M);
    }
    if (ctx->secondField == 0) ++ctx->bCount;
  } else if (ctx->picType == kVtr264P) {
    std::memset(ctx->ref->pmv, 0, M * 4);
    std::memset(ctx->ref->notInter, 0xFF, M);
    ctx->bCount = 0;
    if (ctx->keyState == 1 && !iSecondField) {
      std::swap(ctx->ref->luma[0], ctx->ref->luma[1]);
      std::swap(ctx->ref->cb[0], ctx->ref->cb[1]);
      std::swap(ctx->ref->cr[0], ctx->ref->cr[1]);
      saved = *ctx->ref;
    }
  }
  for (size_t i = 0; i < M; ++i) ctx->mbRec[i] = Vtr264MbRecord{0, 0};
  if (ctx->flags & 0x02) {
    ctx->lumaMc = g_vtr264Dsp.lumaMcBicubic;
  } else if (ctx->flags & 0x01) {
    ctx->lumaMc = g_vtr264Dsp.lumaMcQpel;
  } else {
    ctx->lumaMc = g_vtr264Dsp.lumaMcHalfSample;
  }
  ctx->olderTables = ctx->loopFilterMode == 1;

  const int32_t result = MacroblockLoop(ctx);

  if (ctx->picType != kVtr264B && ctx->loopFilterMode != 7) {
    if (ctx->loopFilterMode == 0) {
      g_vtr264Dsp.deblockPictureOld(ctx);
    } else {
      Vtr264_DeblockPictureStandard(ctx);
    }
  }
  if (iSecondField) *ctx->ref = saved;
  if (ctx->picType != kVtr264B) ReferenceUpdate(ctx);
  return result;
}

void AverageRowsPicture(uint8_t* const* planes, int32_t W, int32_t H) {
  g_vtr264Dsp.averageRowsPlane(planes[0], planes[0] + static_cast<size_t>(W) * H, W, H);
  for (int k = 1; k < 3; ++k) {
    g_vtr264Dsp.averageRowsPlane(planes[k], planes[k] + static_cast<size_t>(W) * H / 4, W / 2, H / 2);
  }
}

void CopyPictureOut(const Vtr264DecContext* ctx, uint8_t* const* out) {
  for (int32_t y = 0; y < ctx->height; ++y) {
    std::memcpy(out[0] + static_cast<size_t>(y) * ctx->width, ctx->crop[0] + static_cast<size_t>(y) * ctx->W,
                static_cast<size_t>(ctx->width));
  }
  if (ctx->height < 2) return;
  for (int k = 1; k < 3; ++k) {
    for (int32_t y = 0; y < ctx->height / 2; ++y) {
      std::memcpy(out[k] + static_cast<size_t>(y) * (ctx->width / 2),
                  ctx->crop[k] + static_cast<size_t>(y) * (ctx->W / 2), static_cast<size_t>(ctx->width / 2));
    }
  }
}

int32_t DecodeFrame(Vtr264DecContext* ctx, VTR264DEC_IO* io) {
  int32_t c;
  switch (io->frameInfo->frameCode) {
    case VTR264_FRAME_I:
    case VTR264_FRAME_P: c = 0; break;
    case VTR264_FRAME_PB: c = 1; break;
    case VTR264_FRAME_PBB: c = 2; break;
    default: return VTR264DEC_ERR_UNSUPPORTED;
  }
  for (int s = 0; s <= c; ++s) {
    for (int k = 0; k < 3; ++k) {
      const uint8_t* p = io->slot[s][k];
      if (!p || (reinterpret_cast<uintptr_t>(p) & 15)) return VTR264DEC_ERR_MEMORY;
    }
  }
  const int32_t n = std::min(c, ctx->depth);
  io->frameInfo->pictures = n + 1;
  io->widthOut = ctx->width;
  io->heightOut = ctx->height;
  io->frameInfo->interlace = static_cast<int32_t>(ctx->interlace);
  ctx->userPos = 0;
  ctx->userBuf[0] = 0;
  if (io->length < 0) return VTR264DEC_ERR_STREAM;
  const uint8_t* header = io->data;
  int32_t left = io->length;
  if (!Vtr264Dec_DecodePicture(ctx, header, left, io->slot[n])) return VTR264DEC_ERR_STREAM;
  ctx->picDistance = c + 1;
  ctx->refDistance = c + 1;
  for (int32_t j = 0; j < n; ++j) {
    const uint32_t step = 20 + Le32(header + 16);  // checked by the picture just decoded
    header += step;
    left -= static_cast<int32_t>(step);
    if (!Vtr264Dec_DecodePicture(ctx, header, left, io->slot[j])) return VTR264DEC_ERR_STREAM;
  }
  return VTR264DEC_OK;
}

}  // namespace

int32_t Vtr264Dec_DecodePicture(Vtr264DecContext* ctx, const uint8_t* header, int32_t available,
                                uint8_t* const* slot) {
  uint8_t* const* target = slot;
  if (ctx->W != ctx->width || (ctx->interlace ? 2 * ctx->Hf : ctx->Hf) != ctx->height) target = ctx->crop;
  if (available < 20) return 0;
  if (!Vtr264_ParsePictureHeader(ctx, header)) return 0;
  if (ctx->payloadLength > static_cast<uint32_t>(available - 20)) return 0;
  if (ctx->headerType == kVtr264I) ctx->firstFieldOnly = 0;
  if (ctx->flags & 0x80) ctx->firstFieldOnly = 1;
  const uint8_t* payload = header + 20;
  if (!DecodeField(ctx, payload, ctx->payloadLength, target, 0)) return 0;
  if (ctx->interlace && !ctx->firstFieldOnly) {
    const uint32_t offset = ctx->secondFieldOffset;
    if (offset >= ctx->payloadLength) return 0;
    if (!DecodeField(ctx, payload + offset, ctx->payloadLength - offset, target, 1)) return 0;
  }
  // Whenever only first fields are coded, the second field is interpolated,
  // so no picture shows a stale second field.
  if (ctx->interlace && ctx->firstFieldOnly) AverageRowsPicture(target, ctx->W, ctx->Hf);
  ctx->keyState = ctx->keyState == 1 ? 2 : 0;
  if (target == ctx->crop) CopyPictureOut(ctx, slot);
  return 1;
}

int32_t VTR264DEC_GetMemSize(VTR264DEC_PARAM* param) {
  if (!param || !param->interlace) return VTR264DEC_ERR_NULL;
  if (param->width <= 0 || param->height <= 0 || (param->width & 15) || param->height > 0x10000 ||
      param->width > 0x10000) {
    return VTR264DEC_ERR_PARAM;
  }
  const bool interlaced = *param->interlace != 0;
  Carver c(nullptr, kCapacity);
  if (!CarveAreas(c, SizesOf(param->width, param->height, interlaced), interlaced, param->width, param->height,
                  nullptr)) {
    param->size = 0;
    return VTR264DEC_ERR_MEMORY;
  }
  param->size = static_cast<uint32_t>(c.total() + 1024);
  return VTR264DEC_OK;
}

int32_t VTR264DEC_Create(VTR264DEC_PARAM* param, VTR264DEC_HANDLE* handle) {
  Vtr264Dec_InitDsp();
  if (!param || !handle || !param->interlace) return VTR264DEC_ERR_NULL;
  if (!param->memory) return VTR264DEC_ERR_MEMORY;
  const bool interlaced = *param->interlace != 0;
  if (interlaced && param->height < 350) return VTR264DEC_ERR_PARAM;
  if (param->width <= 0 || param->height <= 0 || param->width > 0x10000 || param->height > 0x10000) {
    return VTR264DEC_ERR_PARAM;
  }
  std::memset(param->memory, 0, param->size);
  const uintptr_t at = (reinterpret_cast<uintptr_t>(param->memory) + 63) & ~uintptr_t{63};
  const uint64_t skew = at - reinterpret_cast<uintptr_t>(param->memory);
  if (param->size < skew + kFixedPart) return VTR264DEC_ERR_MEMORY;
  auto* ctx = reinterpret_cast<Vtr264DecContext*>(at);
  new (ctx) Vtr264DecContext();
  const Sizes s = SizesOf(param->width, param->height, interlaced);
  Carver c(reinterpret_cast<uint8_t*>(at), param->size - skew);
  if (s.M == 0 || !CarveAreas(c, s, interlaced, param->width, param->height, ctx)) return VTR264DEC_ERR_MEMORY;
  ctx->W = s.W;
  ctx->H = s.H;
  ctx->Hf = s.Hf;
  ctx->width = param->width;
  ctx->height = param->height;
  ctx->mbW = s.W / 16;
  ctx->mbH = s.Hf / 16;
  ctx->M = s.M;
  ctx->interlace = *param->interlace;
  ctx->lumaStride = s.W + 2 * kVtr264LumaBorder;
  ctx->chromaStride = s.W / 2 + 2 * kVtr264ChromaBorder;
  ctx->depth = 2;
  ctx->syntax = 20;
  ctx->picType = ctx->headerType = kVtr264I;
  ctx->fieldScan = interlaced ? 1 : 0;
  std::memset(ctx->countRow[0] - 24, 0x80, 24);
  std::memset(ctx->countRow[1] - 24, 0x80, 24);
  *handle = ctx;
  return VTR264DEC_OK;
}

int32_t VTR264DEC_SetDecodeDepth(VTR264DEC_HANDLE handle, int32_t depth) {
  if (!handle) return VTR264DEC_ERR_NULL;
  handle->depth = std::max(depth, 0);
  return VTR264DEC_OK;
}

int32_t VTR264DEC_EnableUserData(VTR264DEC_HANDLE handle, int32_t on) {
  if (!handle) return VTR264DEC_ERR_NULL;
  handle->userDataOn = on != 0;
  return VTR264DEC_OK;
}

int32_t VTR264DEC_GetUserData(VTR264DEC_HANDLE handle, const uint8_t** data) {
  if (!handle || !data) return VTR264DEC_ERR_NULL;
  const Vtr264DecContext* ctx = handle;
  if (!ctx->userDataOn || ctx->userSize < 8) return 0;
  const uint8_t* b = ctx->userBuf;
  if (std::memcmp(b, "RIZE", 4) != 0 && std::memcmp(b, "RARU", 4) != 0) return 0;
  const int32_t length = b[4] | b[5] << 8;
  const int64_t limit = static_cast<int64_t>(ctx->W) * ctx->Hf / 256 * 4 - 8;
  if (length > limit) return 0;
  *data = b + 6;
  return length;
}

int32_t VTR264DEC_Decode(VTR264DEC_HANDLE handle, VTR264DEC_IO* io) {
  if (!handle || !io || !io->frameInfo) return VTR264DEC_ERR_NULL;
  if (!io->data) return VTR264DEC_ERR_MEMORY;
  return DecodeFrame(handle, io);
}
