// The access unit loop of the H.265 decoder: NAL units, parameter sets, slice
// segment headers, picture order count, reference picture sets and lists, the
// picture store and the pictures leaving in output order.
#include <cstring>

#include "hevc/hevc_decoder.h"
#include "hevc/hevc_filter.h"
#include "media_start_code.h"

namespace {

#define U(n, name) HevcBits_U(r, (n), (name))
#define UE(name) HevcBits_Ue(r, (name))
#define SE(name) HevcBits_Se(r, (name))
#define FAIL_IF(cond, code) \
  do {                      \
    if (cond) return (code); \
  } while (0)

constexpr int32_t kNoRandomAccess = 0x7FFFFFFF;
constexpr int32_t kRandomAccessDone = static_cast<int32_t>(0x80000000u);

enum AuResult { kAuPicture, kAuNoPicture, kAuFailed };

int CeilLog2(int v) {
  int n = 0;
  while ((1 << n) < v) ++n;
  return n;
}

bool IsIrap(int type) { return type >= 16 && type <= 23; }
bool IsIdr(int type) { return type == 19 || type == 20; }
bool IsBla(int type) { return type >= 16 && type <= 18; }
bool IsRasl(int type) { return type == 8 || type == 9; }

HevcSpsLimits LimitsOf(const HevcContext* c) {
  HevcSpsLimits l;
  l.maxWidth = c->w8;
  l.maxHeight = c->h8;
  l.minCtbLog2 = c->ctbLog2;
  // Pictures besides the ones the frame workers decode: references, pictures
  // waiting for output and the current one.
  l.maxDpb = c->refPicCount + 1;
  return l;
}

// The kernel tables of the sequence's bit depth and the processor, in the
// order intra prediction, transform and filter, edge emulation.
void FillKernelTables(HevcContext* c) {
  const int32_t bitDepth = c->sps->bitDepth;
  const uint32_t features = static_cast<uint32_t>(c->features);
  HevcDsp_InitIntraPredTable(&c->intraPred, bitDepth, features);
  HevcDsp_InitTransformFilterTable(&c->transformFilter, bitDepth, features);
  HevcDsp_InitEdgeEmulationTable(&c->edgeEmulation, bitDepth);
}

void Activate(HevcContext* c, const HevcSps* sps) {
  c->sps = sps;
  FillKernelTables(c);
}

// ---------------------------------------------------------------------------
// Picture order count and the picture store

int32_t ComputePoc(HevcContext* c, int32_t lsb) {
  const int32_t maxLsb = 1 << c->sps->log2MaxPocLsb;
  const int32_t prevLsb = c->prevPocTid0 & (maxLsb - 1);
  const int32_t prevMsb = c->prevPocTid0 - prevLsb;
  int32_t msb;
  if (IsIrap(c->nalType) && c->noRaslOutput) {
    msb = 0;
  } else if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
    msb = prevMsb + maxLsb;
  } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
    msb = prevMsb - maxLsb;
  } else {
    msb = prevMsb;
  }
  return msb + lsb;
}

bool InUse(const HevcPicture* p, int32_t cvs) {
  return (p->flags.load() & (kHevcPicShortTerm | kHevcPicLongTerm)) && p->cvs == cvs;
}

int32_t NewPicture(HevcContext* c) {
  HevcDecoder* d = c->decoder;
  for (int32_t i = 0; i < d->made.load(); ++i) {
    const HevcPicture* p = d->pictures[i];
    if ((p->flags.load() & (kHevcPicShortTerm | kHevcPicLongTerm | kHevcPicDecoding)) && p->cvs == c->cvs &&
        p->poc == c->poc && c->layerId == 0)
      return kHevcInvalid;
  }
  HevcPicture* pic = nullptr;
  for (int32_t i = 0; i < d->pictureCount && !pic; ++i) {
    HevcPicture* p = HevcMem_Picture(d, i);
    int32_t expected = 0;
    if (p && p->flags.compare_exchange_strong(expected, kHevcPicDecoding | kHevcPicShortTerm)) pic = p;
  }
  if (!pic) return kHevcNoTable;
  pic->group = c->group->index;
  pic->progress.store(d->abort.load() ? 0x7FFFFFFF : -1);
  pic->ctbCount = c->sps->picSizeCtbs;
  pic->poc = c->poc;
  pic->collocated = nullptr;
  pic->cvs = c->cvs;
  pic->outputLatency = 0;
  pic->tag = c->auTag;
  for (int i = 0; i < 4; ++i) pic->conf[i] = c->sps->conf[i];
  pic->width = c->sps->width;
  pic->height = c->sps->height;
  pic->bitDepth = c->sps->bitDepth;
  for (int32_t i = 0; i < c->sps->picSizeCtbs; ++i) pic->ctbRefLists[i] = &pic->sliceLists[0];
  pic->refLists = &pic->sliceLists[0];
  memset(pic->sliceLists, 0, sizeof(HevcRefLists) * kHevcMaxSlices);
  c->current = pic;
  return kHevcOk;
}

HevcPicture* FindRef(HevcContext* c, int32_t poc, bool masked, bool longTerm) {
  HevcDecoder* d = c->decoder;
  const int32_t mask = (1 << c->sps->log2MaxPocLsb) - 1;
  for (int32_t i = 0; i < d->made.load(); ++i) {
    HevcPicture* p = d->pictures[i];
    if (!InUse(p, c->cvs) || p == c->current) continue;
    if (!longTerm && (p->flags.load() & kHevcPicLongTerm)) continue;
    if (masked ? (p->poc & mask) == (poc & mask) : p->poc == poc) return p;
  }
  return nullptr;
}

