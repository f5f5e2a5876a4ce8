// The MPEG-2 decoder's interface: memory layout, the start-code loop, field
// pairing, display order and the copy into the caller's planes.
#include <cstring>
#include <utility>

#include "mpeg2/mpeg2_internal.h"

using mpeg2::Context;
using mpeg2::Planes;

namespace {

constexpr int32_t kMaxWidth = 4096, kMaxHeight = 2048;
constexpr size_t kSlack = 64;  // behind each plane: half-sample reads reach one row and column further

int32_t RoundUp(int32_t v, int32_t m) { return (v + m - 1) / m * m; }

struct Layout {
  int32_t pw, ph, bh;
  size_t luma, chroma;  // plane sizes without slack
};

Layout LayoutOf(int32_t width, int32_t height) {
  Layout l;
  l.pw = RoundUp(width < 0 ? 0 : width, 16);
  l.ph = RoundUp(height < 0 ? 0 : height, 16);
  l.bh = RoundUp(l.ph, 32);
  l.luma = size_t(l.pw) * size_t(l.bh);
  l.chroma = l.luma / 4;
  return l;
}

// Context, nine planes, matrices and coefficients, each on a 64-byte
// boundary, with room to spare.
size_t RequiredSize(const Layout& l) {
  return sizeof(Context) + 64 + 3 * (l.luma + 2 * l.chroma + 3 * (kSlack + 64)) + 128 + 64 + 768 + 64 + 4096;
}

uint8_t* PoolAlloc(Context* c, size_t size) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(c->poolStart);
  const uintptr_t aligned = (start + c->poolUsed + 63) & ~uintptr_t(63);
  const size_t used = (aligned - start) + size;
  if (used >= c->poolSize) return nullptr;
  c->poolUsed = used;
  return reinterpret_cast<uint8_t*>(aligned);
}

bool AllocPicture(Context* c, const Layout& l, Planes* p) {
  p->y = PoolAlloc(c, l.luma + kSlack);
  p->cb = PoolAlloc(c, l.chroma + kSlack);
  p->cr = PoolAlloc(c, l.chroma + kSlack);
  return p->y && p->cb && p->cr;
}

// Gives a picture to the caller: copied into io's planes, or in a call that
// gives the decoder's own planes, noted for the view at the call's end.
void Emit(Context* c, const Planes& src, MPEG2DEC_IO* io) {
  if (!c->viewMode) {
    mpeg2::OutputPicture(c, src, io->picture[0]);
    return;
  }
  c->shown = src;
  c->shownValid = 1;
  c->shownCopied = 0;
}

// Before a picture is decoded into target: a picture this call gives from
// that buffer is copied into io's planes first, where the view then points.
void KeepShown(Context* c, const Planes& target, MPEG2DEC_IO* io) {
  if (!c->viewMode || !c->shownValid || c->shownCopied || c->shown.y != target.y) return;
  mpeg2::OutputPicture(c, c->shown, io->picture[0]);
  c->shownCopied = 1;
}

// A first field whose second never came: the frame counts as decoded (half
// of it holds what the buffer held). Gives out the previous I or P picture
// if it waits; true when it did.
bool ForgetLoneField(Context* c, MPEG2DEC_IO* io) {
  if (!c->secondField) return false;
  c->secondField = 0;
  if (c->firstFieldType == 3) return false;
  c->referenceHeld = 1;
  if (!c->showPrevious) return false;
  c->showPrevious = 0;
  Emit(c, c->forward, io);
  return true;
}

// Decodes the picture whose first slice start code the reader is on; true
// when a picture was written to io. *damaged is set when the picture's
// macroblocks ran past its end.
bool DecodeOnePicture(Context* c, MPEG2DEC_IO* io, bool* damaged) {
  const int32_t structure = c->pictureStructure, type = c->pictureCodingType;
  bool out = false;
  // Only a field of the other parity and of the same kind (B, or I/P) pairs
  // with a waiting first field.
  if (c->secondField &&
      (structure == 3 || structure == c->firstFieldStructure || (type == 3) != (c->firstFieldType == 3))) {
    out = ForgetLoneField(c, io);
  }
  const bool complete = structure == 3 || c->secondField;
  if (type != 3 && !c->secondField) {
    std::swap(c->forward, c->backward);
    c->showPrevious = c->referenceHeld;
    c->referenceHeld = 0;
  }
  KeepShown(c, type == 3 ? c->bPicture : c->backward, io);
  const int32_t r = mpeg2::DecodePicture(c);
  if (structure != 3) {
    if (c->secondField) {
      c->secondField = 0;
    } else {
      c->secondField = 1;
      c->firstFieldStructure = structure;
      c->firstFieldType = type;
    }
  }
  if (!complete) return out;
  const bool ok = r != media::kErrStream;
  if (!ok) *damaged = true;
  if (type == 3) {
    if (ok) Emit(c, c->bPicture, io);
    return out || ok;
  }
  if (c->showPrevious) {
    Emit(c, c->forward, io);
    c->showPrevious = 0;
    out = true;
  }
  // A broken I or P picture stays a reference but is not shown.
  c->referenceHeld = ok ? 1 : 0;
  return out;
}

