// The MPEG-2 decoder's picture, slice and macroblock layer, motion vectors
// and prediction: one coded picture from its first slice start code on.
#include <cstring>

#include "mpeg2/mpeg2_internal.h"

namespace mpeg2 {

namespace {

int32_t QuantiserScale(const Context* c, uint32_t code) {
  return c->qScaleType ? kNonLinearScale[code] : static_cast<int32_t>(2 * code);
}

bool FieldPicture(const Context* c) { return c->pictureStructure != 3; }
int32_t CurrentField(const Context* c) { return c->pictureStructure == 2 ? 1 : 0; }

void SetPosition(const Context* c, MacroblockState* s, int32_t address) {
  s->x = 16 * (address % c->mbWidth);
  s->y = 16 * (address / c->mbWidth);
}

// SetPosition for address + n from address (n >= 1) without a division in
// the usual steps of less than a row.
void Advance(const Context* c, MacroblockState* s, int32_t address, int32_t n) {
  if (n >= c->mbWidth) {
    SetPosition(c, s, address + n);
    return;
  }
  s->x += 16 * n;
  if (s->x >= 16 * c->mbWidth) {
    s->x -= 16 * c->mbWidth;
    s->y += 16;
  }
}

// ---- motion vectors ----

void UpdateVector(int32_t* pred, int32_t rSize, int32_t code, int32_t residual) {
  if (code == 0) return;
  const int32_t f = 1 << rSize, high = 16 * f, range = 32 * f;
  const int32_t delta = ((code < 0 ? -code : code) - 1) * f + residual + 1;
  if (code > 0) {
    *pred += delta;
    if (*pred >= high) *pred -= range;
  } else {
    *pred -= delta;
    if (*pred < -high) *pred += range;
  }
}

void MotionVector(Context* c, int32_t* pmv, int32_t* dmv, int32_t rh, int32_t rv, bool dual, bool halve) {
  int32_t code = VlcMotionCode(c);
  int32_t residual = (rh != 0 && code != 0) ? static_cast<int32_t>(GetBits(c, rh)) : 0;
  UpdateVector(&pmv[0], rh, code, residual);
  if (dual) dmv[0] = VlcDmVector(c);
  code = VlcMotionCode(c);
  residual = (rv != 0 && code != 0) ? static_cast<int32_t>(GetBits(c, rv)) : 0;
  if (halve) pmv[1] >>= 1;
  UpdateVector(&pmv[1], rv, code, residual);
  if (halve) pmv[1] *= 2;
  if (dual) dmv[1] = VlcDmVector(c);
}

void MotionVectors(Context* c, int s, MacroblockState* st) {
  const int32_t rh = c->fcode[s][0] - 1, rv = c->fcode[s][1] - 1;
  const bool dual = st->dualPrime != 0, halve = st->fieldVectorsInFrame != 0;
  if (st->motionVectorCount == 1) {
    if (!st->frameVectorFormat && !st->dualPrime) {
      st->fieldSelect[0][s] = static_cast<int32_t>(GetBit(c));
      st->fieldSelect[1][s] = st->fieldSelect[0][s];
    }
    MotionVector(c, st->pmv[0][s], st->dmvector, rh, rv, dual, halve);
    st->pmv[1][s][0] = st->pmv[0][s][0];
    st->pmv[1][s][1] = st->pmv[0][s][1];
  } else {
    st->fieldSelect[0][s] = static_cast<int32_t>(GetBit(c));
    MotionVector(c, st->pmv[0][s], st->dmvector, rh, rv, dual, halve);
    st->fieldSelect[1][s] = static_cast<int32_t>(GetBit(c));
    MotionVector(c, st->pmv[1][s], st->dmvector, rh, rv, dual, halve);
  }
}

int32_t Half(int32_t v) { return (v + (v > 0)) >> 1; }
int32_t ThreeHalves(int32_t v) { return (3 * v + (v > 0)) >> 1; }

}  // namespace

void DualPrime(int32_t structure, int32_t topFieldFirst, int32_t out[4], const int32_t dmv[2], int32_t x,
               int32_t y) {
  if (structure == 3) {
    if (topFieldFirst) {
      out[0] = Half(x) + dmv[0];
      out[1] = Half(y) + dmv[1] - 1;
      out[2] = ThreeHalves(x) + dmv[0];
      out[3] = ThreeHalves(y) + dmv[1] + 1;
    } else {
      out[0] = ThreeHalves(x) + dmv[0];
      out[1] = ThreeHalves(y) + dmv[1] - 1;
      out[2] = Half(x) + dmv[0];
      out[3] = Half(y) + dmv[1] + 1;
    }
  } else {
    out[0] = Half(x) + dmv[0];
    out[1] = Half(y) + dmv[1] + (structure == 1 ? -1 : 1);
    out[2] = out[3] = 0;
  }
}

namespace {

// ---- prediction ----

// One luma region of 16 samples by h rows and its two chroma regions. (x, y)
// is the origin in lines of step lx within the chosen field; the field flags
// add half a line step. Regions whose samples do not lie within the buffers
// are not predicted.
void PredictBlock(Context* c, const Planes& ref, int refField, const Planes& dst, int dstField, int lx, int h,
                  int x, int y, int vx, int vy, bool avg) {
  const int64_t lumaSize = int64_t(c->pw) * c->bufferHeight;
  const int64_t chromaSize = lumaSize / 4;
  const int hx = vx & 1, hy = vy & 1;
  const int64_t so = int64_t(lx) * (y + (vy >> 1)) + x + (vx >> 1) + (refField ? lx / 2 : 0);
  const int64_t dof = int64_t(lx) * y + x + (dstField ? lx / 2 : 0);
  // Reads reach one row and column further with half samples: the 64 bytes
  // of slack behind each plane hold them.
  if (so < 0 || dof < 0 || so + int64_t(lx) * (h - 1 + hy) + 15 + hx >= lumaSize + 64 ||
      dof + int64_t(lx) * (h - 1) + 15 >= lumaSize) {
    return;
  }
  // The macroblocks that follow mostly move like this one: the reference
  // area they read four macroblocks on is fetched into the cache now, so the
  // prediction there does not wait for memory. Each macroblock of a run of
  // four fetches its own quarter of the rows.
  const int quarter = (x >> 4) & 3;
  if (so + 64 + int64_t(lx) * (h - 1) < lumaSize) {
    for (int r = quarter * h / 4; r < (quarter + 1) * h / 4; ++r) __builtin_prefetch(ref.y + so + 64 + int64_t(lx) * r);
  }
  (avg ? c->dsp->avg16 : c->dsp->put16)(ref.y + so, dst.y + dof, lx, h, hx, hy);
  const int cvx = vx / 2, cvy = vy / 2, clx = lx / 2, ch = h / 2;
  const int chx = cvx & 1, chy = cvy & 1;
  const int64_t cso = int64_t(clx) * ((y >> 1) + (cvy >> 1)) + (x >> 1) + (cvx >> 1) + (refField ? clx / 2 : 0);
  const int64_t cdo = int64_t(clx) * (y >> 1) + (x >> 1) + (dstField ? clx / 2 : 0);
  if (cso < 0 || cdo < 0 || cso + int64_t(clx) * (ch - 1 + chy) + 7 + chx >= chromaSize + 64 ||
      cdo + int64_t(clx) * (ch - 1) + 7 >= chromaSize) {
    return;
  }
  if (cso + 32 + int64_t(clx) * (ch - 1) < chromaSize) {
    for (int r = quarter * ch / 4; r < (quarter + 1) * ch / 4; ++r) {
      __builtin_prefetch(ref.cb + cso + 32 + int64_t(clx) * r);
      __builtin_prefetch(ref.cr + cso + 32 + int64_t(clx) * r);
    }
  }
  const McKernel k = avg ? c->dsp->avg8 : c->dsp->put8;
  k(ref.cb + cso, dst.cb + cdo, clx, ch, chx, chy);
  k(ref.cr + cso, dst.cr + cdo, clx, ch, chx, chy);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// The buffer a field picture predicts from for field select sel: in the
// second field of a P picture the opposite parity is the first field of the
// frame being decoded.
const Planes& FieldReference(const Context* c, int32_t sel) {
  if (c->pictureCodingType == 2 && c->secondField && sel != CurrentField(c)) return c->backward;
  return c->forward;
}

void FormPredictions(Context* c, MacroblockState* st) {
  const int x = st->x, y = st->y, pw = c->pw;
  const bool field = FieldPicture(c);
  const int32_t cur = CurrentField(c);
  // Clamped copies of every vector.
  int32_t v[2][2][2];
  const int32_t vyHigh = field ? 2 * (c->bufferHeight / 2 - y) - 32 : 2 * (c->ph - y);
  for (int r = 0; r < 2; ++r) {
    for (int s = 0; s < 2; ++s) {
      v[r][s][0] = Clamp(st->pmv[r][s][0], -2 * x, 2 * (pw - x) - 32);
      v[r][s][1] = Clamp(st->pmv[r][s][1], -2 * y, vyHigh);
    }
  }
  const Planes& dst = c->current;
  const bool forward = (st->type & kMbForward) || c->pictureCodingType == 2;
  if (forward) {
    const bool noMotion = !(st->type & kMbForward);
    if (!field) {
      if (st->motionType == 2 || noMotion) {
        PredictBlock(c, c->forward, 0, dst, 0, pw, 16, x, y, v[0][0][0], v[0][0][1], false);
      } else if (st->motionType == 1) {
        PredictBlock(c, c->forward, st->fieldSelect[0][0], dst, 0, 2 * pw, 8, x, y / 2, v[0][0][0],
                     v[0][0][1] >> 1, false);
        PredictBlock(c, c->forward, st->fieldSelect[1][0], dst, 1, 2 * pw, 8, x, y / 2, v[1][0][0],
                     v[1][0][1] >> 1, false);
      } else if (st->motionType == 3) {
        const int32_t vx = v[0][0][0], vy = v[0][0][1] >> 1;
        int32_t out[4];
        DualPrime(3, c->topFieldFirst, out, st->dmvector, vx, vy);
        PredictBlock(c, c->forward, 0, dst, 0, 2 * pw, 8, x, y / 2, vx, vy, false);
        PredictBlock(c, c->forward, 1, dst, 0, 2 * pw, 8, x, y / 2, out[0], out[1], true);
        PredictBlock(c, c->forward, 1, dst, 1, 2 * pw, 8, x, y / 2, vx, vy, false);
        PredictBlock(c, c->forward, 0, dst, 1, 2 * pw, 8, x, y / 2, out[2], out[3], true);
      }
    } else {
      if (st->motionType == 1 || noMotion) {
        const int32_t sel = st->fieldSelect[0][0];
        PredictBlock(c, FieldReference(c, sel), sel, dst, cur, 2 * pw, 16, x, y, v[0][0][0], v[0][0][1], false);
      } else if (st->motionType == 2) {
        const int32_t s0 = st->fieldSelect[0][0], s1 = st->fieldSelect[1][0];
        PredictBlock(c, FieldReference(c, s0), s0, dst, cur, 2 * pw, 8, x, y, v[0][0][0], v[0][0][1], false);
        PredictBlock(c, FieldReference(c, s1), s1, dst, cur, 2 * pw, 8, x, y + 8, v[1][0][0], v[1][0][1], false);
      } else if (st->motionType == 3) {
        int32_t out[4];
        DualPrime(c->pictureStructure, c->topFieldFirst, out, st->dmvector, v[0][0][0], v[0][0][1]);
        PredictBlock(c, c->forward, cur, dst, cur, 2 * pw, 16, x, y, v[0][0][0], v[0][0][1], false);
        const Planes& opposite = c->secondField ? c->backward : c->forward;
        PredictBlock(c, opposite, 1 - cur, dst, cur, 2 * pw, 16, x, y, out[0], out[1], true);
      }
    }
  }
  if (st->type & kMbBackward) {
    if (!field) {
      if (st->motionType == 2) {
        PredictBlock(c, c->backward, 0, dst, 0, pw, 16, x, y, v[0][1][0], v[0][1][1], forward);
      } else {
        PredictBlock(c, c->backward, st->fieldSelect[0][1], dst, 0, 2 * pw, 8, x, y / 2, v[0][1][0],
                     v[0][1][1] >> 1, forward);
        PredictBlock(c, c->backward, st->fieldSelect[1][1], dst, 1, 2 * pw, 8, x, y / 2, v[1][1][0],
                     v[1][1][1] >> 1, forward);
      }
    } else if (st->motionType == 1) {
      PredictBlock(c, c->backward, st->fieldSelect[0][1], dst, cur, 2 * pw, 16, x, y, v[0][1][0], v[0][1][1],
                   forward);
    } else if (st->motionType == 2) {
      PredictBlock(c, c->backward, st->fieldSelect[0][1], dst, cur, 2 * pw, 8, x, y, v[0][1][0], v[0][1][1],
                   forward);
      PredictBlock(c, c->backward, st->fieldSelect[1][1], dst, cur, 2 * pw, 8, x, y + 8, v[1][1][0], v[1][1][1],
                   forward);
    }
  }
}

void SkippedPrediction(Context* c, MacroblockState* st) {
  const int x = st->x, y = st->y, pw = c->pw;
  const bool field = FieldPicture(c);
  const int32_t cur = CurrentField(c);
  const Planes& dst = c->current;
  const bool forward = (st->type & kMbForward) || c->pictureCodingType == 2;
  if (forward) {
    if (!field) {
      PredictBlock(c, c->forward, 0, dst, 0, pw, 16, x, y, st->pmv[0][0][0], st->pmv[0][0][1], false);
    } else {
      const int32_t sel = st->fieldSelect[0][0];
      PredictBlock(c, FieldReference(c, sel), sel, dst, cur, 2 * pw, 16, x, y, st->pmv[0][0][0], st->pmv[0][0][1],
                   false);
    }
  }
  if (st->type & kMbBackward) {
    if (!field) {
      PredictBlock(c, c->backward, 0, dst, 0, pw, 16, x, y, st->pmv[0][1][0], st->pmv[0][1][1], forward);
    } else {
      PredictBlock(c, c->backward, st->fieldSelect[0][1], dst, cur, 2 * pw, 16, x, y, st->pmv[0][1][0],
                   st->pmv[0][1][1], forward);
    }
  }
}

// ---- macroblocks ----

int32_t MacroblockModes(Context* c, MacroblockState* st) {
  const int32_t type = VlcMacroblockType(c);
  if (type < 0) return kSliceEnd;
  st->type = static_cast<uint32_t>(type);
  const bool field = FieldPicture(c);
  if (st->type & (kMbForward | kMbBackward)) {
    if (!field && c->framePredFrameDct) {
      st->motionType = 2;
    } else {
      st->motionType = static_cast<int32_t>(GetBits(c, 2));
    }
  } else {
    st->motionType = ((st->type & kMbIntra) && c->concealmentMotionVectors && field) ? 1 : 2;
  }
  if (!field) {
    st->motionVectorCount = st->motionType == 1 ? 2 : 1;
    st->frameVectorFormat = st->motionType == 2;
    st->fieldVectorsInFrame = st->motionType == 1 || st->motionType == 3;
  } else {
    st->motionVectorCount = st->motionType == 2 ? 2 : 1;
    st->frameVectorFormat = 0;
    st->fieldVectorsInFrame = 0;
  }
  st->dualPrime = st->motionType == 3;
  st->dctType = (!field && !c->framePredFrameDct && (st->type & (kMbIntra | kMbPattern))) ? int32_t(GetBit(c)) : 0;
  return media::kOk;
}

int32_t MacroblockHeader(Context* c, MacroblockState* st) {
  if (MacroblockModes(c, st) != media::kOk) return kSliceEnd;
  if (st->type & kMbQuant) c->quantiserScale = QuantiserScale(c, GetBits(c, 5));
  const bool intra = st->type & kMbIntra;
  if ((st->type & kMbForward) || (intra && c->concealmentMotionVectors)) MotionVectors(c, 0, st);
  if (st->type & kMbBackward) MotionVectors(c, 1, st);
  if (intra && c->concealmentMotionVectors) SkipBits(c, 1);
  if (st->type & kMbPattern) {
    st->cbp = VlcCodedBlockPattern(c);
  } else {
    st->cbp = intra ? 63 : 0;
  }
  if (!intra) st->dcPred[0] = st->dcPred[1] = st->dcPred[2] = 0;
  if (intra && !c->concealmentMotionVectors) std::memset(st->pmv, 0, sizeof(st->pmv));
  if (c->pictureCodingType == 2 && !intra && !(st->type & kMbForward)) {
    st->pmv[0][0][0] = st->pmv[0][0][1] = st->pmv[1][0][0] = st->pmv[1][0][1] = 0;
    if (FieldPicture(c)) {
      st->motionType = 1;
      st->fieldSelect[0][0] = CurrentField(c);
    } else {
      st->motionType = 2;
    }
  }
  return media::kOk;
}

int32_t DecodeMacroblock(Context* c, MacroblockState* st) {
  if (MacroblockHeader(c, st) != media::kOk) return kSliceEnd;
  const int x = st->x, y = st->y, pw = c->pw;
  uint8_t* dst[6];
  ptrdiff_t stride[6];
  const Planes& p = c->current;
  if (FieldPicture(c)) {
    const int32_t f = CurrentField(c);
    uint8_t* base = p.y + f * pw + 2 * pw * y + x;
    dst[0] = base;
    dst[1] = base + 8;
    dst[2] = base + 16 * pw;
    dst[3] = base + 16 * pw + 8;
    for (int i = 0; i < 4; ++i) stride[i] = 2 * pw;
    const ptrdiff_t co = f * (pw / 2) + ptrdiff_t(pw) * (y / 2) + x / 2;
    dst[4] = p.cb + co;
    dst[5] = p.cr + co;
    stride[4] = stride[5] = pw;
  } else {
    uint8_t* base = p.y + ptrdiff_t(pw) * y + x;
    if (st->dctType) {
      dst[0] = base;
      dst[1] = base + 8;
      dst[2] = base + pw;
      dst[3] = base + pw + 8;
      for (int i = 0; i < 4; ++i) stride[i] = 2 * pw;
    } else {
      dst[0] = base;
      dst[1] = base + 8;
      dst[2] = base + 8 * pw;
      dst[3] = base + 8 * pw + 8;
      for (int i = 0; i < 4; ++i) stride[i] = pw;
    }
    const ptrdiff_t co = ptrdiff_t(pw / 2) * (y / 2) + x / 2;
    dst[4] = p.cb + co;
    dst[5] = p.cr + co;
    stride[4] = stride[5] = pw / 2;
  }
  if (st->type & kMbIntra) {
    for (int b = 0; b < 6; ++b) {
      const int component = b < 4 ? 0 : b - 3;
      IntraBlock(c, component, &st->dcPred[component], c->coefficients + 64 * b);
    }
    c->dsp->idctPut(c->coefficients, dst, stride);
    return media::kOk;
  }
  FormPredictions(c, st);
  if (!st->cbp) return media::kOk;
  uint8_t* codedDst[6];
  ptrdiff_t codedStride[6];
  int coded[6];
  const int n = NonIntraBlocks(c, st->cbp, c->coefficients, coded);
  for (int k = 0; k < n; ++k) {
    codedDst[k] = dst[coded[k]];
    codedStride[k] = stride[coded[k]];
  }
  if (n) c->dsp->idctAdd(c->coefficients, codedDst, codedStride, n);
  return media::kOk;
}

// The skipped macroblocks before the next coded one; returns the increment,
// kSliceEnd for an invalid code, or media::kErrStream for a run past the
// picture.
int32_t AddressIncrement(Context* c, int32_t address, MacroblockState* st) {
  const int32_t inc = VlcAddressIncrement(c);
  if (inc == kSliceEnd) return kSliceEnd;
  if (inc > 1) {
    st->dcPred[0] = st->dcPred[1] = st->dcPred[2] = 0;
    if (c->pictureCodingType == 2) st->pmv[0][0][0] = st->pmv[0][0][1] = st->pmv[1][0][0] = st->pmv[1][0][1] = 0;
    if (FieldPicture(c)) {
      st->motionType = 1;
      st->fieldSelect[0][0] = st->fieldSelect[0][1] = CurrentField(c);
    } else {
      st->motionType = 2;
    }
    for (int32_t i = 1; i < inc; ++i) {
      if (address + i >= c->mbCount) return media::kErrStream;
      Advance(c, st, address + i - 1, 1);
      SkippedPrediction(c, st);
    }
  }
  Advance(c, st, address + inc - 1, 1);
  return inc;
}

// Reads the next slice header; returns the slice's first macroblock address,
// or the macroblock count when the next start code is not a slice's (the
// reader then stays on it).
int32_t SliceStart(Context* c) {
  if (!NextStartCode(c)) return c->mbCount;
  const uint32_t code = c->cache & 0xFF;
  if (code < 0x01 || code > 0xAF) return c->mbCount;
  SkipBits(c, 16);
  SkipBits(c, 16);
  int32_t extension = 0;
  if (c->ph > 2800) extension = static_cast<int32_t>(GetBits(c, 3));
  c->quantiserScale = QuantiserScale(c, GetBits(c, 5));
  if (GetBit(c)) {
    SkipBits(c, 8);
    SkipExtraInformation(c);
  }
  const int32_t inc = VlcAddressIncrement(c);
  if (inc == kSliceEnd) return -1;
  return ((extension * 128 + static_cast<int32_t>(code) - 1) * c->mbWidth) + inc - 1;
}

int32_t DecodeSlice(Context* c) {
  MacroblockState st;
  std::memset(&st, 0, sizeof(st));
  int32_t address = SliceStart(c);
  if (address < 0) return kSliceEnd;  // a damaged slice header: on to the next slice
  if (address >= c->mbCount) return kPictureDone;
  SetPosition(c, &st, address);
  bool first = true;
  for (;;) {
    if (ShowBits(c, 24) == 0x000001) return kSliceEnd;
    if (!first) {
      const int32_t inc = AddressIncrement(c, address, &st);
      if (inc == kSliceEnd) return kSliceEnd;
      if (inc < 0) return inc;
      address += inc;
      if (address >= c->mbCount) return media::kErrStream;
    }
    first = false;
    if (DecodeMacroblock(c, &st) == kSliceEnd) return kSliceEnd;
    if (address == c->mbCount - 1) return kPictureDone;
  }
}

}  // namespace

int32_t DecodePicture(Context* c) {
  const bool field = FieldPicture(c);
  // Interlaced sequences code whole macroblock rows in each field; the
  // buffers are tall enough for them.
  c->mbCount = field ? c->mbWidth * (c->bufferHeight / 32) : c->mbWidth * (c->bufferHeight / 16);
  c->current = c->pictureCodingType == 3 ? c->bPicture : c->backward;
  c->weightQ[0] = c->weightQ[1] = -1;
  for (;;) {
    const int32_t r = DecodeSlice(c);
    if (r == kPictureDone || r == media::kErrStream) return r;
  }
}

}  // namespace mpeg2
