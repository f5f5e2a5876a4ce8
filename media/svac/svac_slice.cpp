// The SVAC slice layer: the slice header with the activation of the
// parameter sets, the region-of-interest map, the reference lists with their
// temporal distances, and the two slice-data loops with the macroblock
// neighbourhood.
#include <cstring>

#include "avc_code_tables.h"
#include "plat.h"
#include "svac/svac_internal.h"

namespace media {
namespace svac {

namespace {

// Counts base-layer macroblocks; the enhancement layer, twice as wide and high, has four times as
// many.
int32_t BaseMbCount(const SvacDecContext* ctx) { return ctx->spsWidthMbs * ctx->spsHeightMbs; }

// Region map of a layer and structure.
int32_t* MapOf(SvacDecContext* ctx, int layer, int field) {
  // The maps share one array. With 400 base macroblocks the frame maps start at 0 (base) and 400
  // (enhancement, 1600 entries); the field maps of a scalable stream follow at 2000 (base, 200
  // entries) and 2200 (enhancement). Without scalability the field map starts at 500.
  const int32_t mb = BaseMbCount(ctx);
  if (!field) return ctx->roiMap + (layer ? mb : 0);
  if (!ctx->scalable) return ctx->roiMap + (5 * mb) / 4;
  return layer ? ctx->roiMap + (11 * 4 * mb) / 8 : ctx->roiMap + 5 * mb;
}

// Keeps a threshold index inside 0 to 55, the range Alpha and Beta cover.
inline int Clip55(int v) { return v < 0 ? 0 : (v > 55 ? 55 : v); }

// The shared table ends at index 51; the four indices above it use the constant 255 here and kTail
// in Beta.
int Alpha(int i) { return i < 52 ? avc_codes::kAlpha[i] : 255; }
int Beta(int i) {
  static const int kTail[4] = {19, 19, 20, 20};
  return i < 52 ? avc_codes::kBeta[i] : kTail[i - 52];
}

// Sample (0, 0) of a store's picture or field in the current layer.
void PictureStart(const SvacDecContext* ctx, const PictureStore& s, int field, int bottom, uint8_t** luma,
                  uint8_t** chroma) {
  // Uses ctx->stride, ctx->curH and ctx->layer, so the slice header must have set them for the
  // current layer.
  const int stride = ctx->stride;
  uint8_t* l = ctx->layer ? s.enhLuma : s.luma;
  uint8_t* c = ctx->layer ? s.enhChroma : s.chroma;
  if (!field) {
    *luma = l + size_t(40) * stride + 32;
    *chroma = c + size_t(20) * stride + 32;
    return;
  }
  // A bottom field lies below the top field and its borders, half the height plus 40 rows for luma
  // and a quarter plus 20 for chroma.
  const size_t lumaBottom = bottom ? size_t(stride) * size_t(ctx->curH / 2 + 40) : 0;
  const size_t chromaBottom = bottom ? size_t(stride) * size_t(ctx->curH / 4 + 20) : 0;
  *luma = l + lumaBottom + size_t(20) * stride + 32;
  *chroma = c + chromaBottom + size_t(10) * stride + 32;
}

}  // namespace

// q includes the bit-depth offset, which is taken off before the lookup, and the results are
// scaled up to the sample depth. indexA is returned unclipped while the lookups are clipped: at 8
// bits, q = 50 with an offset of 10 gives indexA 60 but alpha from index 55.
void LoopFilterThresholds(const SvacDecContext* ctx, int q, int chroma, int alphaOffset, int betaOffset,
                          int32_t* alpha, int32_t* beta, int32_t* indexA) {
  const int b = chroma ? ctx->Bc : ctx->By;
  const int depth = chroma ? ctx->chromaDepth : ctx->lumaDepth;
  *indexA = q + alphaOffset - b;
  *alpha = Alpha(Clip55(*indexA)) << (depth - 8);
  *beta = Beta(Clip55(q + betaOffset - b)) << (depth - 8);
}

int32_t* LayerMap(SvacDecContext* ctx) { return MapOf(ctx, ctx->layer, ctx->field); }

// The count is for the whole frame even in a field picture, so callers halve it for one field.
int32_t FrameMbCount(const SvacDecContext* ctx) { return ctx->mbCols * ctx->mbRows; }

// Below the offset By the mapping is linear, above it the table applies. With 10-bit samples By
// and Bc are 14, so q = 10 gives i = -4 and a result of 10.
int32_t ChromaQp(const SvacDecContext* ctx, int32_t q) {
  const int32_t i = q - ctx->By;
  if (i < 0) return i + ctx->Bc;
  return kChromaQp[i > 55 ? 55 : i] + ctx->Bc;
}

// Runs for every slice header, so the region map and region ends are rebuilt each time.
// ParseSliceHeader relies on this when it halves the ends for a field.
media::Result ActivateParameterSets(SvacDecContext* ctx, uint32_t ppsId) {
  // The range is tested before the cast, so a huge id cannot turn into a negative int.
  const PicParams* p = ppsId <= 0xFFFFu ? FindPps(ctx->pps, ctx->ppsCount, static_cast<int>(ppsId)) : nullptr;
  if (!p) {
    Plat_DebugLine("svac: ", "error: invalid pps_id in slice_header.\n");
    return media::kErrStream;
  }
  const SeqParams* s = FindSps(ctx->sps, ctx->spsCount, p->spsId);
  if (!s) {
    Plat_DebugLine("svac: ", "error: invalid pps_seq_parameter_id in slice_header.\n");
    return media::kErrStream;
  }
  // Monochrome and 4:2:0 only; field structures need an even count of rows.
  if (s->chromaFormat > 1) return media::kErrStream;
  if (!s->frameOnly && (s->heightMbs & 1)) return media::kErrStream;
  // Both sets are found and their format checked before the context changes. The region checks
  // come later, so an error there leaves the new values in the context.
  ctx->activeSps = s;
  ctx->activePps = p;
  ctx->lumaDepth = 8 + s->lumaDepthMinus8;
  ctx->chromaDepth = 8 + s->chromaDepthMinus8;
  // Seven QP steps for each bit above 8: 10-bit luma gives 14.
  ctx->By = 7 * s->lumaDepthMinus8;
  ctx->Bc = 7 * s->chromaDepthMinus8;
  ctx->chromaFormat = s->chromaFormat;
  ctx->spsWidthMbs = s->widthMbs;
  ctx->spsHeightMbs = s->heightMbs;
  ctx->frameOnly = s->frameOnly;
  ctx->roiFlag = s->roi;
  ctx->scalable = s->scalable;
  ctx->entropy = p->entropy;
  ctx->initQp = p->initQp;
  ctx->numRoi = p->numRoi;
  ctx->bgSkip[0] = p->bgSkipBase;
  ctx->bgSkip[1] = 0;
  ctx->fixedPicQp = p->fixedPicQp;
  ctx->weighted = p->weighted;
  ctx->lfDisable = p->lfDisable;
  // -1 means no end is known, and RegionDone then never reports one.
  for (int32_t& e : ctx->regionEnd) e = -1;
  // Without regions the slice loops still compare the map with region 0, so it must be all zero;
  // mapDirty avoids clearing it again for each slice.
  if (!ctx->roiFlag) {
    if (ctx->mapDirty) std::memset(ctx->roiMap, 0, size_t(ctx->roiMapEntries) * 4u);
    ctx->mapDirty = 0;
    return media::kOk;
  }
  ctx->mapDirty = 1;

  const int32_t mbCount = BaseMbCount(ctx);
  const int cols = ctx->spsWidthMbs;
  std::memset(ctx->roiMap, 0, size_t(ctx->roiMapEntries) * 4u);
  // Must precede the loop, which indexes the region arrays by this count.
  if (ctx->numRoi > kMaxRoi) {
    Plat_DebugLine("svac: ", "num_roi is greater than supported(16 max), %d\n", ctx->numRoi);
    return media::kErrStream;
  }
  // The base flag turns background skipping on for both layers; the enhancement flag counts only
  // in a scalable stream.
  ctx->bgSkip[1] = p->bgSkipBase ? 1 : (ctx->scalable ? p->bgSkipEnh : 0);
  ctx->roiQp = p->roiQp;
  int32_t* base = ctx->roiMap;
  int32_t* enh = ctx->roiMap + mbCount;
  int32_t cumulative = 0;
  // Region ids start at 1 because 0 marks the background. Where regions overlap, the later one
  // takes the macroblock.
  for (int i = 1; i <= ctx->numRoi; ++i) {
    const int32_t t = p->roiTopLeft[i - 1], r = p->roiBottomRight[i - 1];
    if (t < 0 || r < t || r >= mbCount) {
      Plat_DebugLine("svac: ", "pos_roi is wrong. Bitstream Error\n");
      return media::kErrStream;
    }
    int32_t marked = 0;
    // The two addresses are opposite corners of a rectangle: with 10 columns, 12 and 34 give rows
    // 1 to 3 and columns 2 to 4, nine macroblocks.
    for (int y = t / cols; y <= r / cols; ++y) {
      for (int x = t % cols; x <= r % cols; ++x) {
        base[y * cols + x] = i;
        ++marked;
        if (ctx->scalable) {
          // One base macroblock covers a 2 x 2 group in the enhancement map, whose rows are twice
          // as long.
          const int ec = 2 * cols;
          enh[(2 * y) * ec + 2 * x] = i;
          enh[(2 * y) * ec + 2 * x + 1] = i;
          enh[(2 * y + 1) * ec + 2 * x] = i;
          enh[(2 * y + 1) * ec + 2 * x + 1] = i;
        }
      }
    }
    // The ends are running totals in base macroblocks, to be compared with the count of decoded
    // ones: regions of 9 and 6 macroblocks end at 9 and 15.
    cumulative += marked;
    ctx->regionEnd[i - 1] = cumulative;
  }
  // The entry after the last region stands for the background, which ends with the picture.
  ctx->regionEnd[ctx->numRoi] = mbCount;
  // A field map takes the even rows of the frame map, and both fields use the same one. The frame
  // maps must therefore be complete by now.
  if (!ctx->frameOnly) {
    for (int layer = 0; layer <= (ctx->scalable ? 1 : 0); ++layer) {
      const int lc = cols << layer, lr = ctx->spsHeightMbs << layer;
      const int32_t* frame = MapOf(ctx, layer, 0);
      int32_t* fieldMap = MapOf(ctx, layer, 1);
      for (int y = 0; y < lr / 2; ++y) std::memcpy(fieldMap + y * lc, frame + 2 * y * lc, size_t(lc) * 4u);
    }
  }
  return media::kOk;
}

// Called at the start of a picture or field, after the header has set the frame number, field
// flags and plane sizes. In refUsage, 1 stands for the top field, 2 for the bottom field and 3 for
// both.
void SetupReferences(SvacDecContext* ctx) {
  for (PictureStore& s : ctx->store) s.refUsage = 0;
  PictureStore& cur = ctx->store[ctx->cur];
  PictureStore& newer = ctx->store[ctx->newer];
  PictureStore& older = ctx->store[ctx->older];
  // Positions in time count fields: twice the frame number, plus one for a bottom field.
  const int curIndex = 2 * ctx->frameNum + ctx->bottom;
  struct Pick {
    const PictureStore* s;
    int field, bottom, distance;
  } picks[4];
  int n = 0;
  if (ctx->pictureIsIntra) {
    if (ctx->field && ctx->bottom) {
      picks[n++] = {&cur, 1, 0, curIndex - 1};
      cur.refUsage = 1;
    }
  } else if (!ctx->field) {
    picks[n++] = {&newer, 0, 0, newer.distance};
    picks[n++] = {&older, 0, 0, older.distance};
    newer.refUsage = older.refUsage = 3;
  } else if (!ctx->bottom) {
    // The nearest field comes first. The order also matters to FillBackground, which takes entry 1
    // of a field picture: here the newer picture's top field, and in the bottom-field list below
    // its bottom field, so the parity matches.
    picks[n++] = {&newer, 1, 1, newer.distance + 1};
    picks[n++] = {&newer, 1, 0, newer.distance};
    picks[n++] = {&older, 1, 1, older.distance + 1};
    picks[n++] = {&older, 1, 0, older.distance};
    newer.refUsage = older.refUsage = 3;
  } else {
    // The picture's own top field takes the first place, which pushes the older picture's top
    // field out of the four entries.
    picks[n++] = {&cur, 1, 0, cur.distance};
    picks[n++] = {&newer, 1, 1, newer.distance + 1};
    picks[n++] = {&newer, 1, 0, newer.distance};
    picks[n++] = {&older, 1, 1, older.distance + 1};
    cur.refUsage = 1;
    newer.refUsage = 3;
    older.refUsage = 2;
  }
  ctx->refCount = n;
  for (int i = 0; i < n; ++i) {
    RefEntry& e = ctx->ref[i];
    PictureStart(ctx, *picks[i].s, picks[i].field, picks[i].bottom, &e.luma, &e.chroma);
    e.distance = picks[i].distance;
    // The 8-bit frame number makes field positions wrap at 512, and the double modulo keeps the
    // result non-negative. From frame 254 (position 508) to frame 1 (position 2), 2 - 508 = -506
    // becomes 6, three frames, and scale becomes 512 / 6 = 85.
    e.d = (((curIndex - e.distance) % 512) + 512) % 512;
    e.scale = e.d ? 512 / e.d : 0;
  }
}

// ctx->layer, ctx->nalType and the bit reader must be set beforehand. Fields are read in stream
// order, and several reads depend on values activated from the parameter sets.
media::Result ParseSliceHeader(SvacDecContext* ctx) {
  BitReader* br = &ctx->br;
  if (ActivateParameterSets(ctx, ReadUe(br)) != media::kOk) return media::kErrStream;
  ctx->mbCols = ctx->spsWidthMbs << ctx->layer;
  ctx->mbRows = ctx->spsHeightMbs << ctx->layer;
  ctx->curW = 16 * ctx->mbCols;
  ctx->curH = 16 * ctx->mbRows;
  ctx->stride = ctx->curW + 64;
  ctx->frameNum = static_cast<int32_t>(ReadBits(br, 8));
  // SetupReferences reads this position for the current store when a bottom field refers to its
  // top field.
  ctx->store[ctx->cur].distance = 2 * ctx->frameNum;
  // The value is read only to move past it.
  if (ctx->nalType == 2 || ctx->nalType == 4) ReadUe(br);
  ctx->field = ctx->bottom = 0;
  if (!ctx->frameOnly) {
    ctx->field = static_cast<int32_t>(ReadBits(br, 1));
    if (ctx->field) {
      ctx->bottom = static_cast<int32_t>(ReadBits(br, 1));
      // A field marked as top is taken as the bottom one when the layer's end address shows that
      // the first field is already full.
      if (!ctx->bottom && ctx->endAddr[ctx->layer] >= FrameMbCount(ctx) / 2) ctx->bottom = 1;
      // The ends were counted for a frame and each field holds half of a region, so an odd count
      // cannot be split. The loop includes the background entry at numRoi.
      if (ctx->roiFlag) {
        for (int i = 0; i <= ctx->numRoi; ++i) {
          if (ctx->regionEnd[i] & 1) {
            Plat_DebugLine("svac: ", "Unsupported ROI area. \n");
            return media::kErrStream;
          }
          ctx->regionEnd[i] /= 2;
        }
      }
    }
  }
  const int rows = ctx->field ? ctx->mbRows / 2 : ctx->mbRows;
  const uint32_t first = ReadUe(br);
  // Checked against the rows of the field or frame before the address indexes the region map.
  if (first >= static_cast<uint32_t>(ctx->mbCols * rows)) return media::kErrStream;
  ctx->mbX = ctx->sliceX0 = static_cast<int32_t>(first) % ctx->mbCols;
  ctx->mbY = ctx->sliceY0 = static_cast<int32_t>(first) / ctx->mbCols;
  ctx->mbAddr = static_cast<int32_t>(first);
  // LayerMap picks the map by layer and field flag, so this must come after both are known.
  ctx->sliceRegionId = ctx->roiFlag ? LayerMap(ctx)[first] : 0;
  const uint32_t type = ReadUe(br);
  // Types 2 and 5 are intra slices, 0 and 3 predicted ones; any other value is refused and sets
  // isB.
  if (type == 2 || type == 5) {
    ctx->sliceType = 1;
  } else if (type == 0 || type == 3) {
    ctx->sliceType = 0;
  } else {
    Plat_DebugLine("svac: ", "Unsupported slice TYPE B. \n");
    ctx->isB = 1;
    return media::kErrStream;
  }
  ctx->pictureIsIntra = ctx->sliceType == 1;
  if (ctx->pictureIsIntra && ctx->field && !ctx->bottom) ctx->regionIndex = -1;
  if (!ctx->pictureIsIntra) ctx->singleRef = static_cast<int32_t>(ReadBits(br, 1));
  int32_t delta = 0;
  if (!ctx->fixedPicQp) {
    ctx->fixedSliceQp = static_cast<int32_t>(ReadBits(br, 1));
    delta = ReadSe(br);
    if (delta == INT32_MIN) delta = 1000;
  } else {
    ctx->fixedSliceQp = 1;
  }
  // Slices of a region start from the region QP, those of the background from the picture's
  // initial QP.
  int32_t qp = (ctx->roiFlag && ctx->sliceRegionId != 0) ? ctx->roiQp : ctx->initQp;
  if (!ctx->fixedPicQp) qp += delta;
  if (qp < 0 || qp > 55) {
    Plat_DebugLine("svac: ", "BITSTREAM Error of QP. \n");
    return media::kErrStream;
  }
  ctx->qp = qp;
  ctx->qpc = ChromaQp(ctx, qp);
  // A predicted field chooses among four references and needs two bits; a predicted frame has two
  // references and needs one.
  ctx->refIdxBits = (ctx->field && !ctx->pictureIsIntra) ? 2 : 1;
  ctx->alphaOffset = ctx->betaOffset = 0;
  if (!ctx->lfDisable) {
    // The offsets are optional and stay zero when not sent; with the loop filter disabled not even
    // the flag is in the stream.
    if (ReadBits(br, 1)) {
      const int32_t a = ReadSe(br), b = ReadSe(br);
      if (a < -64 || a > 64 || b < -64 || b > 64) return media::kErrStream;
      ctx->alphaOffset = a;
      ctx->betaOffset = b;
    }
  }
  ctx->lfFixed = ctx->fixedSliceQp;
  // With one QP for the whole slice the thresholds can be worked out once, entry 0 for luma and 1
  // for chroma.
  if (ctx->lfFixed) {
    for (int c = 0; c < 2; ++c)
      LoopFilterThresholds(ctx, c ? ctx->qpc : ctx->qp, c, ctx->alphaOffset, ctx->betaOffset, &ctx->lfAlpha[c],
                           &ctx->lfBeta[c], &ctx->lfIndexA[c]);
  }
  SelectSliceKernels(ctx);
  // One check covers the header's reads, and it comes before references and picture records are
  // touched.
  if (Overrun(*br)) return media::kErrStream;
  // True for the first slice of a picture and, as decodedMbs runs on over both fields, for the
  // first slice of the second field. The references are listed, their borders filled and the
  // deblocking records cleared before any macroblock is decoded.
  if (ctx->decodedMbs == 0 || (ctx->field && ctx->decodedMbs == FrameMbCount(ctx) / 2)) {
    SetupReferences(ctx);
    PadReferences(ctx);
    StartPictureRecords(ctx);
  }
  return media::kOk;
}

media::Result DecodeSlice(SvacDecContext* ctx) {
  if (ParseSliceHeader(ctx) != media::kOk) return media::kErrStream;
  // Arithmetic-coded data starts on a byte boundary, so the reader is aligned before its bit
  // position is turned into a byte index.
  if (ctx->entropy) {
    AlignByte(&ctx->br);
    AecInitContexts(ctx);
    AecResetNeighbours(ctx);
    AecInitEngine(ctx, ctx->br.data, ctx->br.bytes, ctx->br.pos >> 3);
  }
  if (!ctx->pictureIsIntra || (ctx->field && ctx->bottom)) return DecodeInterSliceData(ctx);
  return DecodeIntraSliceData(ctx);
}

// Sets bit 1 for the left neighbour, 2 for above, 4 for above right and 8 for above left. A
// neighbour counts only if it lies in the picture and not before the slice's start. For a slice
// starting at column 3 of a wide picture, the next row gives column 2 the value 5 (left, above
// right), column 3 gives 7 and column 4 gives 15.
void ComputeAvailability(SvacDecContext* ctx) {
  const int x = ctx->mbX, y = ctx->mbY, x0 = ctx->sliceX0, y0 = ctx->sliceY0;
  const int last = ctx->mbCols - 1;
  int a = 0;
  if (y == y0) {
    if (x > x0) a |= 1;
  } else if (y == y0 + 1) {
    if (x < x0) {
      if (x > 0) a |= 1;
      if (x == x0 - 1 && x != last) a |= 4;
    } else {
      if (x > 0) a |= 1;
      a |= 2;
      if (x != last) a |= 4;
      if (x > x0) a |= 8;
    }
  } else if (y > y0) {
    if (x > 0) a |= 1 | 8;
    a |= 2;
    if (x != last) a |= 4;
  }
  // Neighbours in another region are dropped, since the slice loops step over such macroblocks.
  // The map lookups stay inside the picture because a set bit means the neighbour exists.
  if (ctx->roiFlag && a) {
    const int32_t* map = LayerMap(ctx);
    const int cols = ctx->mbCols;
    const int32_t here = map[ctx->mbAddr];
    if ((a & 1) && map[ctx->mbAddr - 1] != here) a &= ~1;
    if ((a & 2) && map[ctx->mbAddr - cols] != here) a &= ~2;
    if ((a & 4) && map[ctx->mbAddr - cols + 1] != here) a &= ~4;
    if ((a & 8) && map[ctx->mbAddr - cols - 1] != here) a &= ~8;
  }
  ctx->avail = a;
}

namespace {

bool BitsUsedUp(const SvacDecContext* ctx) {
  // The arithmetic decoder reads ahead of the bins it gives: its slices end
  // with their end-of-slice flag, and only a damaged one runs far past its
  // data.
  if (ctx->entropy) return ctx->aecReader.overrunBits > 64;
  return ctx->br.pos >= ctx->br.count;
}

// The end of a slice, checked after each macroblock: the bits are used up,
// or the region's last macroblock is done.
bool RegionDone(const SvacDecContext* ctx) {
  // The first field of a field-coded I picture has no region entry.
  if (ctx->regionIndex < 0 || ctx->regionIndex > kMaxRoi) return false;
  const int32_t end = ctx->regionEnd[ctx->regionIndex];
  // The ends count base macroblocks, and the shift multiplies them by four for the enhancement
  // layer: an end of 9 becomes 36.
  return end >= 0 && ctx->decodedMbs == (end << (2 * ctx->layer));
}

// kOk when the picture or field is complete, kNoPicture when the slice ended
// before its end.
media::Result SliceResult(SvacDecContext* ctx, int lastDecoded, int total) {
  const int topCount = ctx->field && ctx->bottom ? total : 0;
  // In a bottom field the address runs on from the top field: with 200 macroblocks per field, a
  // complete bottom field ends at 400. ParseSliceHeader uses this value to tell which field it is
  // in.
  ctx->endAddr[ctx->layer] = lastDecoded + 1 + topCount;
  // Slices of regions do not fill the picture in address order, so completeness is judged by the
  // number of decoded macroblocks instead of the last address.
  if (ctx->roiFlag) {
    const int32_t frame = FrameMbCount(ctx);
    if (ctx->decodedMbs == frame || (ctx->field && ctx->decodedMbs == frame / 2)) return media::kOk;
    return media::kNoPicture;
  }
  return lastDecoded == total - 1 ? media::kOk : media::kNoPicture;
}

// Also used for macroblocks of other regions. A new row has no left neighbour, so the remembered
// left modes are reset to -1.
void Advance(SvacDecContext* ctx) {
  ++ctx->mbAddr;
  if (++ctx->mbX == ctx->mbCols) {
    ctx->mbX = 0;
    ++ctx->mbY;
    std::memset(ctx->leftModes, 0xFF, sizeof(ctx->leftModes));
    ctx->leftChromaMode = -1;
  }
}

}  // namespace

media::Result DecodeIntraSliceData(SvacDecContext* ctx) {
  const int rows = ctx->field ? ctx->mbRows / 2 : ctx->mbRows;
  const int total = ctx->mbCols * rows;
  const int32_t* map = LayerMap(ctx);
  // Starts one before the slice, so that a slice without a decoded macroblock reports its own
  // start as the end address.
  int lastDecoded = ctx->mbAddr - 1;
  while (ctx->mbAddr < total) {
    ComputeAvailability(ctx);
    bool eos = false;
    // Macroblocks of other regions are passed over without reading any bits.
    if (map[ctx->mbAddr] == ctx->sliceRegionId) {
      if (!DecodeIntraMacroblock(ctx)) return media::kErrStream;
      if (ctx->entropy) eos = AecDecodeEndOfSlice(ctx) != 0;
      ++ctx->decodedMbs;
      lastDecoded = ctx->mbAddr;
    }
    Advance(ctx);
    if (BitsUsedUp(ctx) || RegionDone(ctx) || eos) return SliceResult(ctx, lastDecoded, total);
  }
  ctx->endAddr[ctx->layer] = total + (ctx->field && ctx->bottom ? total : 0);
  return media::kOk;
}

media::Result DecodeInterSliceData(SvacDecContext* ctx) {
  const int rows = ctx->field ? ctx->mbRows / 2 : ctx->mbRows;
  const int total = ctx->mbCols * rows;
  const int32_t* map = LayerMap(ctx);
  int lastDecoded = ctx->mbAddr - 1;
  media::Result result = media::kOk;
  bool ended = false;
  while (ctx->mbAddr < total) {
    ComputeAvailability(ctx);
    bool eos = false;
    if (map[ctx->mbAddr] == ctx->sliceRegionId) {
      // skipPending is negative when a run must be read, positive while skipping, and zero when a
      // coded macroblock is due. A run of 2 gives two skipped macroblocks, then a coded one
      // without reading another run, after which the value returns to -1.
      if (ctx->skipPending < 0) {
        // A run may not reach past the picture.
        const int32_t limit = total - ctx->mbAddr;
        int32_t run;
        if (ctx->entropy) {
          run = AecDecodeSkipRun(ctx, limit);
          if (ctx->aecError) return media::kErrStream;
        } else {
          const uint32_t u = ReadUe(&ctx->br);
          if (u > static_cast<uint32_t>(limit)) return media::kErrStream;
          run = static_cast<int32_t>(u);
        }
        ctx->skipPending = run;
      }
      if (ctx->skipPending > 0) {
        --ctx->skipPending;
        if (!DecodeInterMacroblock(ctx, kMbPSkip)) return media::kErrStream;
      } else {
        int32_t mbType;
        if (ctx->entropy) {
          mbType = AecDecodeMbType(ctx);
          if (ctx->aecError) return media::kErrStream;
        } else {
          const uint32_t u = ReadUe(&ctx->br);
          if (u > 4 + 64) return media::kErrStream;  // intra types run to 64
          mbType = static_cast<int32_t>(u);
        }
        ctx->skipPending = -1;
        // Values 0 to 3 are inter types; from 4 on they are intra types counted from zero, so 4
        // becomes intra type 0.
        if (mbType < 4) {
          if (!DecodeInterMacroblock(ctx, kMbP16x16 + mbType)) return media::kErrStream;
        } else {
          ctx->mb.intraType = mbType - 4;
          if (!DecodeIntraMacroblock(ctx)) return media::kErrStream;
        }
      }
      if (ctx->entropy) eos = AecDecodeEndOfSlice(ctx) != 0;
      ++ctx->decodedMbs;
      lastDecoded = ctx->mbAddr;
    }
    Advance(ctx);
    // A slice may end in a skip run whose code used the last bits, so the end is not accepted
    // until the skipped macroblocks are done.
    if (ctx->skipPending <= 0 && (BitsUsedUp(ctx) || RegionDone(ctx) || eos)) {
      result = SliceResult(ctx, lastDecoded, total);
      ended = true;
      break;
    }
  }
  if (!ended) ctx->endAddr[ctx->layer] = total + (ctx->field && ctx->bottom ? total : 0);
  if (!ctx->roiFlag) return result;
  // Each region slice moves on to the next region, whichever condition ended it.
  ++ctx->regionIndex;
  // Background outside the regions: filled without bits once the last
  // region is done (never in an I picture, which has nothing to copy from).
  if (ctx->bgSkip[ctx->layer] && ctx->regionIndex >= ctx->numRoi && ctx->sliceRegionId != 0 &&
      !ctx->pictureIsIntra) {
    // The fill acts as a slice of region 0 that starts at the first macroblock, so that
    // ComputeAvailability measures from there.
    ctx->mbX = ctx->mbY = ctx->sliceX0 = ctx->sliceY0 = 0;
    ctx->mbAddr = 0;
    ctx->sliceRegionId = 0;
    ctx->regionIndex = 0;
    for (; ctx->mbAddr < total; Advance(ctx)) {
      // Macroblocks inside a region were left to the region slices; the loop header still advances
      // past them.
      if (map[ctx->mbAddr] != 0) continue;
      ComputeAvailability(ctx);
      EmitBackgroundMacroblock(ctx);
      // Counted like decoded ones, because the start of the second field is recognised by this
      // total.
      ++ctx->decodedMbs;
    }
    ctx->endAddr[ctx->layer] = total + (ctx->field && ctx->bottom ? total : 0);
    return media::kOk;
  }
  return result;
}

}  // namespace svac
}  // namespace media