media::Result Create(MPEG2DEC_PARAM* param, Mpeg2DecContext** out) {
  if (!param || !param->memory || !out) return media::kErrMemory;
  const int32_t given = param->memorySize;
  if (param->width < 0 || param->width > kMaxWidth || param->height < 0 || param->height > kMaxHeight) {
    MPEG2DEC_GetMemSize(param);
    if (given < param->memorySize) return media::kErrMemory;
    param->memorySize = given;
    return media::kErrRange;
  }
  MPEG2DEC_GetMemSize(param);
  if (given < param->memorySize) return media::kErrMemory;
  param->memorySize = given;
  const Layout l = LayoutOf(param->width, param->height);
  uint8_t* block = param->memory;
  std::memset(block, 0, static_cast<size_t>(given));
  const uintptr_t base = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
  const size_t lead = base - reinterpret_cast<uintptr_t>(block);
  if (lead + sizeof(Context) > static_cast<size_t>(given)) return media::kErrMemory;
  Context* c = reinterpret_cast<Context*>(base);
  c->poolStart = block + lead + sizeof(Context);
  c->poolSize = static_cast<size_t>(given) - lead - sizeof(Context);
  c->width = param->width;
  c->height = param->height;
  c->pw = l.pw;
  c->ph = l.ph;
  c->bufferHeight = l.bh;
  c->mbWidth = l.pw / 16;
  c->mbHeight = l.ph / 16;
  c->scan = mpeg2::kZigzag;
  if (!AllocPicture(c, l, &c->bPicture) || !AllocPicture(c, l, &c->forward) || !AllocPicture(c, l, &c->backward)) {
    return media::kErrMemory;
  }
  c->intraMatrix = PoolAlloc(c, 128);
  c->coefficients = reinterpret_cast<int16_t*>(PoolAlloc(c, 768));
  if (!c->intraMatrix || !c->coefficients) return media::kErrMemory;
  c->nonIntraMatrix = c->intraMatrix + 64;
  std::memcpy(c->intraMatrix, mpeg2::kDefaultIntraMatrix, 64);
  std::memset(c->nonIntraMatrix, 16, 64);
  c->weightQ[0] = c->weightQ[1] = -1;
  c->dsp = mpeg2::DspInit(nullptr);
  *out = c;
  return media::kOk;
}

}  // namespace

namespace mpeg2 {

void OutputPicture(const Context* c, const Planes& src, uint8_t* const dst[3]) {
  auto copy = [](const uint8_t* from, int32_t stride, uint8_t* to, int32_t width, int32_t rows) {
    for (int32_t r = 0; r < rows; ++r) std::memcpy(to + size_t(r) * width, from + size_t(r) * stride, width);
  };
  copy(src.y, c->pw, dst[0], c->width, c->height);
  copy(src.cb, c->pw / 2, dst[1], c->width / 2, c->height / 2);
  copy(src.cr, c->pw / 2, dst[2], c->width / 2, c->height / 2);
}

bool PlanesUsable(uint8_t* const dst[3]) {
  for (int i = 0; i < 3; ++i) {
    if (!dst[i] || (reinterpret_cast<uintptr_t>(dst[i]) & 15)) return false;
  }
  return true;
}

}  // namespace mpeg2