int32_t BuildRps(HevcContext* c, bool pOrB) {
  for (int i = 0; i < kRpsLists; ++i) c->rpsCount[i] = 0;
  if (!c->current) return kHevcInvalid;
  if (IsIdr(c->nalType)) return kHevcOk;
  const HevcSliceHeader& sh = c->sh;
  const bool tolerant = IsIrap(c->nalType) && c->noRaslOutput;
  const HevcStRps* rps = sh.rps;
  auto add = [&](int list, HevcPicture* p, int32_t poc) {
    if (c->rpsCount[list] >= 16) return false;
    c->rps[list][c->rpsCount[list]] = p;
    c->rpsPoc[list][c->rpsCount[list]] = poc;
    ++c->rpsCount[list];
    return true;
  };
  for (int i = 0; rps && i < rps->numDelta; ++i) {
    const int32_t poc = c->poc + rps->deltaPoc[i];
    const int list = rps->used[i] ? (i < rps->numNegative ? kStCurrBefore : kStCurrAfter) : kStFoll;
    HevcPicture* p = FindRef(c, poc, false, false);
    if (!p) {
      if (list != kStFoll && pOrB && !tolerant) return kHevcNoTable;
      continue;
    }
    if (!add(list, p, poc)) return kHevcInvalid;
  }
  for (int i = 0; i < sh.numLongTerm; ++i) {
    const int list = sh.ltUsed[i] ? kLtCurr : kLtFoll;
    HevcPicture* p = FindRef(c, sh.ltPoc[i], !sh.ltMsbPresent[i], true);
    if (!p) {
      if (list == kLtCurr && pOrB && !tolerant) return kHevcNoTable;
      continue;
    }
    if (!add(list, p, p->poc)) return kHevcInvalid;
  }
  // The marking the lists imply.
  for (int list = 0; list < kRpsLists; ++list) {
    const bool lt = list >= kLtCurr;
    for (int i = 0; i < c->rpsCount[list]; ++i) {
      HevcPicture* p = c->rps[list][i];
      if (lt) {
        p->flags.fetch_or(kHevcPicLongTerm);
        p->flags.fetch_and(~kHevcPicShortTerm);
      }
    }
  }
  return kHevcOk;
}

// After a decoded picture: pictures outside its reference picture set lose
// their reference marking (and are free when nothing else holds them).
void MarkUnused(HevcContext* c) {
  HevcDecoder* d = c->decoder;
  for (int32_t i = 0; i < d->made.load(); ++i) {
    HevcPicture* p = d->pictures[i];
    const int32_t f = p->flags.load();
    if (p == c->current || (f & kHevcPicDecoding) || !(f & (kHevcPicShortTerm | kHevcPicLongTerm))) continue;
    bool keep = false;
    for (int list = 0; list < kRpsLists && !keep; ++list) {
      for (int k = 0; k < c->rpsCount[list]; ++k) keep |= c->rps[list][k] == p;
    }
    if (!keep) p->flags.fetch_and(~(kHevcPicShortTerm | kHevcPicLongTerm | kHevcPicBroken));
  }
}

int32_t BuildRefLists(HevcContext* c) {
  HevcSliceHeader& sh = c->sh;
  FAIL_IF(c->sliceIdx >= kHevcMaxSlices, kHevcInvalid);
  HevcPicture* pic = c->current;
  HevcRefLists* rl = &pic->sliceLists[c->sliceIdx];
  const HevcTileTables& t = c->pps->tables;
  for (int32_t ts = t.rsToTs[sh.sliceAddrRs]; ts < c->sps->picSizeCtbs; ++ts) pic->ctbRefLists[t.tsToRs[ts]] = rl;
  pic->refLists = rl;
  const int total = c->rpsCount[kStCurrBefore] + c->rpsCount[kStCurrAfter] + c->rpsCount[kLtCurr];
  FAIL_IF(total == 0, kHevcInvalid);
  const int lists = sh.sliceType == 0 ? 2 : 1;
  for (int l = 0; l < 2; ++l) rl->count[l] = 0;
  for (int l = 0; l < lists; ++l) {
    HevcPicture* temp[16];
    int32_t tempPoc[16];
    uint8_t tempLt[16];
    const int numTemp = sh.numRefIdx[l] > total ? sh.numRefIdx[l] : total;
    const int n = numTemp > 16 ? 16 : numTemp;
    int k = 0;
    const int order[3] = {l == 0 ? kStCurrBefore : kStCurrAfter, l == 0 ? kStCurrAfter : kStCurrBefore, kLtCurr};
    while (k < n) {
      for (int o = 0; o < 3 && k < n; ++o) {
        for (int i = 0; i < c->rpsCount[order[o]] && k < n; ++i, ++k) {
          temp[k] = c->rps[order[o]][i];
          tempPoc[k] = c->rpsPoc[order[o]][i];
          tempLt[k] = order[o] == kLtCurr;
        }
      }
    }
    for (int i = 0; i < sh.numRefIdx[l]; ++i) {
      int idx = i;
      if (sh.listModFlag[l]) {
        idx = sh.listEntry[l][i];
        FAIL_IF(idx >= n, kHevcInvalid);
      }
      rl->pic[l][i] = temp[idx];
      rl->poc[l][i] = tempPoc[idx];
      rl->longTerm[l][i] = tempLt[idx];
    }
    rl->count[l] = sh.numRefIdx[l];
  }
  if (sh.temporalMvp) {
    const int l = sh.collocatedList;
    if (sh.collocatedRefIdx < rl->count[l]) pic->collocated = rl->pic[l][sh.collocatedRefIdx];
  }
  return kHevcOk;
}

// ---------------------------------------------------------------------------
// Output

void CopyOut(const HevcDecoder* d, const HevcPicture* pic, HEVCDEC_IO* io) {
  const int32_t b = d->highBitDepth ? 2 : 1;
  const int32_t w = d->width, h = d->height;
  io->out_row_bytes = w * b;
  io->out_rows = h;
  io->out_poc = pic->poc;
  io->out_tag = pic->tag;
  io->out_slice_type = pic->sliceType;
  io->out_bit_depth = pic->bitDepth;
  if (io->view) {
    // The picture is not reused or changed until the callback returns.
    for (int i = 0; i < 3; ++i) {
      io->out_plane[i] = pic->planes.plane[i];
      io->out_stride[i] = pic->planes.stride[i];
    }
    return;
  }
  const int32_t cw = w / 2, ch = h / 2;
  io->out_plane[0] = io->y;
  io->out_stride[0] = w * b;
  io->out_plane[1] = io->cb;
  io->out_stride[1] = cw * b * (io->chroma_interleaved ? 2 : 1);
  io->out_plane[2] = io->chroma_interleaved ? nullptr : io->cr;
  io->out_stride[2] = io->chroma_interleaved ? 0 : cw * b;
  for (int32_t y = 0; y < h; ++y) {
    memcpy(io->y + static_cast<size_t>(y) * w * b, pic->planes.plane[0] + static_cast<size_t>(y) * pic->planes.stride[0],
           static_cast<size_t>(w) * b);
  }
  for (int32_t y = 0; y < ch; ++y) {
    const uint8_t* cbRow = pic->planes.plane[1] + static_cast<size_t>(y) * pic->planes.stride[1];
    const uint8_t* crRow = pic->planes.plane[2] + static_cast<size_t>(y) * pic->planes.stride[2];
    if (!io->chroma_interleaved) {
      memcpy(io->cb + static_cast<size_t>(y) * cw * b, cbRow, static_cast<size_t>(cw) * b);
      memcpy(io->cr + static_cast<size_t>(y) * cw * b, crRow, static_cast<size_t>(cw) * b);
    } else {
      uint8_t* out = io->cb + static_cast<size_t>(y) * cw * 2 * b;
      for (int32_t x = 0; x < cw; ++x) {
        memcpy(out + (2 * x) * b, cbRow + x * b, b);
        memcpy(out + (2 * x + 1) * b, crRow + x * b, b);
      }
    }
  }
}

