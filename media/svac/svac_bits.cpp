// The SVAC decoder's reads of a unit's payload (its fields and exp-Golomb
// codes, on the media layer's bounded bit reader), the preparation of a
// payload (emulation-prevention bytes, trailing bits) and the two parameter
// set kinds with their ring stores.
#include <cstring>

#include "avc/avc_bits.h"
#include "plat.h"
#include "svac/svac_internal.h"

namespace media {
namespace svac {

namespace {

// The media layer's bounded reader (avc/avc_bits.h) at the reader's
// position: bytes from br->bytes on read as zero.
NalBits LayerReader(const BitReader* br) {
  NalBits b{};
  NalBits_Init(&b, br->data, br->bytes);
  b.pos = br->pos;
  return b;
}

}  // namespace

uint32_t ReadBits(BitReader* br, int n) {
  if (n <= 0) return 0;
  NalBits b = LayerReader(br);
  const uint32_t v = NalBits_ReadBits(&b, n);
  br->pos = b.pos;
  return v;
}

void SkipBits(BitReader* br, uint32_t n) { br->pos += n; }

void AlignByte(BitReader* br) { br->pos = (br->pos + 7u) & ~7u; }

uint32_t ReadUe(BitReader* br) {
  NalBits b = LayerReader(br);
  const uint32_t v = NalBits_ReadUE(&b);
  br->pos = b.pos;
  // Code words of 16 or more leading zeros (values from 0xFFFF on) stand for
  // values beyond every element's range: they come back as the out-of-range
  // mark, as does a code with no stop bit in reach.
  return v >= 0xFFFFu ? 0xFFFFFFFFu : v;
}

int32_t ReadSe(BitReader* br) {
  const uint32_t k = ReadUe(br);
  if (k == 0xFFFFFFFFu) return INT32_MIN;
  const int32_t m = static_cast<int32_t>((k + 1u) >> 1);
  return (k & 1u) ? m : -m;
}

uint32_t ReadExpGolombK(BitReader* br, int k) {
  const uint32_t u = ReadUe(br);
  if (u == 0xFFFFFFFFu) return u;
  return (u << k) + ReadBits(br, k);
}

uint32_t RemoveEmulationPrevention(uint8_t* bytes, uint32_t length) {
  return length - static_cast<uint32_t>(NalBits_RemoveEmulationBytes(bytes, length));
}

uint32_t TrailingBits(const uint8_t* payload, uint32_t bits) {
  // Walk back from the last bit to the stop bit.
  uint32_t count = 0;
  for (uint32_t i = bits; i > 0; --i) {
    const uint32_t bit = i - 1;
    ++count;
    if ((payload[bit >> 3] >> (7 - (bit & 7))) & 1u) return count;
  }
  return bits & 7u;  // no stop bit: the bits of an incomplete last byte
}

void InitBitReader(BitReader* br, const uint8_t* payload, uint32_t bytes) {
  br->data = payload;
  br->bytes = bytes;
  br->pos = 0;
  const uint32_t bits = bytes * 8u;
  const uint32_t trailing = bytes ? TrailingBits(payload, bits) : 0;
  br->count = bits - trailing;
}

const SeqParams* FindSps(const SeqParams* store, int count, int id) {
  for (int i = 0; i < count; ++i)
    if (store[i].id == id) return &store[i];
  return nullptr;
}

const PicParams* FindPps(const PicParams* store, int count, int id) {
  for (int i = 0; i < count; ++i)
    if (store[i].id == id) return &store[i];
  return nullptr;
}

namespace {

// The index of the store entry for id: the entry holding id, else the
// next-write position (which then moves on).
template <typename T>
int StoreSlot(T* store, int32_t* count, int32_t* next, int id) {
  for (int i = 0; i < *count; ++i)
    if (store[i].id == id) return i;
  const int slot = *next;
  *next = (*next + 1) % kMaxParamSets;
  if (*count < kMaxParamSets) ++*count;
  return slot;
}

}  // namespace

media::Result ParseSps(SvacDecContext* ctx) {
  BitReader* br = &ctx->br;
  SeqParams s;
  std::memset(&s, 0, sizeof(s));
  s.profileIdc = static_cast<int32_t>(ReadBits(br, 8));
  s.levelIdc = static_cast<int32_t>(ReadBits(br, 8));
  const uint32_t id = ReadUe(br);
  s.chromaFormat = static_cast<int32_t>(ReadBits(br, 2));
  const uint32_t lumaDepth = ReadUe(br);
  const uint32_t chromaDepth = ReadUe(br);
  const uint32_t wm = ReadUe(br);
  const uint32_t hm = ReadUe(br);
  s.frameOnly = static_cast<int32_t>(ReadBits(br, 1));
  s.roi = static_cast<int32_t>(ReadBits(br, 1));
  s.scalable = static_cast<int32_t>(ReadBits(br, 1));
  s.vui = static_cast<int32_t>(ReadBits(br, 1));
  if (id > 0xFFFFu || wm > 0xFFFFu || hm > 0xFFFFu) return media::kErrStream;
  s.id = static_cast<int32_t>(id);
  s.widthMbs = static_cast<int32_t>(wm) + 1;
  s.heightMbs = static_cast<int32_t>(hm) + 1;
  // The sample stores and kernels are 8-bit: other depths are refused.
  if (lumaDepth != 0 || chromaDepth != 0) {
    Plat_DebugLine("svac: ", "error: unsupported bit depth.\n");
    return media::kErrUnsupported;
  }
  if (s.vui) {
    if (ReadBits(br, 1)) {
      ReadBits(br, 16), ReadBits(br, 16);
      ReadBits(br, 16), ReadBits(br, 16);
      ReadBits(br, 1);
    }
    if (ReadBits(br, 1)) {
      Plat_DebugLine("svac: ", "Unsupported hrd_parameters_present_flag.\n");
      return media::kErrUnsupported;
    }
    ReadUe(br);
  }
  // The layers must be the ones the block was laid out for: the base layer's
  // size, and two layers exactly when the decoder was created scalable (the
  // enhancement planes exist only then).
  const int64_t w = int64_t(16) * s.widthMbs, h = int64_t(16) * s.heightMbs;
  if (w != ctx->baseW || h != ctx->baseH || (s.scalable != 0) != (ctx->scalableWord != 0)) {
    Plat_DebugLine("svac: ", "error: unspport varify image size.\n");
    return media::kErrStream;
  }
  const int slot = StoreSlot(ctx->sps, &ctx->spsCount, &ctx->spsNext, s.id);
  ctx->sps[slot] = s;
  ctx->activeSps = &ctx->sps[slot];
  return Overrun(*br) ? media::kErrStream : media::kOk;
}

media::Result ParsePps(SvacDecContext* ctx) {
  BitReader* br = &ctx->br;
  PicParams p;
  std::memset(&p, 0, sizeof(p));
  const uint32_t id = ReadUe(br);
  const uint32_t spsId = ReadUe(br);
  const SeqParams* s = (spsId <= 0xFFFFu) ? FindSps(ctx->sps, ctx->spsCount, static_cast<int>(spsId)) : nullptr;
  if (!s || id > 0xFFFFu) {
    Plat_DebugLine("svac: ", "error: invalid sps_id S32 pps.\n");
    return media::kErrStream;
  }
  p.id = static_cast<int32_t>(id);
  p.spsId = static_cast<int32_t>(spsId);
  const int qpBits = s->lumaDepthMinus8 ? 7 : 6;
  p.entropy = static_cast<int32_t>(ReadBits(br, 1));
  p.initQp = static_cast<int32_t>(ReadBits(br, qpBits));
  if (s->roi) {
    const uint32_t n = ReadUe(br);
    if (n > static_cast<uint32_t>(kMaxRoi)) {
      Plat_DebugLine("svac: ", "num_roi is greater than supported(16 max), %d\n", n > 0x7FFFFFFFu ? -1 : static_cast<int>(n));
      return media::kErrStream;
    }
    p.numRoi = static_cast<int32_t>(n);
  }
  if (p.numRoi > 0) {
    p.bgSkipBase = static_cast<int32_t>(ReadBits(br, 1));
    if (p.bgSkipBase)
      p.bgSkipEnh = 1;
    else if (s->scalable)
      p.bgSkipEnh = static_cast<int32_t>(ReadBits(br, 1));
    p.roiQp = static_cast<int32_t>(ReadBits(br, qpBits));
    for (int i = 0; i < p.numRoi; ++i) {
      const uint32_t t = ReadUe(br);
      const uint32_t r = ReadUe(br);
      p.roiTopLeft[i] = t > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(t);
      p.roiBottomRight[i] = r > 0x7FFFFFFFu ? -1 : static_cast<int32_t>(r);
    }
  }
  if (Overrun(*br)) return media::kErrStream;
  p.fixedPicQp = static_cast<int32_t>(ReadBits(br, 1));
  p.weighted = static_cast<int32_t>(ReadBits(br, 1));
  p.lfDisable = static_cast<int32_t>(ReadBits(br, 1));
  if (Overrun(*br)) return media::kErrStream;
  const int slot = StoreSlot(ctx->pps, &ctx->ppsCount, &ctx->ppsNext, p.id);
  ctx->pps[slot] = p;
  return media::kOk;
}

}  // namespace svac
}  // namespace media
