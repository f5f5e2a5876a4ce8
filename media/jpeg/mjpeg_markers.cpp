// The marker walk of one JPEG picture and the table and header segments:
// frame header, quantisation and Huffman tables, restart interval,
// application segments and comments. Every read stays inside the caller's
// data, which is never written.
#include <cstring>

#include "jpeg/mjpeg_bitreader.h"
#include "jpeg/mjpeg_context.h"

namespace {

struct SamplingLayout {
  uint32_t code;
  uint8_t h[3], v[3];    // sampling factors of Y, Cb, Cr
  uint8_t hf[3], vf[3];  // halving on the way to 4:2:0
};

const SamplingLayout kLayouts[] = {
    {MJPEGDEC_SAMPLING_GREY, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {MJPEGDEC_SAMPLING_444, {1, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}},
    {MJPEGDEC_SAMPLING_440, {1, 1, 1}, {2, 1, 1}, {0, 1, 1}, {0, 0, 0}},
    {MJPEGDEC_SAMPLING_422, {2, 1, 1}, {1, 1, 1}, {0, 0, 0}, {0, 1, 1}},
    {MJPEGDEC_SAMPLING_420, {2, 1, 1}, {2, 1, 1}, {0, 0, 0}, {0, 0, 0}},
    {MJPEGDEC_SAMPLING_420_CB12, {2, 1, 2}, {2, 2, 1}, {0, 0, 1}, {0, 1, 0}},
    {MJPEGDEC_SAMPLING_420_CB21, {2, 2, 1}, {2, 1, 2}, {0, 1, 0}, {0, 0, 1}},
};

inline uint32_t U16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// The length field of the segment at p when the whole segment lies inside
// the data, else -1.
int32_t SegmentLength(const uint8_t* p, const uint8_t* end) {
  if (end - p < 2) return -1;
  uint32_t len = U16(p);
  if (len < 2 || len > uint32_t(end - p)) return -1;
  return static_cast<int32_t>(len);
}

struct FrameHeader {
  uint32_t width, height, ncomp, code;
  uint8_t id[4], h[4], v[4], tq[4];
};

// Parses and checks the frame header at p (its length field): kOk, or
// kErrStream for a damaged header and kErrUnsupported for a kind of picture
// this decoder does not take.
media::Result ParseFrame(const uint8_t* p, const uint8_t* end, int progressive, FrameHeader* f) {
  if (end - p < 8) return media::kErrStream;
  uint32_t lf = U16(p);
  if (p[2] != 8) return media::kErrUnsupported;  // sample precision
  f->height = U16(p + 3);
  f->width = U16(p + 5);
  f->ncomp = p[7];
  if (f->ncomp < 1 || lf != 3 * f->ncomp + 8) return media::kErrStream;
  if (f->ncomp > 4) return media::kErrUnsupported;
  if (uint32_t(end - p) < lf) return media::kErrStream;
  for (uint32_t i = 0; i < f->ncomp; ++i) {
    const uint8_t* q = p + 8 + 3 * i;
    f->id[i] = q[0];
    f->h[i] = q[1] >> 4;
    f->v[i] = q[1] & 15;
    f->tq[i] = q[2];
    if (f->tq[i] >= 4) return media::kErrStream;
    if (f->h[i] < 1 || f->h[i] > 4 || f->v[i] < 1 || f->v[i] > 4) return media::kErrStream;
  }
  // A height of 0 would be given later by a DNL segment.
  if (f->width == 0 || f->height == 0) return media::kErrUnsupported;
  uint32_t n = f->ncomp < 3 ? f->ncomp : 3;
  f->code = MjpegDec_SamplingCode(f->h, f->v, n);
  int index = MjpegDec_SamplingIndex(f->code);
  if (index < 0) return media::kErrUnsupported;
  if (f->ncomp == 4) {
    if (progressive) return media::kErrUnsupported;  // no buffers for it
    // Its single-component scans need a whole number of its blocks per MCU.
    if (f->h[0] % f->h[3] != 0 || f->v[0] % f->v[3] != 0) return media::kErrUnsupported;
  }
  return media::kOk;
}

uint32_t RoundUp(uint32_t v, uint32_t m) { return (v + m - 1) / m * m; }

media::Result ParseFrameHeader(MjpegDecContext* c, const uint8_t* p, const uint8_t* end, int progressive) {
  FrameHeader f;
  media::Result rc = ParseFrame(p, end, progressive, &f);
  if (rc != media::kOk) return rc;
  // The memory was laid out for one sampling layout, coding mode and padded
  // size: a picture of another kind would not fit it.
  uint32_t mcuW, mcuH;
  MjpegDec_McuSize(f.code, &mcuW, &mcuH);
  if (f.code != c->code || uint32_t(progressive) != c->progressive ||
      RoundUp(f.width, mcuW) != uint32_t(c->paddedW) || RoundUp(f.height, mcuH) != uint32_t(c->paddedH)) {
    return media::kErrRange;
  }
  if (c->adobeTransform >= 0 && c->adobeTransform != 1 && f.ncomp != 1) return media::kErrUnsupported;
  // Interleaved scans follow the factors as coded; they may be twice those
  // of the layout (2x2 for every component of a 4:4:4 picture), which makes
  // the MCU larger but leaves each component's block grid as it is. The
  // scans of a grey picture have one block per MCU whatever its factors.
  for (uint32_t i = 0; i < f.ncomp; ++i) {
    MjpegComponent& comp = c->comp[i];
    comp.id = f.id[i];
    comp.tq = f.tq[i];
    comp.h = f.ncomp == 1 ? 1 : f.h[i];
    comp.v = f.ncomp == 1 ? 1 : f.v[i];
    if (i < 3) {
      uint8_t h, v;
      MjpegDec_ComponentLayout(f.code, static_cast<int>(i), &h, &v, &comp.hf, &comp.vf);
      comp.plane = static_cast<uint8_t>(i);
    } else {
      comp.hf = comp.vf = 0;
      comp.plane = 3;
    }
  }
  c->ncomp = f.ncomp;
  c->h1 = c->comp[0].h;
  c->v1 = c->comp[0].v;
  if (f.code == MJPEGDEC_SAMPLING_GREY && !c->frameSeen) {
    size_t chroma = size_t(c->outW) * c->outH / 4;
    std::memset(c->plane[1], 0x80, chroma);
    std::memset(c->plane[2], 0x80, chroma);
  }
  c->frameSeen = 1;
  return media::kOk;
}

// Quantisation tables: 8-bit or (Pq = 1) 16-bit entries in zig-zag order;
// encoders write 16-bit ones for 8-bit pictures when a quantiser exceeds 255
// (cjpeg below quality 25). Returns the bytes used or -1.
int32_t ParseQuantTables(MjpegDecContext* c, const uint8_t* p, const uint8_t* end) {
  int32_t len = SegmentLength(p, end);
  if (len < 0) return -1;
  const uint8_t* q = p + 2;
  for (int32_t n = len - 2; n >= 65;) {
    uint32_t pq = q[0] >> 4, tq = q[0] & 15;
    if (pq > 1 || tq >= 4) return -1;
    int32_t size = pq ? 129 : 65;
    if (n < size) return -1;
    for (int i = 0; i < 64; ++i) {
      c->quant[tq][kMjpegZigzag[i]] = pq ? uint16_t(q[1 + 2 * i] << 8 | q[2 + 2 * i]) : q[1 + i];
    }
    n -= size;
    q += size;
  }
  return len;
}

// Huffman tables; their decoding arrays are built before the next scan.
// Returns the bytes used or -1.
int32_t ParseHuffmanTables(MjpegDecContext* c, const uint8_t* p, const uint8_t* end) {
  int32_t len = SegmentLength(p, end);
  if (len < 0) return -1;
  const uint8_t* q = p + 2;
  for (int32_t n = len - 2; n > 0;) {
    if (n < 17) return -1;
    uint32_t tc = q[0] >> 4, th = q[0] & 15;
    if (tc >= 2 || th >= 4) return -1;
    int32_t sum = 0;
    for (int i = 1; i <= 16; ++i) sum += q[i];
    if (sum > n - 17 || sum > 256) return -1;
    MjpegHuffTable* t = tc ? &c->ac[th] : &c->dc[th];
    std::memcpy(t->bits + 1, q + 1, 16);
    std::memcpy(t->vals, q + 17, size_t(sum));
    t->defined = 1;
    t->built = 0;
    q += 17 + sum;
    n -= 17 + sum;
  }
  return len;
}

// APPn segments are skipped by their length. An Adobe segment's transform is
// kept: only YCbCr (1) colour pictures are decoded. Returns the bytes used,
// -1 for a damaged segment or -2 for an unsupported colour transform.
int32_t ParseAppSegment(MjpegDecContext* c, int marker, const uint8_t* p, const uint8_t* end) {
  int32_t len = SegmentLength(p, end);
  if (len < 0) return -1;
  if (marker == 0xEE && len >= 14 && std::memcmp(p + 2, "Adobe", 5) == 0) {
    c->adobeTransform = p[13];
    if (c->frameSeen && c->adobeTransform != 1 && c->ncomp != 1) return -2;
  }
  return len;
}

media::Result FinishPicture(MjpegDecContext* c) {
  if (!c->scanDecoded) return media::kErrStream;
  uint32_t planes = c->ncomp < 3 ? c->ncomp : 3;
  for (uint32_t i = 0; i < planes; ++i) {
    if (!c->comp[i].scanned) return media::kErrStream;
  }
  if (c->progressive) MjpegDec_FinishProgressivePicture(c);
  return media::kOk;
}

}  // namespace

uint32_t MjpegDec_SamplingCode(const uint8_t* h, const uint8_t* v, uint32_t n) {
  uint32_t hs[3] = {0, 0, 0}, vs[3] = {0, 0, 0};
  for (uint32_t i = 0; i < n && i < 3; ++i) {
    hs[i] = h[i];
    vs[i] = v[i];
  }
  if (((hs[0] | hs[1] | hs[2]) & 1) == 0) {
    for (auto& x : hs) x >>= 1;
  }
  if (((vs[0] | vs[1] | vs[2]) & 1) == 0) {
    for (auto& x : vs) x >>= 1;
  }
  return (hs[0] << 28) | (vs[0] << 24) | (hs[1] << 20) | (vs[1] << 16) | (hs[2] << 12) | (vs[2] << 8);
}

int MjpegDec_SamplingIndex(uint32_t code) {
  for (size_t i = 0; i < sizeof(kLayouts) / sizeof(kLayouts[0]); ++i) {
    if (kLayouts[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

void MjpegDec_McuSize(uint32_t code, uint32_t* w, uint32_t* h) {
  const SamplingLayout& l = kLayouts[MjpegDec_SamplingIndex(code)];
  *w = 8u * l.h[0];
  *h = 8u * l.v[0];
}

void MjpegDec_ComponentLayout(uint32_t code, int i, uint8_t* h, uint8_t* v, uint8_t* hf, uint8_t* vf) {
  const SamplingLayout& l = kLayouts[MjpegDec_SamplingIndex(code)];
  *h = l.h[i];
  *v = l.v[i];
  *hf = l.hf[i];
  *vf = l.vf[i];
}

int MjpegDec_FindMarker(const uint8_t** cursor, const uint8_t* end) {
  const uint8_t* p = *cursor;
  while (end - p >= 2) {
    const void* ff = std::memchr(p, 0xFF, size_t(end - p - 1));
    if (!ff) break;
    p = static_cast<const uint8_t*>(ff);
    uint8_t m = p[1];
    if (m >= 0xC0 && m <= 0xFE) {
      *cursor = p + 2;
      return m;
    }
    ++p;  // FF 00, FF below C0 or a fill byte: not a marker
  }
  *cursor = end;
  return -1;
}

media::Result MjpegDec_ParseFrameHeaderInfo(const uint8_t* p, const uint8_t* end, uint32_t* width,
                                      uint32_t* height, uint32_t* code, uint32_t* count,
                                      int progressive) {
  FrameHeader f;
  media::Result rc = ParseFrame(p, end, progressive, &f);
  if (rc != media::kOk) return rc;
  *width = f.width;
  *height = f.height;
  *code = f.code;
  *count = f.ncomp;
  return media::kOk;
}

media::Result MjpegDec_DecodePicture(MjpegDecContext* c, const uint8_t* data, int32_t length) {
  c->frameSeen = 0;
  c->scanDecoded = 0;
  c->userLen = 0;
  c->userOverflow = 0;
  c->adobeTransform = -1;
  for (auto& comp : c->comp) comp.scanned = 0;
  if (c->progressive) MjpegDec_StartProgressivePicture(c);

  const uint8_t* cur = data;
  const uint8_t* end = data + length;
  for (;;) {
    int marker = MjpegDec_FindMarker(&cur, end);
    if (marker < 0) break;
    switch (marker) {
      case 0xD8:  // SOI
        c->restartInterval = 0;
        break;
      case 0xC0:
      case 0xC1:
      case 0xC2: {
        media::Result rc = ParseFrameHeader(c, cur, end, marker == 0xC2);
        if (rc != media::kOk) return rc;
        cur += U16(cur);
        break;
      }
      case 0xC3:
      case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xC9: case 0xCA: case 0xCB:
      case 0xCD: case 0xCE: case 0xCF:
      case 0xF8:
        return media::kErrUnsupported;  // lossless, hierarchical, arithmetic coding
      case 0xC4: {
        int32_t used = ParseHuffmanTables(c, cur, end);
        if (used < 0) return media::kErrStream;
        cur += used;
        break;
      }
      case 0xDB: {
        int32_t used = ParseQuantTables(c, cur, end);
        if (used < 0) return media::kErrStream;
        cur += used;
        break;
      }
      case 0xDD:  // DRI; a damaged one is passed over
        if (end - cur >= 4 && U16(cur) == 4) {
          c->restartInterval = U16(cur + 2);
          cur += 4;
        }
        break;
      case 0xFE: {  // COM
        uint32_t len = end - cur >= 2 ? U16(cur) : 0;
        cur = len > uint32_t(end - cur) ? end : cur + len;
        break;
      }
      case 0xDA: {  // SOS
        if (!c->frameSeen) break;
        if (MjpegDec_ParseScanHeader(c, &cur, end) < 0) return media::kErrStream;
        MjpegBitReader br;
        MjpegDec_InitReader(&br, cur, end);
        int rc;
        if (!c->progressive) {
          rc = MjpegDec_DecodeSequentialScan(c, &br);
        } else if (c->ss == 0) {
          rc = MjpegDec_ProgressiveDcScan(c, &br);
        } else {
          rc = MjpegDec_ProgressiveAcScan(c, &br);
        }
        if (rc < 0) return media::kErrStream;
        c->scanDecoded = 1;
        cur = br.cur;
        break;
      }
      case 0xD9:  // EOI
        if (c->frameSeen) return FinishPicture(c);
        break;
      default:
        if (marker >= 0xE0 && marker <= 0xEF) {
          int32_t used = ParseAppSegment(c, marker, cur, end);
          if (used == -2) return media::kErrUnsupported;
          if (used < 0) return media::kErrStream;
          cur += used;
        }
        // Anything else (RST, DNL, DHP, EXP, reserved) is passed over.
        break;
    }
  }
  return FinishPicture(c);
}