namespace media {

Result Mpeg2Dec_Decode(Mpeg2DecContext* c, MPEG2DEC_IO* io) {
  if (!c || !io) return kErrArgument;
  if (!io->input || !mpeg2::PlanesUsable(io->picture[0])) return kErrMemory;
  if (io->inputLength < 4) return kErrStream;
  io->width = c->width;
  io->height = c->height;
  mpeg2::SetReader(c, io->input, static_cast<size_t>(io->inputLength));
  bool out = false, damaged = false;
  while (mpeg2::NextStartCode(c)) {
    const uint32_t code = c->cache & 0xFF;
    // Pictures of a 4:2:2 or 4:4:4 sequence are refused, each one: read as
    // 4:2:0 they would come out as garbage.
    if (c->chromaRefused && code <= 0xAF) return kErrUnsupported;
    if (code >= 0x01 && code <= 0xAF) {
      // Slices of a picture already completed, or without a usable picture
      // header and coding extension, are passed over.
      if (!c->pictureHeaderPending || c->pictureStructure == 0) {
        mpeg2::SkipBits(c, 16);
        mpeg2::SkipBits(c, 16);
        continue;
      }
      c->pictureHeaderPending = 0;
      if (DecodeOnePicture(c, io, &damaged)) out = true;
      continue;
    }
    mpeg2::SkipBits(c, 16);
    mpeg2::SkipBits(c, 16);
    Result r = kOk;
    switch (code) {
      case 0x00:
        // The picture coding extension that follows gives the structure; a
        // picture without one is not decoded.
        c->pictureStructure = 0;
        r = mpeg2::PictureHeader(c);
        c->pictureHeaderPending = r == kOk;
        break;
      case 0xB3: r = mpeg2::SequenceHeader(c); break;
      case 0xB5: r = mpeg2::Extension(c); break;
      case 0xB8: r = mpeg2::GopHeader(c); break;
      case 0xB2:
      case 0xB7: break;
      default: r = kErrStream; break;
    }
    if (r != kOk) return r;
  }
  if (out) return kOk;
  return damaged ? kErrStream : kNoPicture;
}

Result Mpeg2Dec_Flush(Mpeg2DecContext* c, MPEG2DEC_IO* io) {
  if (!c || !io) return kErrArgument;
  if (!mpeg2::PlanesUsable(io->picture[0])) return kErrMemory;
  io->width = c->width;
  io->height = c->height;
  c->pictureHeaderPending = 0;
  if (ForgetLoneField(c, io)) return kOk;
  if (c->showPrevious) {
    c->showPrevious = 0;
    Emit(c, c->forward, io);
    return kOk;
  }
  if (c->referenceHeld) {
    c->referenceHeld = 0;
    Emit(c, c->backward, io);
    return kOk;
  }
  return kNoPicture;
}

namespace {

// A call of kCall that gives the decoder's own planes in *view.
template <Result (*kCall)(Mpeg2DecContext*, MPEG2DEC_IO*)>
Result ViewCall(Mpeg2DecContext* c, MPEG2DEC_IO* io, Mpeg2DecView* view) {
  if (!c || !io || !view) return kErrArgument;
  *view = Mpeg2DecView{};
  c->viewMode = 1;
  c->shownValid = 0;
  const Result r = kCall(c, io);
  c->viewMode = 0;
  if (r != kOk || !c->shownValid) return r;
  if (c->shownCopied) {
    for (int i = 0; i < 3; ++i) view->plane[i] = io->picture[0][i];
    view->stride[0] = c->width;
    view->stride[1] = view->stride[2] = c->width / 2;
  } else {
    view->plane[0] = c->shown.y;
    view->plane[1] = c->shown.cb;
    view->plane[2] = c->shown.cr;
    view->stride[0] = c->pw;
    view->stride[1] = view->stride[2] = c->pw / 2;
  }
  return r;
}

}  // namespace

Result Mpeg2Dec_DecodeView(Mpeg2DecContext* c, MPEG2DEC_IO* io, Mpeg2DecView* view) {
  return ViewCall<Mpeg2Dec_Decode>(c, io, view);
}

Result Mpeg2Dec_FlushView(Mpeg2DecContext* c, MPEG2DEC_IO* io, Mpeg2DecView* view) {
  return ViewCall<Mpeg2Dec_Flush>(c, io, view);
}

}  // namespace media

int32_t mpeg2::ExportedCode(media::Result r) {
  switch (r) {
    case media::kOk: return MPEG2DEC_OK;
    case media::kNoPicture: return MPEG2DEC_E_STREAM;  // the C interface's code for "no picture"
    case media::kErrArgument: return MPEG2DEC_E_ARGUMENT;
    case media::kErrMemory: return MPEG2DEC_E_MEMORY;
    case media::kErrRange: return MPEG2DEC_E_SIZE;
    case media::kErrUnsupported: return MPEG2DEC_E_UNSUPPORTED;
    case media::kErrStream:
    default: return MPEG2DEC_E_STREAM;
  }
}

extern "C" {

int32_t MPEG2DEC_GetMemSize(MPEG2DEC_PARAM* param) {
  if (!param) return mpeg2::ExportedCode(media::kErrMemory);
  const Layout l = LayoutOf(param->width > kMaxWidth ? kMaxWidth : param->width,
                            param->height > kMaxHeight ? kMaxHeight : param->height);
  param->memorySize = static_cast<int32_t>(RequiredSize(l));
  return mpeg2::ExportedCode(media::kOk);
}

int32_t MPEG2DEC_Create(MPEG2DEC_PARAM* param, Mpeg2DecContext** out) { return mpeg2::ExportedCode(Create(param, out)); }

int32_t MPEG2DEC_Decode(Mpeg2DecContext* handle, MPEG2DEC_IO* io) {
  return mpeg2::ExportedCode(media::Mpeg2Dec_Decode(handle, io));
}

int32_t MPEG2DEC_Flush(Mpeg2DecContext* handle, MPEG2DEC_IO* io) {
  return mpeg2::ExportedCode(media::Mpeg2Dec_Flush(handle, io));
}

}  // extern "C"