// Lets the held picture with the smallest picture order count leave. Returns
// false when none is held.
bool Bump(HevcDecoder* d, HEVCDEC_IO* io, int32_t contextIndex) {
  HevcPicture* best = nullptr;
  for (int32_t i = 0; i < d->made.load(); ++i) {
    HevcPicture* p = d->pictures[i];
    if (!(p->flags.load() & kHevcPicWaitingOutput)) continue;
    if (!best || p->poc < best->poc) best = p;
  }
  if (!best) return false;
  if (!d->abort.load() && d->callback) {
    CopyOut(d, best, io);
    d->callback(HevcDec_ExportedCode(HevcCall::kOutput, media::kOk), io, d, contextIndex, d->user);
  }
  best->flags.fetch_and(~kHevcPicWaitingOutput);
  return true;
}

int32_t HeldCount(const HevcDecoder* d) {
  int32_t n = 0;
  for (int32_t i = 0; i < d->made.load(); ++i) n += (d->pictures[i]->flags.load() & kHevcPicWaitingOutput) != 0;
  return n;
}

int32_t StoredCount(const HevcDecoder* d) {
  int32_t n = 0;
  for (int32_t i = 0; i < d->made.load(); ++i) {
    const int32_t f = d->pictures[i]->flags.load();
    n += (f & (kHevcPicShortTerm | kHevcPicLongTerm | kHevcPicWaitingOutput)) && !(f & kHevcPicDecoding);
  }
  return n;
}

// The pictures that leave with a decoded picture (the bumping process):
// first every held picture when the picture starts a new sequence without
// leading pictures to output, then by the reorder, latency and fullness
// limits of its sequence parameter set. Returns how many left.
int32_t OutputStep(HevcContext* c, HEVCDEC_IO* io, HevcPicture* pic, bool output) {
  HevcDecoder* d = c->decoder;
  int32_t left = 0;
  if (IsIrap(c->picType) && c->noRaslOutput) {
    while (Bump(d, io, 0)) ++left;
  }
  const HevcSps* s = c->sps;
  const int top = s->maxSubLayers - 1;
  const int32_t reorder = s->maxNumReorder[top];
  const int32_t latencyLimit = s->maxLatencyIncrease[top] >= 0 ? reorder + s->maxLatencyIncrease[top] : -1;
  auto late = [&] {
    if (latencyLimit < 0) return false;
    for (int32_t i = 0; i < d->made.load(); ++i) {
      const HevcPicture* p = d->pictures[i];
      if ((p->flags.load() & kHevcPicWaitingOutput) && p->outputLatency >= latencyLimit) return true;
    }
    return false;
  };
  // Before the picture is stored: the limits, and the fullness of the store
  // (the current picture not counted).
  for (;;) {
    const int32_t held = HeldCount(d);
    if (held == 0) break;
    const int32_t stored = StoredCount(d) - 1;
    if (held > reorder || late() || stored >= s->maxDecPicBuffering[top]) {
      Bump(d, io, 0);
      ++left;
      continue;
    }
    break;
  }
  if (output) {
    for (int32_t i = 0; i < d->made.load(); ++i) {
      HevcPicture* p = d->pictures[i];
      if (p->flags.load() & kHevcPicWaitingOutput) ++p->outputLatency;
    }
    pic->outputLatency = 0;
    pic->flags.fetch_or(kHevcPicWaitingOutput);
  }
  // After it: the reorder and latency limits.
  while (HeldCount(d) > 0 && (HeldCount(d) > reorder || late())) {
    Bump(d, io, 0);
    ++left;
  }
  return left;
}

// ---------------------------------------------------------------------------
// Slice segment header

int32_t ParsePredWeights(HevcBitReader* r, HevcSliceHeader* sh) {
  const uint32_t denom = UE("luma_log2_weight_denom");
  FAIL_IF(denom > 7, kHevcInvalid);
  sh->lumaLog2WeightDenom = static_cast<int32_t>(denom);
  const int32_t cd = static_cast<int32_t>(denom) + SE("delta_chroma_log2_weight_denom");
  FAIL_IF(cd < 0 || cd > 7, kHevcInvalid);
  sh->chromaLog2WeightDenom = cd;
  const int lists = sh->sliceType == 0 ? 2 : 1;
  for (int l = 0; l < lists; ++l) {
    uint8_t lumaFlag[16], chromaFlag[16];
    const int n = sh->numRefIdx[l];
    for (int i = 0; i < n; ++i) lumaFlag[i] = static_cast<uint8_t>(U(1, l ? "luma_weight_l1_flag" : "luma_weight_l0_flag"));
    for (int i = 0; i < n; ++i) chromaFlag[i] = static_cast<uint8_t>(U(1, l ? "chroma_weight_l1_flag" : "chroma_weight_l0_flag"));
    for (int i = 0; i < n; ++i) {
      sh->lumaWeight[l][i] = static_cast<int16_t>(1 << denom);
      sh->lumaOffset[l][i] = 0;
      if (lumaFlag[i]) {
        const int32_t dw = SE(l ? "delta_luma_weight_l1" : "delta_luma_weight_l0");
        const int32_t off = SE(l ? "luma_offset_l1" : "luma_offset_l0");
        FAIL_IF(dw < -128 || dw > 127 || off < -128 || off > 127, kHevcInvalid);
        sh->lumaWeight[l][i] = static_cast<int16_t>((1 << denom) + dw);
        sh->lumaOffset[l][i] = static_cast<int16_t>(off);
      }
      for (int j = 0; j < 2; ++j) {
        sh->chromaWeight[l][i][j] = static_cast<int16_t>(1 << cd);
        sh->chromaOffset[l][i][j] = 0;
      }
      if (chromaFlag[i]) {
        for (int j = 0; j < 2; ++j) {
          const int32_t dw = SE(l ? "delta_chroma_weight_l1" : "delta_chroma_weight_l0");
          const int32_t doff = SE(l ? "delta_chroma_offset_l1" : "delta_chroma_offset_l0");
          FAIL_IF(dw < -128 || dw > 127 || doff < -512 || doff > 511, kHevcInvalid);
          const int32_t w = (1 << cd) + dw;
          int32_t o = 128 + doff - ((128 * w) >> cd);
          o = o < -128 ? -128 : (o > 127 ? 127 : o);
          sh->chromaWeight[l][i][j] = static_cast<int16_t>(w);
          sh->chromaOffset[l][i][j] = static_cast<int16_t>(o);
        }
      }
    }
    FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  }
  return kHevcOk;
}

