// The arithmetic decoding engine and context initialisation (ITU-T H.265
// clause 9.3), with the initialisation values of its tables 9-5 to 9-37.
#include "hevc/hevc_cabac.h"

#include <cstring>

namespace {

// Initialisation values per context, for initType 0, 1 and 2; 154 (the
// neutral state) where an element has no value for a type.
struct InitRun {
  int32_t offset, count;
  uint8_t v[3][42];
};

const InitRun kInit[] = {
    {kCtxSaoMerge, 1, {{153}, {153}, {153}}},
    {kCtxSaoType, 1, {{200}, {185}, {160}}},
    {kCtxSplitCu, 3, {{139, 141, 157}, {107, 139, 126}, {107, 139, 126}}},
    {kCtxTransquantBypass, 1, {{154}, {154}, {154}}},
    {kCtxSkip, 3, {{154, 154, 154}, {197, 185, 201}, {197, 185, 201}}},
    {kCtxPredMode, 1, {{154}, {149}, {134}}},
    {kCtxPartMode, 4, {{184, 154, 154, 154}, {154, 139, 154, 154}, {154, 139, 154, 154}}},
    {kCtxPrevIntraLuma, 1, {{184}, {154}, {183}}},
    {kCtxIntraChroma, 1, {{63}, {152}, {152}}},
    {kCtxRqtRootCbf, 1, {{154}, {79}, {79}}},
    {kCtxMergeFlag, 1, {{154}, {110}, {154}}},
    {kCtxMergeIdx, 1, {{154}, {122}, {137}}},
    {kCtxInterPredIdc, 5, {{154, 154, 154, 154, 154}, {95, 79, 63, 31, 31}, {95, 79, 63, 31, 31}}},
    {kCtxRefIdx, 2, {{154, 154}, {153, 153}, {153, 153}}},
    {kCtxMvpFlag, 1, {{154}, {168}, {168}}},
    {kCtxSplitTransform, 3, {{153, 138, 138}, {124, 138, 94}, {224, 167, 122}}},
    {kCtxCbfLuma, 2, {{111, 141}, {153, 111}, {153, 111}}},
    {kCtxCbfChroma, 4, {{94, 138, 182, 154}, {149, 107, 167, 154}, {149, 92, 167, 154}}},
    {kCtxMvdGreater0, 1, {{154}, {140}, {169}}},
    {kCtxMvdGreater1, 1, {{154}, {198}, {198}}},
    {kCtxCuQpDelta, 2, {{154, 154}, {154, 154}, {154, 154}}},
    {kCtxTransformSkip, 2, {{139, 139}, {139, 139}, {139, 139}}},
    {kCtxLastX, 18,
     {{110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63},
      {125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108},
      {125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79, 108, 123, 93}}},
    {kCtxLastY, 18,
     {{110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79, 108, 123, 63},
      {125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94, 108, 123, 108},
      {125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79, 108, 123, 93}}},
    {kCtxCodedSubBlock, 4, {{91, 171, 134, 141}, {121, 140, 61, 154}, {121, 140, 61, 154}}},
    {kCtxSig, 42,
     {{111, 111, 125, 110, 110, 94,  124, 108, 124, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125,
       107, 125, 141, 179, 153, 125, 140, 139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111},
      {155, 154, 139, 153, 139, 123, 123, 63,  153, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
       166, 183, 140, 136, 153, 154, 170, 153, 123, 123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140},
      {170, 154, 139, 153, 139, 123, 123, 63,  124, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
       166, 183, 140, 136, 153, 154, 170, 153, 138, 138, 122, 121, 122, 121, 167, 151, 183, 140, 151, 183, 140}}},
    {kCtxGreater1, 24,
     {{140, 92, 137, 138, 140, 152, 138, 139, 153, 74, 149, 92, 139, 107, 122, 152, 140, 179, 166, 182, 140, 227, 122, 197},
      {154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 137, 169, 194, 166, 167, 154, 167, 137, 182},
      {154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 122, 169, 208, 166, 167, 154, 152, 167, 182}}},
    {kCtxGreater2, 6, {{138, 153, 136, 167, 152, 152}, {107, 167, 91, 122, 107, 167}, {107, 167, 91, 107, 107, 167}}},
};

}  // namespace

void HevcCabac_InitContexts(HevcCabac* c, int32_t sliceType, int32_t cabacInit, int32_t sliceQp) {
  int initType = 0;
  if (sliceType == 1) initType = cabacInit ? 2 : 1;
  if (sliceType == 0) initType = cabacInit ? 1 : 2;
  const int qp = sliceQp < 0 ? 0 : (sliceQp > 51 ? 51 : sliceQp);
  memset(c->state, 0, sizeof(c->state));
  for (const InitRun& run : kInit) {
    for (int i = 0; i < run.count; ++i) {
      const int v = run.v[initType][i];
      const int m = (v >> 4) * 5 - 45;
      const int n = ((v & 15) << 3) - 16;
      int pre = ((m * qp) >> 4) + n;
      pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
      const int mps = pre <= 63 ? 0 : 1;
      const int s = mps ? pre - 64 : 63 - pre;
      c->state[run.offset + i] = static_cast<uint8_t>((s << 1) | mps);
    }
  }
}

void HevcCabac_InitDecoder(HevcCabac* cabac, const uint8_t* data, int64_t bytes) {
  HevcCabacEngine* c = &cabac->e;
  c->data = data;
  c->bytes = data && bytes > 0 ? bytes : 0;
  // Three bytes: the 9 bits of the offset, 15 look-ahead bits and the marker.
  int32_t v = 0;
  for (int64_t i = 0; i < 3; ++i) v = (v << 8) | (i < c->bytes ? data[i] : 0);
  // A conforming stream starts with an offset below the range (510); every
  // decision keeps it below, so low never outgrows 1 << 26. A damaged start
  // is held just below the range, else the offset would grow with every
  // shift until it overflowed.
  if ((v >> 15) >= 510) v = (509 << 15) | (v & 0x7FFF);
  c->low = (v << 2) | 2;
  c->next = 3;
  c->range = 510;
}

int32_t HevcCabac_Terminate(HevcCabac* cabac) {
  HevcCabacEngine* c = &cabac->e;
  c->range -= 2;
  if (c->low >= (c->range << 17)) return 1;
  if (c->range < 256) {
    c->range <<= 1;
    c->low <<= 1;
  }
  HevcCabac_Refill(c);
  return 0;
}

int64_t HevcCabac_BytePosAfterTerminate(const HevcCabac* c) {
  // The decoder has read up to and including the last bit of the flushed
  // arithmetic code; what follows starts at the next byte boundary.
  return (HevcCabac_BitsRead(c) + 7) >> 3;
}
