// Tansoq's MPEG-2 decoder: its memory layout, the start-code loop over one
// call's data, the reference buffers of decoding order and the copy into the
// caller's planes. The headers, the slice and macroblock layers and the
// kernel table are the media layer's shared MPEG-2 code (mpeg2/), driven
// through the shared decoder state that opens this decoder's context.
#include <algorithm>
#include <cstring>
#include <utility>

#include "mpeg2/mpeg2_internal.h"
#include "trmpeg2dec.h"

// The decoder's context: the shared MPEG-2 state first, then what this
// decoder's stream layer keeps.
struct TrMpeg2DecContext {
  Mpeg2DecContext core;
  // A picture header (with a usable coding extension) whose slices have not
  // started in this call or an earlier one.
  int32_t picturePending;
  // Reference pictures begun since Create, counted up to 2: a P picture needs
  // one before it, a B picture two.
  int32_t references;
};

namespace {

using mpeg2::Planes;

constexpr size_t kSlack = 64;          // behind each plane: half-sample reads reach one row and column further
constexpr uint32_t kFixedBytes = 5416;  // context, alignment, slack, matrices and coefficients
static_assert(sizeof(TrMpeg2DecContext) + 63 + 9 * (kSlack + 63) + (128 + 63) + (768 + 63) + 1 <= kFixedBytes,
              "the fixed part of the block holds the context and every buffer's alignment and slack");

struct Layout {
  int32_t pw, ph;
  // Lines of each buffer: the padded height rounded up to 32, so that the
  // two fields of an interlaced picture hold whole macroblock rows each.
  int32_t bh;
};

Layout LayoutOf(int32_t width, int32_t height) {
  width = std::clamp(width, 0, TRMPEG2DEC_MAX_WIDTH);
  height = std::clamp(height, 0, TRMPEG2DEC_MAX_HEIGHT);
  Layout l;
  l.pw = (width + 15) & ~15;
  l.ph = (height + 15) & ~15;
  l.bh = (l.ph + 31) & ~31;
  return l;
}

uint32_t RequiredSize(const Layout& l) {
  // At most 4096 x 2048 x 9 / 2 bytes of pictures: well inside 32 bits.
  return static_cast<uint32_t>(uint64_t(l.pw) * uint64_t(l.bh) * 3 / 2 * 3) + kFixedBytes;
}

// A buffer from the arena behind the context, its start on a 64-byte
// boundary; null once the arena would be used up.
uint8_t* ArenaTake(Mpeg2DecContext* c, size_t size) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(c->poolStart);
  const uintptr_t aligned = (start + c->poolUsed + 63) & ~uintptr_t(63);
  const size_t used = (aligned - start) + size;
  if (used >= c->poolSize) return nullptr;
  c->poolUsed = used;
  return reinterpret_cast<uint8_t*>(aligned);
}

bool TakePicture(Mpeg2DecContext* c, const Layout& l, Planes* p) {
  const size_t luma = size_t(l.pw) * size_t(l.bh);
  p->y = ArenaTake(c, luma + kSlack);
  p->cb = ArenaTake(c, luma / 4 + kSlack);
  p->cr = ArenaTake(c, luma / 4 + kSlack);
  return p->y && p->cb && p->cr;
}

int32_t Code(media::Result r) {
  switch (r) {
    case media::kOk: return TRMPEG2DEC_OK;
    case media::kErrArgument: return TRMPEG2DEC_E_ARGUMENT;
    case media::kErrMemory: return TRMPEG2DEC_E_MEMORY;
    case media::kErrRange: return TRMPEG2DEC_E_SIZE;
    case media::kErrUnsupported: return TRMPEG2DEC_E_UNSUPPORTED;
    case media::kNoPicture:
    case media::kErrStream:
    default: return TRMPEG2DEC_E_STREAM;
  }
}

// Decodes the picture whose first slice start code the reader is on; true
// when a whole picture was decoded and written to io (not for a first field,
// an abandoned picture or one whose references are missing).
bool DecodeOnePicture(TrMpeg2DecContext* t, TrMpeg2DecIo* io) {
  Mpeg2DecContext* c = &t->core;
  const int32_t structure = c->pictureStructure, type = c->pictureCodingType;
  // A waiting first field pairs only with a field of the other parity and of
  // the same kind (B, or I and P); any other picture leaves it alone, and
  // this one starts afresh.
  if (c->secondField &&
      (structure == 3 || structure == c->firstFieldStructure || (type == 3) != (c->firstFieldType == 3))) {
    c->secondField = 0;
  }
  if (!c->secondField) {
    // Without the pictures it predicts from, a picture would be made of
    // whatever the buffers hold: it is not decoded (its slices are passed
    // over by the stream loop).
    const int32_t needed = type == 2 ? 1 : type == 3 ? 2 : 0;
    if (t->references < needed) return false;
    if (type != 3) {
      std::swap(c->forward, c->backward);  // the current reference becomes the previous one
      t->references = std::min(t->references + 1, 2);
    }
  }
  const bool complete = structure == 3 || c->secondField;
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
  if (r == media::kErrStream || !complete) return false;
  mpeg2::OutputPicture(c, type == 3 ? c->bPicture : c->backward, io->plane[0]);
  return true;
}