int32_t NumPicTotalCurr(const HevcSliceHeader& sh) {
  int32_t n = 0;
  for (int i = 0; sh.rps && i < sh.rps->numDelta; ++i) n += sh.rps->used[i];
  for (int i = 0; i < sh.numLongTerm; ++i) n += sh.ltUsed[i];
  return n;
}

int32_t ParseSliceHeader(HevcContext* c, HevcBitReader* r) {
  HevcSliceHeader& sh = c->sh;
  const int type = c->nalType;
  sh.firstSliceInPic = U(1, "first_slice_segment_in_pic_flag");
  if (sh.firstSliceInPic && IsIrap(type) && (IsIdr(type) || IsBla(type))) {
    c->cvs = (c->cvs + 1) & 0xFF;
    c->raPoc = kNoRandomAccess;
  }
  if (IsIrap(type)) sh.noOutputOfPriorPics = U(1, "no_output_of_prior_pics_flag");
  const uint32_t ppsId = UE("slice_pic_parameter_set_id");
  FAIL_IF(HevcBits_Failed(r) || ppsId >= kHevcPpsSlots, kHevcInvalid);
  const HevcPps* pps = HevcPps_FindById(&c->sets, static_cast<int>(ppsId));
  FAIL_IF(!pps, kHevcInvalid);
  if (sh.firstSliceInPic) {
    c->pps = pps;
  } else {
    FAIL_IF(pps != c->pps || !c->sps, kHevcInvalid);
  }
  const HevcSps* sps = HevcSps_FindById(&c->sets, pps->spsId);
  FAIL_IF(!sps, kHevcInvalid);
  if (sh.firstSliceInPic && sps != c->sps) {
    Activate(c, sps);
    c->cvs = (c->cvs + 1) & 0xFF;
    c->raPoc = kNoRandomAccess;
  }
  FAIL_IF(sps != c->sps, kHevcInvalid);
  sh.ppsId = static_cast<int32_t>(ppsId);
  sh.dependent = 0;
  if (sh.firstSliceInPic) {
    sh.segmentAddress = 0;
    sh.sliceAddrRs = 0;
    c->sliceIdx = 0;
    c->headerParsed = 0;
  } else {
    if (pps->dependentSlices) sh.dependent = U(1, "dependent_slice_segment_flag");
    const uint32_t addr = U(CeilLog2(sps->picSizeCtbs), "slice_segment_address");
    FAIL_IF(HevcBits_Failed(r) || addr >= static_cast<uint32_t>(sps->picSizeCtbs), kHevcInvalid);
    sh.segmentAddress = static_cast<int32_t>(addr);
    if (!sh.dependent) {
      sh.sliceAddrRs = sh.segmentAddress;
      ++c->sliceIdx;
    }
  }
  if (sh.dependent) {
    FAIL_IF(!c->headerParsed, kHevcInvalid);
  } else {
    for (int i = 0; i < pps->numExtraSliceHeaderBits; ++i) U(1, "slice_reserved_flag");
    const uint32_t sliceType = UE("slice_type");
    FAIL_IF(HevcBits_Failed(r) || sliceType > 2, kHevcInvalid);
    FAIL_IF(IsIrap(type) && sliceType != 2, kHevcInvalid);
    sh.sliceType = static_cast<int32_t>(sliceType);
    sh.picOutput = 1;
    if (pps->outputFlagPresent) sh.picOutput = U(1, "pic_output_flag");
    sh.rps = nullptr;
    sh.numLongTerm = 0;
    sh.temporalMvp = 0;
    if (IsIdr(type)) {
      sh.pocLsb = 0;
      c->poc = 0;
    } else {
      sh.pocLsb = static_cast<int32_t>(U(sps->log2MaxPocLsb, "slice_pic_order_cnt_lsb"));
      if (sh.firstSliceInPic) c->poc = ComputePoc(c, sh.pocLsb);
      sh.stRpsSpsFlag = U(1, "short_term_ref_pic_set_sps_flag");
      if (!sh.stRpsSpsFlag) {
        if (HevcStRps_Parse(r, &sh.ownRps, sps, sps->numStRps, true)) return kHevcInvalid;
        sh.rps = &sh.ownRps;
        if (sh.ownRps.numDelta > c->largestSliceRps) c->largestSliceRps = sh.ownRps.numDelta;
        const int largest = sps->largestStRps > c->largestSliceRps ? sps->largestStRps : c->largestSliceRps;
        FAIL_IF(largest + 1 > c->decoder->pictureCount - c->decoder->groupCount, kHevcInvalid);
      } else {
        FAIL_IF(sps->numStRps == 0, kHevcInvalid);
        int idx = 0;
        if (sps->numStRps > 1) idx = static_cast<int>(U(CeilLog2(sps->numStRps), "short_term_ref_pic_set_idx"));
        FAIL_IF(idx >= sps->numStRps, kHevcInvalid);
        sh.stRpsIdx = idx;
        sh.rps = &sps->stRps[idx];
      }
      if (sps->longTermPresent) {
        uint32_t numSps = 0;
        if (sps->numLtSps > 0) numSps = UE("num_long_term_sps");
        FAIL_IF(HevcBits_Failed(r) || numSps > static_cast<uint32_t>(sps->numLtSps), kHevcInvalid);
        const uint32_t numPics = UE("num_long_term_pics");
        FAIL_IF(HevcBits_Failed(r) || numPics > kHevcMaxLongTerm || numSps + numPics > kHevcMaxLongTerm,
                kHevcInvalid);
        const int top = sps->maxSubLayers - 1;
        FAIL_IF(static_cast<int64_t>(sh.rps->numDelta) + numSps + numPics > sps->maxDecPicBuffering[top] - 1,
                kHevcInvalid);
        const int32_t maxLsb = 1 << sps->log2MaxPocLsb;
        int32_t msbCycle = 0;
        for (uint32_t i = 0; i < numSps + numPics; ++i) {
          int32_t lsb;
          if (i < numSps) {
            uint32_t ltIdx = 0;
            if (sps->numLtSps > 1) ltIdx = U(CeilLog2(sps->numLtSps), "lt_idx_sps");
            FAIL_IF(ltIdx >= static_cast<uint32_t>(sps->numLtSps), kHevcInvalid);
            lsb = sps->ltPocLsbSps[ltIdx];
            sh.ltUsed[i] = sps->ltUsedSps[ltIdx];
          } else {
            lsb = static_cast<int32_t>(U(sps->log2MaxPocLsb, "poc_lsb_lt"));
            sh.ltUsed[i] = static_cast<uint8_t>(U(1, "used_by_curr_pic_lt_flag"));
          }
          sh.ltMsbPresent[i] = static_cast<uint8_t>(U(1, "delta_poc_msb_present_flag"));
          int32_t cycle = 0;
          if (sh.ltMsbPresent[i]) {
            const uint32_t v = UE("delta_poc_msb_cycle_lt");
            FAIL_IF(HevcBits_Failed(r) || v > (1u << 24), kHevcInvalid);
            cycle = static_cast<int32_t>(v);
          }
          msbCycle = (i == 0 || i == numSps) ? cycle : cycle + msbCycle;
          int32_t poc = lsb;
          if (sh.ltMsbPresent[i]) {
            poc += c->poc - static_cast<int32_t>(static_cast<int64_t>(msbCycle) * maxLsb) - (c->poc & (maxLsb - 1));
          }
          sh.ltPoc[i] = poc;
        }
        sh.numLongTerm = static_cast<int32_t>(numSps + numPics);
      }
      if (sps->temporalMvp) sh.temporalMvp = U(1, "slice_temporal_mvp_enabled_flag");
    }
    if (c->temporalId == 0 && !(type <= 4 && (type % 2) == 0) && !(type >= 6 && type <= 9)) c->prevPocTid0 = c->poc;
    sh.saoLuma = sh.saoChroma = 0;
    if (sps->sao) {
      sh.saoLuma = U(1, "slice_sao_luma_flag");
      sh.saoChroma = U(1, "slice_sao_chroma_flag");
    }
    sh.numRefIdx[0] = sh.numRefIdx[1] = 0;
    sh.listModFlag[0] = sh.listModFlag[1] = 0;
    sh.mvdL1Zero = sh.cabacInit = 0;
    sh.collocatedList = 0;
    sh.collocatedRefIdx = 0;
    sh.maxNumMergeCand = 5;
    if (sh.sliceType != 2) {
      sh.numRefIdx[0] = pps->numRefIdxDefault[0];
      sh.numRefIdx[1] = sh.sliceType == 0 ? pps->numRefIdxDefault[1] : 0;
      if (U(1, "num_ref_idx_active_override_flag")) {
        sh.numRefIdx[0] = static_cast<int32_t>(UE("num_ref_idx_l0_active_minus1")) + 1;
        if (sh.sliceType == 0) sh.numRefIdx[1] = static_cast<int32_t>(UE("num_ref_idx_l1_active_minus1")) + 1;
      }
      FAIL_IF(HevcBits_Failed(r) || sh.numRefIdx[0] < 1 || sh.numRefIdx[0] > 15 + 1 || sh.numRefIdx[1] > 16 ||
                  (sh.sliceType == 0 && sh.numRefIdx[1] < 1),
              kHevcInvalid);
      const int32_t total = NumPicTotalCurr(sh);
      FAIL_IF(total == 0, kHevcInvalid);
      if (pps->listsModification && total > 1) {
        const int bits = CeilLog2(total);
        for (int l = 0; l < (sh.sliceType == 0 ? 2 : 1); ++l) {
          sh.listModFlag[l] = U(1, l ? "ref_pic_list_modification_flag_l1" : "ref_pic_list_modification_flag_l0");
          if (sh.listModFlag[l]) {
            for (int i = 0; i < sh.numRefIdx[l]; ++i) {
              sh.listEntry[l][i] = static_cast<int32_t>(U(bits, l ? "list_entry_l1" : "list_entry_l0"));
              FAIL_IF(sh.listEntry[l][i] >= total, kHevcInvalid);
            }
          }
        }
      }
      if (sh.sliceType == 0) sh.mvdL1Zero = U(1, "mvd_l1_zero_flag");
      if (pps->cabacInitPresent) sh.cabacInit = U(1, "cabac_init_flag");
      if (sh.temporalMvp) {
        uint32_t fromL0 = 1;
        if (sh.sliceType == 0) fromL0 = U(1, "collocated_from_l0_flag");
        sh.collocatedList = fromL0 ? 0 : 1;
        if (sh.numRefIdx[sh.collocatedList] > 1) {
          const uint32_t idx = UE("collocated_ref_idx");
          FAIL_IF(HevcBits_Failed(r) || idx >= static_cast<uint32_t>(sh.numRefIdx[sh.collocatedList]), kHevcInvalid);
          sh.collocatedRefIdx = static_cast<int32_t>(idx);
        }
      }
      if ((pps->weightedPred && sh.sliceType == 1) || (pps->weightedBipred && sh.sliceType == 0)) {
        if (ParsePredWeights(r, &sh)) return kHevcInvalid;
      }
      const uint32_t five = UE("five_minus_max_num_merge_cand");
      FAIL_IF(HevcBits_Failed(r) || five > 4, kHevcInvalid);
      sh.maxNumMergeCand = 5 - static_cast<int32_t>(five);
    }
    sh.qpDelta = SE("slice_qp_delta");
    sh.cbQpOffset = sh.crQpOffset = 0;
    if (pps->sliceChromaQpOffsetsPresent) {
      sh.cbQpOffset = SE("slice_cb_qp_offset");
      sh.crQpOffset = SE("slice_cr_qp_offset");
      FAIL_IF(sh.cbQpOffset < -12 || sh.cbQpOffset > 12 || sh.crQpOffset < -12 || sh.crQpOffset > 12, kHevcInvalid);
      FAIL_IF(pps->cbQpOffset + sh.cbQpOffset < -12 || pps->cbQpOffset + sh.cbQpOffset > 12, kHevcInvalid);
      FAIL_IF(pps->crQpOffset + sh.crQpOffset < -12 || pps->crQpOffset + sh.crQpOffset > 12, kHevcInvalid);
    }
    uint32_t override = 0;
    if (pps->deblockingOverride) override = U(1, "deblocking_filter_override_flag");
    sh.deblockingDisabled = pps->deblockingDisabled;
    sh.betaOffset = pps->betaOffset;
    sh.tcOffset = pps->tcOffset;
    if (override) {
      sh.deblockingDisabled = U(1, "slice_deblocking_filter_disabled_flag");
      if (!sh.deblockingDisabled) {
        const int32_t beta = SE("slice_beta_offset_div2");
        const int32_t tc = SE("slice_tc_offset_div2");
        FAIL_IF(beta < -6 || beta > 6 || tc < -6 || tc > 6, kHevcInvalid);
        sh.betaOffset = beta * 2;
        sh.tcOffset = tc * 2;
      }
    }
    sh.loopFilterAcrossSlices = pps->loopFilterAcrossSlices;
    if (pps->loopFilterAcrossSlices && (sh.saoLuma || sh.saoChroma || !sh.deblockingDisabled)) {
      sh.loopFilterAcrossSlices = U(1, "slice_loop_filter_across_slices_enabled_flag");
    }
  }
  sh.numEntryPoints = 0;
  if (pps->tiles || pps->entropySync) {
    const uint32_t n = UE("num_entry_point_offsets");
    uint32_t limit = static_cast<uint32_t>(sps->heightCtbs) - 1;
    if (pps->tiles && !pps->entropySync) limit = static_cast<uint32_t>(pps->numTileColumns * pps->numTileRows) - 1;
    if (pps->tiles && pps->entropySync) limit = static_cast<uint32_t>(pps->numTileColumns * sps->heightCtbs) - 1;
    FAIL_IF(HevcBits_Failed(r) || n > limit, kHevcInvalid);
    if (n > 0) {
      const uint32_t len = UE("offset_len_minus1") + 1;
      FAIL_IF(HevcBits_Failed(r) || len == 0 || len > 32, kHevcInvalid);
      if (!c->entryOffsets) {
        sh.numEntryPoints = 0;
        return kHevcNoTable;
      }
      sh.offsetLen = static_cast<int32_t>(len);
      for (uint32_t i = 0; i < n; ++i) {
        c->entryOffsets[i] = static_cast<int32_t>(U(static_cast<int>(len), "entry_point_offset_minus1")) + 1;
      }
      FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
    }
    sh.numEntryPoints = static_cast<int32_t>(n);
  }
  if (pps->sliceHeaderExtension) {
    const uint32_t len = UE("slice_segment_header_extension_length");
    FAIL_IF(HevcBits_Failed(r) || len > 256, kHevcInvalid);
    for (uint32_t i = 0; i < len; ++i) U(8, "slice_segment_header_extension_data_byte");
  }
  // byte_alignment(): a one bit, then zero bits to the byte boundary.
  FAIL_IF(HevcBits_ReadBits(r, 1) != 1, kHevcInvalid);
  HevcBits_AlignToByte(r);
  FAIL_IF(HevcBits_Failed(r), kHevcInvalid);
  sh.dataBitOffset = HevcBits_Pos(r);
  if (!sh.dependent) {
    sh.sliceQpY = 26 + pps->initQpMinus26 + sh.qpDelta;
    FAIL_IF(sh.sliceQpY > 51 || sh.sliceQpY < -sps->qpBdOffset, kHevcInvalid);
  }
  FAIL_IF(sh.dependent && sh.segmentAddress == 0, kHevcInvalid);
  c->headerParsed = 1;
  return kHevcOk;
}

