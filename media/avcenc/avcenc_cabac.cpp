// The binary arithmetic coder of the CABAC mode: context initialisation, the
// decision, bypass and terminating bins, and the flush at the slice end. The
// bytes equal those of the standard's bit-serial encoding process; this coder
// gathers the bits in its low register and outputs whole bytes, holding back
// 0xFF bytes until a carry can no longer reach them.
#include "avc/avc_cabac.h"
#include "common/cabac_tables.h"
#include "avcenc/avcenc_internal.h"

namespace media {

static_assert(kAvcEncCabacContexts == kAvcCabacContexts, "the encoder and the decoder know the same contexts");

namespace {

inline void StoreByte(AvcEncCabac* e, uint8_t b) {
  *e->ptr++ = b;
}

// One byte of the code: `out` holds it in bits 0..7 and a carry into the
// bytes already written in bit 8.
void PutByte(AvcEncCabac* e, uint32_t out) {
  const uint32_t carry = out >> 8;
  const uint8_t byte = static_cast<uint8_t>(out);
  // Every byte still to be written must fit, with one byte to spare.
  if (e->ptr + e->outstanding + 1 >= e->end) {
    e->overflow = 1;
    return;
  }
  if (carry) {
    // The first byte of a slice never sees a carry (the code stays inside the
    // interval it started with), so there is a byte before the write pointer.
    if (e->ptr > e->start) ++e->ptr[-1];
    for (; e->outstanding > 0; --e->outstanding) StoreByte(e, 0x00);
  }
  if (byte == 0xFF) {
    ++e->outstanding;
    return;
  }
  for (; e->outstanding > 0; --e->outstanding) StoreByte(e, 0xFF);
  StoreByte(e, byte);
}

inline void PutReadyByte(AvcEncCabac* e) {
  const int q = e->queue;
  const uint32_t out = e->low >> (q + 2);
  e->low &= (4u << q) - 1;
  e->queue = q - 8;
  PutByte(e, out);
}

inline void Renormalise(AvcEncCabac* e) {
  if (e->range >= 256) return;
  // range is 2..255 here: the doublings that bring it to 256..510.
  const int shift = __builtin_clz(static_cast<uint32_t>(e->range)) - 23;
  e->range <<= shift;
  e->low <<= shift;
  e->queue += shift;
  if (e->queue >= 8) PutReadyByte(e);
}

}  // namespace

void AvcEncCabac_InitContexts(AvcEncCabac* e, int intraSlice, int qp, int cabacInitIdc) {
  AvcCabac_InitStates(e->states, intraSlice ? 2 : 0, cabacInitIdc, qp);
}

void AvcEncCabac_Start(AvcEncCabac* e, uint8_t* at, uint8_t* end) {
  e->low = 0;
  e->range = 510;
  e->queue = -1;
  e->outstanding = 0;
  e->start = at;
  e->ptr = at;
  e->end = end;
  e->overflow = 0;
  e->bins = 0;
}

void AvcEncCabac_EncodeDecision(AvcEncCabac* e, int ctxIdx, int bin) {
  const uint32_t s = e->states[ctxIdx];
  const uint32_t pState = s >> 1, mps = s & 1;
  const int32_t lps = kCabacRangeLps[pState][(e->range >> 6) & 3];
  e->range -= lps;
  if (static_cast<uint32_t>(bin) != mps) {
    e->low += static_cast<uint32_t>(e->range);
    e->range = lps;
    // An LPS in state 0 flips the more probable value.
    e->states[ctxIdx] = static_cast<uint8_t>((kCabacTransIdxLps[pState] << 1) | (pState == 0 ? mps ^ 1 : mps));
  } else if (pState < 62) {
    e->states[ctxIdx] = static_cast<uint8_t>(s + 2);
  }
  ++e->bins;
  Renormalise(e);
}

void AvcEncCabac_EncodeBypass(AvcEncCabac* e, int bin) {
  e->low <<= 1;
  if (bin) e->low += static_cast<uint32_t>(e->range);
  ++e->bins;
  if (++e->queue >= 8) PutReadyByte(e);
}

void AvcEncCabac_EncodeTerminate(AvcEncCabac* e, int bin) {
  e->range -= 2;
  ++e->bins;
  if (!bin) {
    Renormalise(e);
    return;
  }
  // The code ends inside the last two values of the range: range 2,
  // renormalised by seven doublings.
  e->low += static_cast<uint32_t>(e->range);
  e->low <<= 7;
  e->range = 256;
  e->queue += 7;
  if (e->queue >= 8) PutReadyByte(e);
}

void AvcEncCabac_Flush(AvcEncCabac* e) {
  // Bits 9 and 8 of the register are the code's last bits; bit 7 set is the
  // stop bit, and the zero bits below it align the slice data to a byte.
  e->low = (e->low | 0x80u) << 10;
  e->queue += 10;
  while (e->queue >= 8) PutReadyByte(e);
  e->queue = 0;
  if (e->ptr + e->outstanding + 1 < e->end) {
    for (; e->outstanding > 0; --e->outstanding) StoreByte(e, 0xFF);
  } else if (e->outstanding > 0) {
    e->overflow = 1;
  }
}

void AvcEncCabac_EncodeExpGolombBypass(AvcEncCabac* e, int k, uint32_t value) {
  while (value >= (1u << k)) {
    AvcEncCabac_EncodeBypass(e, 1);
    value -= 1u << k;
    ++k;
  }
  AvcEncCabac_EncodeBypass(e, 0);
  while (k--) AvcEncCabac_EncodeBypass(e, (value >> k) & 1);
}

}  // namespace media