media::Result Create(TrMpeg2DecParam* param, TrMpeg2DecContext** handle) {
  if (!param || !param->memory || !handle) return media::kErrMemory;
  const Layout l = LayoutOf(param->width, param->height);
  const uint32_t given = param->memorySize;
  if (given < RequiredSize(l)) return media::kErrMemory;
  if (param->width < 0 || param->width > TRMPEG2DEC_MAX_WIDTH || param->height < 0 ||
      param->height > TRMPEG2DEC_MAX_HEIGHT) {
    return media::kErrRange;
  }
  uint8_t* block = static_cast<uint8_t*>(param->memory);
  std::memset(block, 0, given);
  const uintptr_t base = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63);
  const size_t lead = base - reinterpret_cast<uintptr_t>(block);
  if (lead + sizeof(TrMpeg2DecContext) > given) return media::kErrMemory;
  TrMpeg2DecContext* t = reinterpret_cast<TrMpeg2DecContext*>(base);
  Mpeg2DecContext* c = &t->core;
  c->poolStart = block + lead + sizeof(TrMpeg2DecContext);
  c->poolSize = given - lead - sizeof(TrMpeg2DecContext);
  c->width = param->width;
  c->height = param->height;
  c->pw = l.pw;
  c->ph = l.ph;
  c->bufferHeight = l.bh;
  c->mbWidth = l.pw / 16;
  c->mbHeight = l.ph / 16;
  c->scan = mpeg2::kZigzag;
  if (!TakePicture(c, l, &c->bPicture) || !TakePicture(c, l, &c->forward) || !TakePicture(c, l, &c->backward)) {
    return media::kErrMemory;
  }
  c->intraMatrix = ArenaTake(c, 128);
  c->coefficients = reinterpret_cast<int16_t*>(ArenaTake(c, 6 * 64 * sizeof(int16_t)));
  if (!c->intraMatrix || !c->coefficients) return media::kErrMemory;
  c->nonIntraMatrix = c->intraMatrix + 64;
  // Until a sequence header comes, the default matrices.
  std::memcpy(c->intraMatrix, mpeg2::kDefaultIntraMatrix, 64);
  std::memset(c->nonIntraMatrix, 16, 64);
  c->dsp = mpeg2::DspInit(nullptr);
  *handle = t;
  return media::kOk;
}

media::Result Decode(TrMpeg2DecContext* t, TrMpeg2DecIo* io) {
  if (!t || !io) return media::kErrArgument;
  if (!io->data || !mpeg2::PlanesUsable(io->plane[0])) return media::kErrMemory;
  if (io->length < 4) return media::kErrStream;
  Mpeg2DecContext* c = &t->core;
  io->widthOut = c->width;
  io->heightOut = c->height;
  mpeg2::SetReader(c, io->data, static_cast<size_t>(io->length));
  bool out = false;
  while (mpeg2::NextStartCode(c)) {
    const uint32_t code = c->cache & 0xFF;
    if (code >= 0x01 && code <= 0xAF) {
      // Slices of a sequence whose chroma format is refused are refused
      // too: read as 4:2:0 they would make garbage.
      if (c->chromaRefused) return media::kErrUnsupported;
      // Slices of a picture already decoded, or without a usable picture
      // header and coding extension, are passed over.
      if (!t->picturePending || c->pictureStructure == 0) {
        mpeg2::SkipBits(c, 16);
        mpeg2::SkipBits(c, 16);
        continue;
      }
      t->picturePending = 0;
      if (DecodeOnePicture(t, io)) out = true;
      continue;
    }
    mpeg2::SkipBits(c, 16);
    mpeg2::SkipBits(c, 16);
    media::Result r = media::kOk;
    switch (code) {
      case 0x00:
        // The picture coding extension that follows gives the structure.
        c->pictureStructure = 0;
        r = mpeg2::PictureHeader(c);
        t->picturePending = r == media::kOk;
        break;
      case 0xB3: r = mpeg2::SequenceHeader(c); break;
      case 0xB5: r = mpeg2::Extension(c); break;
      case 0xB8: r = mpeg2::GopHeader(c); break;
      case 0xB2:
      case 0xB7: break;
      default: r = media::kErrStream; break;  // a system or reserved start code: not an elementary stream
    }
    if (r != media::kOk) return r;
  }
  return out ? media::kOk : media::kErrStream;
}

}  // namespace

extern "C" {

int32_t TrMpeg2Dec_GetMemSize(TrMpeg2DecParam* param) {
  if (!param) return TRMPEG2DEC_E_MEMORY;
  param->memorySize = RequiredSize(LayoutOf(param->width, param->height));
  return TRMPEG2DEC_OK;
}

int32_t TrMpeg2Dec_Create(TrMpeg2DecParam* param, TrMpeg2DecContext** handle) { return Code(Create(param, handle)); }

int32_t TrMpeg2Dec_Decode(TrMpeg2DecContext* handle, TrMpeg2DecIo* io) { return Code(Decode(handle, io)); }

}  // extern "C"