// ---------------------------------------------------------------------------
// The access unit

// The state the next frame worker takes over.
void RecordCarry(HevcContext* c) {
  HevcContext::Carry& k = c->carry;
  // The stored picture sets' tables stay this context's own; hand-over copies
  // their contents (picture sets after a picture's first slice are not taken).
  k.sets = c->sets;
  k.spsId = c->sps ? c->sps->id : -1;
  k.ppsId = c->pps ? c->pps->id : -1;
  k.poc = c->poc;
  k.prevPocTid0 = c->prevPocTid0;
  k.cvs = c->cvs;
  k.raPoc = c->raPoc;
  k.largestSliceRps = c->largestSliceRps;
}

int32_t HandleSlice(HevcContext* c, HevcBitReader* r, int32_t worker) {
  int32_t rc = ParseSliceHeader(c, r);
  if (rc) return rc;
  HevcSliceHeader& sh = c->sh;
  if (c->skipPicture && !sh.firstSliceInPic) return kHevcOk;
  if (!c->auHasPoc) {
    c->auHasPoc = 1;
    c->auPoc = c->poc;
  } else if (c->poc != c->auPoc) {
    return kHevcInvalid;
  }
  // Random access: leading pictures that cannot be decoded are skipped.
  if (c->raPoc == kNoRandomAccess) {
    if (c->nalType == 21 || IsBla(c->nalType)) c->raPoc = c->poc;
    else if (IsIdr(c->nalType)) c->raPoc = kRandomAccessDone;
  }
  if (IsRasl(c->nalType) && c->raPoc != kRandomAccessDone && c->poc <= c->raPoc) {
    c->skipPicture = 1;
    return kHevcOk;
  }
  if (c->nalType == 9 && c->raPoc != kRandomAccessDone && c->poc > c->raPoc) c->raPoc = kRandomAccessDone;
  if (c->raPoc == kNoRandomAccess) {
    // No random-access point yet: nothing before one can be decoded.
    c->skipPicture = 1;
    return kHevcOk;
  }

  if (sh.firstSliceInPic) {
    if (c->current) return kHevcInvalid;  // a second picture in the access unit
    memset(c->horizontalBs, 0, c->bsMapBytes);
    memset(c->verticalBs, 0, c->bsMapBytes);
    memset(c->lumaCbf, 0, c->map4Bytes);
    memset(c->noDeblock, 0, c->map4Bytes);
    for (int32_t i = 0; i < c->sps->picSizeCtbs; ++i) c->ctbSliceAddr[i] = -1;
    HevcFilter_StartPicture(c);
    c->picType = c->nalType;
    c->lastSegment = -1;
    c->ctbsDecoded = 0;
    rc = NewPicture(c);
    if (!rc && c->current) c->current->sliceType = sh.sliceType;
    if (!rc) rc = BuildRps(c, sh.sliceType != 2);
    if (rc) {
      if (c->current) {
        c->current->progress.store(0x7FFFFFFF);
        c->current->flags.store(0);
        c->current = nullptr;
      }
      return rc;
    }
    // The picture is claimed and its references are known: the next access
    // unit may be handed on before this one fills its planes.
    if (c->decoder->framePool) {
      RecordCarry(c);
      HevcFramePool_PictureStarted(c->decoder->framePool, worker);
    }
  }
  if (!c->current) return kHevcInvalid;
  if (c->nalType != c->picType) return kHevcInvalid;
  // Segments follow each other in increasing address order.
  const int32_t ts = c->pps->tables.rsToTs[sh.segmentAddress];
  if (ts <= c->lastSegment) return kHevcInvalid;
  c->lastSegment = ts;
  if (!sh.dependent && sh.sliceType != 2) {
    rc = BuildRefLists(c);
    if (rc) return rc;
  } else if (!sh.dependent && c->sliceIdx >= kHevcMaxSlices) {
    return kHevcInvalid;
  }
  // Wavefront rows that run as slice-pool jobs are filtered as they end.
  HevcSlicePool* pool = c->group ? c->group->slicePool : nullptr;
  if (pool) HevcSlicePool_SetRowsFinished(pool, HevcFilter_RowsFinished, c);
  const int32_t done = HevcSlice_DecodeData(c, r->bits.data, HevcBits_Size(r));
  if (pool) HevcSlicePool_SetRowsFinished(pool, nullptr, nullptr);
  if (done < 0) return done;
  c->ctbsDecoded = done;
  return kHevcOk;
}

AuResult Finish(HevcContext* c) {
  if (!c->current) return kAuNoPicture;
  if (c->ctbsDecoded < c->sps->picSizeCtbs) return kAuFailed;
  return kAuPicture;
}

// Whether a reference of the current picture is broken: a picture predicted
// from a broken one is broken too. With frame workers a reference may still
// be decoding: its outcome is waited for. Asked once the picture's rows are
// filtered and reported, so that the pictures predicted from this one need
// not wait for its references to complete.
bool ReferenceBroken(HevcContext* c) {
  for (int list : {kStCurrBefore, kStCurrAfter, kLtCurr}) {
    for (int i = 0; i < c->rpsCount[list]; ++i) {
      const HevcPicture* ref = c->rps[list][i];
      if (c->decoder->framePool) HevcFramePool_WaitProgress(c->decoder->framePool, ref->group, &ref->progress, 0x7FFFFFFF);
      if (ref->flags.load() & kHevcPicBroken) return true;
    }
  }
  return false;
}

AuResult DecodeUnits(HevcContext* c, HEVCDEC_IO* io, int32_t worker);

// An access unit that set up no picture hands over what it ends with, and
// lets the submitter hand it on now: waiting until this worker's output turn
// has come would hold every later access unit behind the picture before it.
AuResult DecodeNalUnits(HevcContext* c, HEVCDEC_IO* io, int32_t worker) {
  const AuResult r = DecodeUnits(c, io, worker);
  if (c->decoder->framePool && !c->current) {
    RecordCarry(c);
    HevcFramePool_PictureStarted(c->decoder->framePool, worker);
  }
  return r;
}

AuResult DecodeUnits(HevcContext* c, HEVCDEC_IO* io, int32_t worker) {
  c->current = nullptr;
  c->eos = 0;
  c->auHasPoc = 0;
  c->skipPicture = 0;
  c->noRaslOutput = 0;
  c->auTag = *io->tag;
  int32_t offset = 0;
  while (offset < io->length) {
    int32_t start = 0, len = 0;
    if (HevcNal_FindNext(io->data + offset, io->length - offset, &start, &len) < 0) break;
    uint8_t* unit = io->data + offset + start;
    const int32_t unitLength = len - start;
    offset += len;
    const int32_t removed =
        NalBits_RemoveEmulationBytesAt(unit, static_cast<size_t>(unitLength), c->emulationPos, kHevcMaxEmulationBytes);
    if (removed < 0) return kAuFailed;
    c->emulationCount = removed;
    const int32_t length = unitLength - removed;
    HevcBitReader rd;
    // The two-byte header is never part of the trailing bits (an end of
    // sequence has no payload at all).
    if (length < 2) return kAuFailed;
    if (HevcBits_InitChecked(&rd, unit, 16 + HevcBits_RbspBits(unit + 2, length - 2))) return kAuFailed;
    rd.trace = c->trace;
    rd.traceUser = c->traceUser;
    HevcBitReader* r = &rd;
    const uint32_t forbidden = U(1, "forbidden_zero_bit");
    c->nalType = static_cast<int32_t>(U(6, "nal_unit_type"));
    c->layerId = static_cast<int32_t>(U(6, "nuh_layer_id"));
    const uint32_t tidPlus1 = U(3, "nuh_temporal_id_plus1");
    if (forbidden || tidPlus1 == 0 || HevcBits_Failed(r)) return kAuFailed;
    c->temporalId = static_cast<int32_t>(tidPlus1) - 1;
    if (c->layerId != 0) continue;  // layers above the base layer are not decoded
    int32_t rc = kHevcOk;
    const int type = c->nalType;
    if (type <= 9 || (type >= 16 && type <= 21)) {
      if (c->raPoc == kNoRandomAccess || IsIrap(type)) {
        // NoRaslOutputFlag of an IRAP picture: IDR and BLA always; CRA first
        // in the stream or after an end of sequence.
        if (IsIrap(type)) c->noRaslOutput = IsIdr(type) || IsBla(type) || c->raPoc == kNoRandomAccess;
      }
      rc = HandleSlice(c, r, worker);
    } else if (type == 32) {
      rc = HevcVps_Parse(r, &c->sets);
    } else if (type == 33) {
      const HevcSpsLimits limits = LimitsOf(c);
      const HevcSps* active = c->sps;
      HevcSps previous;
      if (active) previous = *active;
      rc = HevcSps_Parse(r, &c->sets, &limits);
      // A changed set that replaced the active one is activated (a new coded
      // video sequence) by the next picture that names it; a repeated one
      // changes nothing.
      if (!rc && active && active->id == previous.id && memcmp(active, &previous, sizeof(HevcSps)) != 0) {
        c->sps = nullptr;
      }
    } else if (type == 34) {
      rc = HevcPps_Parse(r, &c->sets, &c->cap);
    } else if (type == 36 || type == 37) {
      c->cvs = (c->cvs + 1) & 0xFF;
      c->raPoc = kNoRandomAccess;
      c->eos = 1;
    }
    if (rc) return kAuFailed;
  }
  return Finish(c);
}

}  // namespace

int32_t HevcNal_FindNext(const uint8_t* data, int32_t length, int32_t* start, int32_t* unitLength) {
  if (length < 5) return -1;
  const size_t n = static_cast<size_t>(length);
  const size_t code = MediaStartCode_Find(data, n, 0);
  if (code + 5 > n) return -1;  // the two header bytes and more
  const int32_t i = static_cast<int32_t>(code);
  *start = i + 3;
  const int32_t j = static_cast<int32_t>(MediaStartCode_Find(data, n, code + 3));
  if (j == length) {
    *unitLength = length;
  } else {
    // A zero byte before the next start code belongs to a four-byte start code.
    *unitLength = (j - 1 >= *start && data[j - 1] == 0) ? j - 1 : j;
  }
  return (data[*start] & 0x7E) >> 1;
}

bool HevcNal_EndsSequenceAfterPicture(const uint8_t* data, int32_t length) {
  bool picture = false;
  int32_t offset = 0;
  while (offset < length) {
    int32_t start = 0, len = 0;
    const int32_t type = HevcNal_FindNext(data + offset, length - offset, &start, &len);
    if (type < 0) break;
    offset += len;
    if (type <= 21) picture = true;
    if ((type == 36 || type == 37) && picture) return true;
  }
  return false;
}

bool HevcDec_DecodeAccessUnit(HevcGroup* group, HEVCDEC_IO* io, int32_t worker) {
  HevcContext* c = group->contexts[0];
  HevcDecoder* d = group->decoder;
  AuResult result = DecodeNalUnits(c, io, worker);
  HevcPicture* pic = c->current;
  if (result == kAuPicture && pic) HevcFilter_GreyUndecoded(c, pic);
  if (result == kAuPicture && pic && !c->skipPicture) HevcFilter_Picture(c, pic);
  if (result == kAuPicture && pic && ReferenceBroken(c)) result = kAuFailed;
  // A failed picture is marked before its progress completes, so that every
  // picture waiting on it sees the failure once it wakes.
  if (pic && result == kAuFailed) pic->flags.fetch_or(kHevcPicBroken);
  if (d->framePool) {
    if (pic) pic->progress.store(0x7FFFFFFF);
    if (pic) HevcFramePool_ReportProgress(d->framePool, worker, &pic->progress, 0x7FFFFFFF);
    HevcFramePool_WaitTurn(d->framePool, worker);
  }
  {
    std::lock_guard<std::mutex> hold(d->outputLock);
    int32_t left = 0;
    if (result == kAuPicture) {
      MarkUnused(c);
      pic->flags.fetch_and(~kHevcPicDecoding);
      left = OutputStep(c, io, pic, c->sh.picOutput != 0);
    } else if (pic) {
      // A failed picture never leaves. Its reference picture set still
      // applies, and it stays marked as a reference, broken, so that no
      // picture decoding at the same time reads a buffer given to another
      // picture, and the pictures predicted from it fail as well; it is free
      // once a later picture's set leaves it out.
      MarkUnused(c);
      pic->flags.store(kHevcPicBroken | (pic->flags.load() & (kHevcPicShortTerm | kHevcPicLongTerm)));
    }
    c->current = nullptr;
    if (!d->abort.load() && d->callback) {
      if (result == kAuFailed) {
        d->callback(HevcDec_ExportedCode(HevcCall::kOutput, media::kErrStream), io, d, 0, d->user);
      } else if (left == 0) {
        io->out_row_bytes = 0;
        io->out_rows = 0;
        d->callback(HevcDec_ExportedCode(HevcCall::kOutput, media::kNoPicture), io, d, 0, d->user);
      }
    }
  }
  if (d->framePool) HevcFramePool_PassTurn(d->framePool, worker);
  return result == kAuFailed;
}

void HevcDpb_DrainAll(HevcDecoder* d, HEVCDEC_IO* io) {
  std::lock_guard<std::mutex> hold(d->outputLock);
  while (Bump(d, io, 0)) {
  }
}

void HevcDec_HandOver(HevcContext* to, const HevcContext* from) {
  const HevcContext::Carry& k = from->carry;
  // Parameter sets: every field, but each stored picture set keeps its own
  // tables, whose contents are copied.
  HevcTileTables own[kHevcPpsSlots + 1];
  for (int i = 0; i < kHevcPpsSlots; ++i) own[i] = to->sets.pps[i].tables;
  own[kHevcPpsSlots] = to->sets.ppsScratch.tables;
  to->sets = k.sets;
  for (int i = 0; i < kHevcPpsSlots; ++i) {
    to->sets.pps[i].tables = own[i];
    if (own[i].colWidth && k.sets.pps[i].tables.colWidth && i < k.sets.ppsCount) {
      memcpy(own[i].colWidth, k.sets.pps[i].tables.colWidth,
             static_cast<size_t>(HevcTileTables_Words(to->cap)) * sizeof(int32_t));
    }
  }
  to->sets.ppsScratch.tables = own[kHevcPpsSlots];
  to->sps = k.spsId >= 0 ? HevcSps_FindById(&to->sets, k.spsId) : nullptr;
  to->pps = k.ppsId >= 0 ? HevcPps_FindById(&to->sets, k.ppsId) : nullptr;
  if (to->sps) FillKernelTables(to);
  to->prevPocTid0 = k.prevPocTid0;
  to->poc = k.poc;
  to->largestSliceRps = k.largestSliceRps;
  to->cvs = k.cvs;
  to->raPoc = k.raPoc;
  if (from->endsSequence) {
    to->cvs = (to->cvs + 1) & 0xFF;
    to->raPoc = kNoRandomAccess;
  }
}

void HevcDec_SetTrace(HevcDecoder* d, HevcTraceFn fn, void* user) {
  for (int32_t g = 0; g < d->groupCount; ++g) {
    for (int32_t i = 0; i < d->groups[g].contextCount; ++i) {
      d->groups[g].contexts[i]->trace = fn;
      d->groups[g].contexts[i]->traceUser = user;
    }
  }
}
