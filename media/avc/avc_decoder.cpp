// The exported functions of the H.264 decoder, its memory layout inside the
// caller's blocks, the decode job and picture output.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "avc/avc_decoder.h"

// The stream detail record is pointer-free: its words keep their places.
static_assert(sizeof(AvcStreamDetail) == 56, "AvcStreamDetail layout");
static_assert(offsetof(AvcStreamDetail, fullRange) == 36, "AvcStreamDetail layout");
static_assert(offsetof(AvcStreamDetail, timeScale) == 48, "AvcStreamDetail layout");

namespace {

constexpr size_t kBlockLimit = 0x40000000;
constexpr size_t kAlignGap = 63;

size_t R64(size_t x) { return (x + 63) & ~size_t{63}; }

struct Geometry {
  int T, F, C, N;     // threads, reference frames, contexts, frame stores
  int W, H, M, R, B;  // size rounded to 16, in macroblocks, macroblock count
  int P;              // padded row length
  uint64_t budget;    // bytes the blocks may take together
};

media::Result FillGeometry(int32_t width, int32_t height, int32_t refs, int32_t threads, uint32_t limitMiB,
                           Geometry* g) {
  if (refs < 0 || refs > kAvcMaxRefFrames) return media::kErrRange;
  if (threads < 1 || threads > kAvcMaxThreads) return media::kErrRange;
  if (width < 1 || height < 1 || width > 16 * kAvcMaxMbsPerSide || height > 16 * kAvcMaxMbsPerSide) {
    return media::kErrRange;
  }
  g->T = threads;
  g->F = refs;
  g->C = 2 * g->T;
  g->N = g->T + g->F + 2;
  g->W = (width + 15) & ~15;
  g->H = (height + 15) & ~15;
  g->M = g->W / 16;
  g->R = g->H / 16;
  g->B = g->M * g->R;
  g->P = g->W + 2 * kAvcPadX;
  const uint32_t mib = limitMiB ? limitMiB : AVCDEC_DEFAULT_MEMORY_MIB;
  g->budget = uint64_t{mib} << 20;
  return media::kOk;
}

media::Result CheckParam(const AvcDecParam* p, Geometry* g) {
  return FillGeometry(p->width, p->height, *p->maxRefFrames, p->threadCount, p->memoryLimitMiB, g);
}

}  // namespace

void AvcFs_Prepare(AvcFrameStore* fs) {
  if (fs->prepared) return;
  // The planes are written row by row as pictures decode them, so only the
  // per-macroblock records, which later pictures read whole, start cleared:
  // a stream commits the rows of the pictures it carries, not every row its
  // sequence parameter set claims.
  const size_t planes = static_cast<size_t>(fs->colType - fs->luma);
  std::memset(fs->colType, 0, fs->span - planes);
  fs->prepared = 1;
}

void AvcFs_ClearPlanes(AvcFrameStore* fs) {
  AvcFs_Prepare(fs);
  if (fs->prepared >= 2) return;
  std::memset(fs->luma, 0, static_cast<size_t>(fs->colType - fs->luma));
  fs->prepared = 2;
}

int32_t AvcSliceRing(int32_t mbWidth) {
  int32_t ring = 1;
  while (ring <= mbWidth) ring *= 2;
  return ring;
}

namespace {

// Hands out 64-byte aligned areas of one block; with a null base it only
// measures.
struct Carver {
  uint8_t* base;
  size_t used;
  size_t limit;
  bool ok;

  uint8_t* Take(size_t n) {
    const size_t at = R64(used);
    if (at > limit || n > limit - at) {
      ok = false;
      return nullptr;
    }
    used = at + n;
    return base ? base + at : nullptr;
  }
};

Carver BlockCarver(void* block, size_t size) {
  if (!block) return Carver{nullptr, 0, kBlockLimit - kAlignGap, true};
  const uintptr_t addr = reinterpret_cast<uintptr_t>(block);
  const size_t gap = R64(addr) - addr;
  return Carver{static_cast<uint8_t*>(block) + gap, 0, size >= gap ? size - gap : 0, size >= gap};
}

// The border of every intra line buffer: neighbour reads before column 0 and
// past the last column stay inside the buffer.
constexpr size_t kLineMargin = 32;

// The working memory of one context, after its record: the private data
// buffers, the coefficient buffer, and per macroblock row (each twice) the
// macroblock records, the intra border lines and the availability bytes.
// The parameter set tables: touched only at the ids a stream uses. They stay
// where they are when the picture size changes.
void CarveContextTables(Carver& c, AvcDecodeContext* ctx) {
  uint8_t* spsTable = c.Take(sizeof(AvcSps) * kAvcMaxSpsIds);
  uint8_t* ppsTable = c.Take(sizeof(AvcPps) * kAvcMaxPpsIds);
  if (ctx) {
    ctx->params.sps = reinterpret_cast<AvcSps*>(spsTable);
    ctx->params.pps = reinterpret_cast<AvcPps*>(ppsTable);
  }
}

// What depends on the picture size, made again for a sequence of another size.
void CarveContextWork(Carver& c, const Geometry& g, AvcDecodeContext* ctx) {
  const size_t M = static_cast<size_t>(g.M);
  const size_t size2 = 4 * static_cast<size_t>(g.B);
  const size_t size1 = static_cast<size_t>(g.R - 1) * (M - 1);
  uint8_t* buf2 = c.Take(size2);
  uint8_t* buf1 = c.Take(size1);
  uint8_t* coeffs = c.Take(384 * sizeof(int16_t));
  uint8_t* rows[2];
  uint8_t* lines[4];
  uint8_t* avail[2];
  for (uint8_t*& r : rows) r = c.Take(M * sizeof(AvcMacroblock));
  for (uint8_t*& l : lines) l = c.Take(16 * M + 2 * kLineMargin);
  for (uint8_t*& a : avail) a = c.Take(M);
  // Motion-vector-difference bands of the arithmetic mode: two per list.
  const size_t mvdStride = 4 * M + 1;
  uint8_t* mvd[4];
  for (uint8_t*& b : mvd) b = c.Take(4 * mvdStride * sizeof(AvcMotionVector));
  if (ctx) {
    // The coefficient buffer, the row records, lines and bands start cleared
    // (they sit together after the private data buffers, which are written
    // before they are read).
    std::memset(coeffs, 0, static_cast<size_t>(mvd[3] + 4 * mvdStride * sizeof(AvcMotionVector) - coeffs));
    for (int i = 0; i < 4; ++i) ctx->cabac.mvd[i >> 1][i & 1] = reinterpret_cast<AvcMotionVector*>(mvd[i]) + 1;
    ctx->cabac.mvdStride = static_cast<int32_t>(mvdStride);
    ctx->privateData2 = buf2;
    ctx->privateSize2 = static_cast<uint32_t>(size2);
    ctx->privateData1 = buf1;
    ctx->privateSize1 = static_cast<uint32_t>(size1);
    ctx->coeffs = reinterpret_cast<int16_t*>(coeffs);
    for (int i = 0; i < 2; ++i) {
      ctx->mbRows[i] = reinterpret_cast<AvcMacroblock*>(rows[i]);
      ctx->lumaLines[i] = lines[i] + kLineMargin;
      ctx->chromaLines[i] = lines[2 + i] + kLineMargin;
      ctx->availRows[i] = avail[i];
    }
  }
}

struct Block0 {
  AvcDecoder* decoder;
  uint8_t* poolArea;
  size_t poolAreaSize;
  AvcFrameStore* stores;
  AvcDecodeContext* contexts[kAvcMaxContexts];
};

// Block 0: the decoder, the pool's thread handles and job nodes, the
// frame-store table (N stores and the substitute), then every context with
// its working memory. Records are constructed when the carver has a base.
void CarveBlock0(Carver& c, const Geometry& g, Block0* out) {
  *out = Block0{};
  uint8_t* p = c.Take(sizeof(AvcDecoder));
  out->decoder = p ? new (p) AvcDecoder() : nullptr;
  out->poolAreaSize = AvcPool_AreaSize(g.T, g.C);
  out->poolArea = c.Take(out->poolAreaSize);
  // Room for the most stores any sequence needs: a new sequence may have
  // more reference frames than the first.
  p = c.Take(sizeof(AvcFrameStore) * static_cast<size_t>(kAvcMaxStores + 1));
  if (p) {
    out->stores = reinterpret_cast<AvcFrameStore*>(p);
    for (int i = 0; i <= kAvcMaxStores; ++i) new (&out->stores[i]) AvcFrameStore();
  }
  for (int i = 0; i < g.C; ++i) {
    p = c.Take(sizeof(AvcDecodeContext));
    out->contexts[i] = p ? new (p) AvcDecodeContext() : nullptr;
    CarveContextTables(c, out->contexts[i]);
    CarveContextWork(c, g, out->contexts[i]);
  }
}

// One frame store's planes and per-macroblock arrays.
void CarveStore(Carver& c, const Geometry& g, AvcFrameStore* fs) {
  const size_t B = static_cast<size_t>(g.B);
  uint8_t* luma = c.Take(static_cast<size_t>(g.P) * (g.H + 2 * kAvcPadLumaRows));
  uint8_t* chroma = c.Take(static_cast<size_t>(g.P) * (g.H / 2 + 2 * kAvcPadChromaRows));
  uint8_t* colType = c.Take(B);
  uint8_t* colRef = c.Take(4 * B);
  uint8_t* colMv = c.Take(64 * B);
  uint8_t* colRefId = c.Take(4 * B);
  uint8_t* refIds = c.Take(sizeof(AvcSliceRefIds) * 2 * static_cast<size_t>(AvcSliceRing(g.M)));
  if (fs) {
    fs->span = static_cast<size_t>(refIds + sizeof(AvcSliceRefIds) * 2 * static_cast<size_t>(AvcSliceRing(g.M)) - luma);
    fs->luma = luma;
    fs->chroma = chroma;
    fs->colType = colType;
    fs->colRef = reinterpret_cast<int8_t*>(colRef);
    fs->colMv = reinterpret_cast<int16_t*>(colMv);
    fs->colRefId = colRefId;
    fs->refIds = reinterpret_cast<AvcSliceRefIds*>(refIds);
  }
}

// Frame stores (with the substitute) sit two to a block from block 1 on.
int StoreBlockCount(const Geometry& g) { return (g.N + 2) / 2; }

// A frame store is cleared at its first use and then written whole by every
// picture. Its block is offered to the system for large pages: the store then
// comes in with a few hundred page faults instead of some thousands, each a
// trap that costs more than clearing its page. Only the 2 MiB-aligned interior
// of the block is advised; the advice changes no contents.
void AdviseLargePages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kLarge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// Measures every block: sizes[0..49], zero for the blocks not needed.
media::Result MeasureBlocks(const Geometry& g, uint32_t* sizes) {
  std::memset(sizes, 0, sizeof(uint32_t) * AVCDEC_MAX_BLOCKS);
  Carver c = BlockCarver(nullptr, 0);
  Block0 b0;
  CarveBlock0(c, g, &b0);
  if (!c.ok) return media::kErrMemory;
  sizes[0] = static_cast<uint32_t>(c.used + kAlignGap);
  uint64_t total = sizes[0];
  for (int blk = 0; blk < StoreBlockCount(g); ++blk) {
    Carver s = BlockCarver(nullptr, 0);
    for (int i = 2 * blk; i < std::min(2 * blk + 2, g.N + 1); ++i) CarveStore(s, g, nullptr);
    if (!s.ok) return media::kErrMemory;
    sizes[1 + blk] = static_cast<uint32_t>(s.used + kAlignGap);
    total += sizes[1 + blk];
  }
  return total > g.budget ? media::kErrBudget : media::kOk;
}

void InitStore(AvcFrameStore* fs, int index) {
  fs->index = static_cast<uint8_t>(index);
  fs->samplesOf.store(static_cast<uint8_t>(index));
  fs->frameNum = -1;
  fs->poc = -1;
}

// The substitute is complete and taken for good; its samples are made when a
// missing reference first needs them (AvcDec_MakeSubstitute).
void InitSubstitute(AvcFrameStore* fs) {
  fs->substitute = 1;
  fs->corrupt.store(1);
  fs->structure = kAvcFrame;
  fs->poc = fs->pocTop = fs->pocBottom = 0;
  fs->busy.store(1);
  fs->progress[0].store(kAvcRowsComplete);
  fs->progress[1].store(kAvcRowsComplete);
}

// The picture geometry a context decodes with: at creation and when a new
// sequence lays the decoder out anew.
void SetContextGeometry(const Geometry& g, AvcDecodeContext* ctx) {
  ctx->width = g.W;
  ctx->height = g.H;
  ctx->padStride = g.P;
  ctx->mbWidth = g.M;
  ctx->mbHeight = g.R;
  ctx->sliceRing = AvcSliceRing(g.M);
  ctx->maxRefFrames = g.F;
}

void InitContext(AvcDecoder* dec, const Geometry& g, int i, AvcDecodeContext* ctx) {
  ctx->decoder = dec;
  ctx->index = i;
  ctx->nextIndex = (i + 1) % g.C;
  ctx->contextCount = g.C;
  AvcTurn_Init(&ctx->parseTurn, i == 0);
  AvcTurn_Init(&ctx->deliveryTurn, i == 0);
  SetContextGeometry(g, ctx);
  ctx->kernels = dec->kernels;
  AvcDsp_InstallKernelSetC(&ctx->intra);
  AvcDsp_InstallParseKernels(ctx);
  ctx->pic.frameNum = -1;
  std::memset(ctx->view.shortTerm, kAvcNone, sizeof(ctx->view.shortTerm));
  std::memset(ctx->view.longTerm, kAvcNone, sizeof(ctx->view.longTerm));
  ctx->view.prevRefFrameNum = -1;
}

// Stops the decoder, after a failed access unit or when the caller abandons
// its work: the pool takes no more jobs, every context aborts, and every wait
// a worker can be in ends (the turns, the rows of a reference, a free frame
// store).
void ShutDown(AvcDecoder* dec) {
  AvcPool_RequestStop(&dec->pool);
  for (int i = 0; i < dec->contextCount; ++i) dec->contexts[i]->abort.store(1);
  for (int i = 0; i < dec->contextCount; ++i) {
    AvcDecodeContext* ctx = dec->contexts[i];
    AvcTurn_Abort(&ctx->parseTurn);
    AvcTurn_Abort(&ctx->deliveryTurn);
  }
  for (int k = 0; k < dec->storeCount; ++k) {
    dec->stores[k].progress[0].store(kAvcRowsComplete);
    dec->stores[k].progress[1].store(kAvcRowsComplete);
  }
  dec->deliveries.WakeAll();
}

// Copies the decoded picture out: a frame as it is, a field pair with its
// top field in the upper half and its bottom field in the lower half.
bool OutputPicture(AvcDecodeContext* ctx, AvcDecodeIo* io) {
  const AvcFrameStore* fs = ctx->cur;
  const int W = ctx->width, H = ctx->height, P = ctx->padStride;
  const int outWidth = W - 2 * static_cast<int>(ctx->sps->cropRight);
  const int cropUnitY = 4 - 2 * ctx->sps->frameMbsOnly;
  io->pictureStatus[0] = ctx->pic.fieldPic;
  io->outWidth = outWidth;
  io->outHeight = H;
  io->outPoc = fs->poc;
  io->outCropTop = cropUnitY * static_cast<int32_t>(ctx->sps->cropTop);
  io->outCropBottom = cropUnitY * static_cast<int32_t>(ctx->sps->cropBottom);
  const uint8_t* luma = AvcFs_LumaOrigin(fs, P, kAvcFrame);
  const uint8_t* chroma = AvcFs_ChromaOrigin(fs, P, kAvcFrame);
  if (io->sharedOutput) {
    // The frame store stays the context's until its callback has returned.
    io->sharedLuma = luma;
    io->sharedChroma = chroma;
    io->sharedStride = P;
    return true;
  }
  // The caller's planes hold a picture of the size the decoder was made for.
  if (static_cast<int64_t>(outWidth) * H > ctx->decoder->planeArea) return false;
  const int fields = ctx->pic.fieldPic ? 2 : 1;
  const int lumaRows = H / fields, chromaRows = H / 2 / fields;
  for (int f = 0; f < fields; ++f) {
    // Rows of field f are every fields-th padded row from row f.
    const size_t srcStride = static_cast<size_t>(P) * fields;
    for (int y = 0; y < lumaRows; ++y) {
      std::memcpy(io->lumaPlane + static_cast<size_t>(f * lumaRows + y) * outWidth,
                  luma + f * P + y * srcStride, outWidth);
    }
    const uint8_t* src = chroma + f * P;
    const size_t outRow = static_cast<size_t>(f) * chromaRows;
    if (io->interleavedChroma) {
      for (int y = 0; y < chromaRows; ++y) {
        std::memcpy(io->chromaPlaneA + (outRow + y) * outWidth, src + y * srcStride, outWidth);
      }
    } else {
      const int half = outWidth / 2;
      ctx->kernels->AvcDsp_DeinterleaveChroma(src, io->chromaPlaneA + outRow * half, io->chromaPlaneB + outRow * half,
                                       half, chromaRows, static_cast<int>(srcStride));
    }
  }
  return true;
}

// Whether any of the frame stores in the mask (bit = store index) is corrupt.
bool UsedCorruptStore(const AvcDecoder* dec, uint64_t used) {
  for (; used; used &= used - 1) {
    const int k = __builtin_ctzll(used);
    if (dec->stores[k].corrupt.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

// A new table stamp; never 0, which marks an empty entry.
uint32_t NextParamStamp(AvcDecoder* dec) {
  uint32_t stamp = 0;
  while (stamp == 0) stamp = dec->paramStamp.fetch_add(1) + 1;
  return stamp;
}

// Numbers the access units as they are queued (under the queue lock).
media::Result QueueHook(void* user, void* /*arg*/, int32_t index) {
  AvcDecoder* dec = static_cast<AvcDecoder*>(user);
  dec->contexts[index]->jobSeq = dec->submitted++;
  return media::kOk;
}

}  // namespace

media::Result AvcDec_ParseSps(AvcDecodeContext* ctx) {
  AvcSps* sps = &ctx->spsScratch;
  if (AvcSps_Parse(&ctx->bits, sps) != kAvcSpsOk) return media::kErrStream;
  // A set of another size or with more reference frames than the decoder
  // holds is kept: an IDR picture that activates it makes the stores anew.
  if (sps->cropLeft != 0) return media::kErrStream;
  AvcParams_StoreSps(&ctx->params, sps, NextParamStamp(ctx->decoder));
  return media::kOk;
}

media::Result AvcDec_ParsePps(AvcDecodeContext* ctx) {
  uint32_t ppsId, spsId;
  if (!AvcPps_PeekIds(&ctx->bits, &ppsId, &spsId)) return media::kErrStream;
  const AvcSps* sps = AvcParams_FindSps(&ctx->params, static_cast<int32_t>(spsId));
  if (!sps || !AvcPps_Parse(&ctx->bits, sps, &ctx->ppsScratch)) return media::kErrStream;
  AvcParams_StorePps(&ctx->params, &ctx->ppsScratch, NextParamStamp(ctx->decoder));
  return media::kOk;
}

bool AvcDec_SpsFits(const AvcDecodeContext* ctx, const AvcSps* sps) {
  return static_cast<int32_t>(sps->widthMbs) * 16 == ctx->width &&
         static_cast<int32_t>(sps->heightMapUnits) * 16 * (2 - sps->frameMbsOnly) == ctx->height &&
         static_cast<int32_t>(sps->numRefFrames) <= ctx->maxRefFrames;
}

media::Result AvcDec_ChangeGeometry(AvcDecodeContext* ctx) {
  AvcDecoder* dec = ctx->decoder;
  const AvcSps* sps = ctx->sps;
  Geometry g;
  const int32_t width = static_cast<int32_t>(sps->widthMbs) * 16;
  const int32_t height = static_cast<int32_t>(sps->heightMapUnits) * 16 * (2 - sps->frameMbsOnly);
  if (FillGeometry(width, height, static_cast<int32_t>(sps->numRefFrames), dec->threadCount, dec->limitMiB, &g) !=
      media::kOk) {
    return media::kErrStream;
  }
  // The contexts' buffers and the frame stores of the new size, in one
  // mapping of the decoder's own: fresh pages, committed as pictures use them.
  Carver m = BlockCarver(nullptr, 0);
  for (int i = 0; i < dec->contextCount; ++i) CarveContextWork(m, g, nullptr);
  for (int i = 0; i <= g.N; ++i) CarveStore(m, g, nullptr);
  if (!m.ok || m.used + kAlignGap > g.budget) return media::kErrStream;

  // Every earlier access unit is delivered first: then no picture reads a
  // frame store or another context's buffers, and the contexts after this
  // one wait for the parse turn, which this one holds.
  for (;;) {
    const uint32_t deliveries = dec->deliveries.load();
    if (dec->delivered.load() >= ctx->jobSeq) break;
    if (!dec->deliveries.WaitFor(deliveries + 1, &ctx->abort) || ctx->abort.load()) return media::kErrAborted;
  }
  const size_t size = m.used + kAlignGap;
  void* region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return media::kErrStream;
  if (dec->ownRegion) munmap(dec->ownRegion, dec->ownSize);
  dec->ownRegion = region;
  dec->ownSize = size;
  AdviseLargePages(region, size);

  Carver c = BlockCarver(region, size);
  for (int i = 0; i < dec->contextCount; ++i) {
    AvcDecodeContext* q = dec->contexts[i];
    CarveContextWork(c, g, q);
    SetContextGeometry(g, q);
  }
  for (int i = 0; i <= g.N; ++i) {
    AvcFrameStore* fs = &dec->stores[i];
    CarveStore(c, g, fs);
    InitStore(fs, i);
    fs->structure = 0;
    fs->nalRefIdc = 0;
    fs->nonExisting = 0;
    fs->substitute = 0;
    fs->fieldCoded = 0;
    fs->prepared = 2;  // fresh pages read as zero
    fs->releaseStamp.store(0);
    fs->busy.store(0);
    fs->corrupt.store(0);
    fs->progress[0].store(0);
    fs->progress[1].store(0);
  }
  dec->width = g.W;
  dec->height = g.H;
  dec->maxRefFrames = g.F;
  dec->storeCount = g.N;
  dec->substitute = &dec->stores[g.N];
  dec->substituteMade.store(0);
  InitSubstitute(dec->substitute);

  // Nothing of the sequence before is referenced any more.
  AvcDpbView& v = ctx->view;
  std::memset(v.mark, 0, sizeof(v.mark));
  std::memset(v.shortTerm, kAvcNone, sizeof(v.shortTerm));
  std::memset(v.longTerm, kAvcNone, sizeof(v.longTerm));
  v.shortCount = v.longCount = 0;
  v.prevRefFrameNum = -1;
  return media::kOk;
}

void AvcDec_MakeSubstitute(AvcDecoder* dec) {
  if (dec->substituteMade.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> hold(dec->substituteLock);
  if (dec->substituteMade.load(std::memory_order_relaxed)) return;
  AvcFrameStore* fs = dec->substitute;
  AvcFs_Prepare(fs);
  const int P = dec->width + 2 * kAvcPadX, H = dec->height;
  std::memset(fs->luma, 128, static_cast<size_t>(P) * (H + 2 * kAvcPadLumaRows));
  std::memset(fs->chroma, 128, static_cast<size_t>(P) * (H / 2 + 2 * kAvcPadChromaRows));
  std::memset(fs->colRef, 0xFF, 4 * static_cast<size_t>(dec->width / 16) * (H / 16));
  dec->substituteMade.store(1, std::memory_order_release);
}

media::Result AvcDec_DecodeJob(void* user, void* arg, int32_t index) {
  AvcDecoder* dec = static_cast<AvcDecoder*>(user);
  AvcDecodeIo* io = static_cast<AvcDecodeIo*>(arg);
  AvcDecodeContext* ctx = dec->contexts[index];
  AvcDecodeContext* next = dec->contexts[ctx->nextIndex];

  ctx->controlWord = dec->controlWord.load();
  ctx->deblockBSlices = static_cast<uint8_t>(dec->deblockBSlices != 0);
  ctx->mbDecoded = 0;
  ctx->slicesSeen = 0;
  ctx->turnPassed = 0;
  io->sharedLuma = nullptr;
  io->sharedChroma = nullptr;
  io->sharedStride = 0;
  ctx->markingApplied = 0;
  ctx->damaged = 0;
  ctx->usedStores = 0;

  media::Result status = media::kOk;
  bool noPicture = false;
  AvcTurn_Wait(&ctx->parseTurn);
  if (ctx->abort.load()) {
    status = media::kErrAborted;
  } else {
    // The buffers that depend on the picture size are touched only in the
    // parse turn and after it: a new sequence may make them anew until then.
    if (ctx->privateSize1 >= 4) std::memset(ctx->privateData1, 0, 4);
    if (ctx->privateSize2 >= 4) std::memset(ctx->privateData2, 0, 4);
    ctx->privateCount2 = 0;
    ctx->pic = AvcPicState{};
    ctx->pic.frameNum = -1;
    ctx->cur = nullptr;
    ctx->pictureState = 0;
    ctx->slice.listsBuiltType = 0xFF;
    io->pictureStatus[1] = 0;

    const size_t length = io->bitstreamLength > 0 ? static_cast<size_t>(io->bitstreamLength) : 0;
    size_t offset = 0;
    AvcNalUnit unit;
    bool failed = false;
    while (!failed && AvcNal_Next(io->bitstream, length, &offset, &unit)) {
      const size_t unitLength = NalBits_RemoveEmulationBytes(unit.nal, unit.length);
      const uint8_t* payload = unit.nal + 1;
      const size_t payloadLength = unitLength - 1;
      ctx->bits.endBits = NalBits_PayloadEndBits(payload, payloadLength);
      NalBits_Init(&ctx->bits, payload, static_cast<uint32_t>(std::min<size_t>(payloadLength, 0x0FFFFFFF)));
      ctx->auRest = io->bitstream + offset;
      ctx->auRestLength = length - offset;
      switch (unit.type) {
        case 1:
        case 5: {
          ctx->sh.nalUnitType = static_cast<uint8_t>(unit.type);
          ctx->sh.nalRefIdc = static_cast<uint8_t>(unit.refIdc);
          const media::Result r = AvcDec_DecodeSlice(ctx);
          if (r == media::kDamaged) {
            ctx->damaged = 1;
          } else if (r != media::kOk) {
            status = r;
            failed = true;
          }
          break;
        }
        case 7:
          if (AvcDec_ParseSps(ctx) != media::kOk) status = media::kErrStream, failed = true;
          break;
        case 8:
          if (AvcDec_ParsePps(ctx) != media::kOk) status = media::kErrStream, failed = true;
          break;
        default:
          break;
      }
    }
    if (!failed) {
      AvcFrameStore* fs = ctx->cur;
      if (ctx->slicesSeen == 0) {
        // Parameter sets, SEI or delimiters only: no picture, and the next
        // access unit parses with what this one carried.
        if (!ctx->turnPassed) AvcDpb_PassTurn(ctx);
        status = media::kNoPicture;
        noPicture = true;
      } else if (ctx->mbDecoded == 0 && !ctx->damaged) {
        status = media::kNoPicture;
      } else if (!fs || fs->progress[0].load() == 0 || fs->progress[1].load() == 0) {
        status = media::kErrStream;
      } else {
        const int32_t all = ctx->mbWidth * ctx->mbHeight;
        const int32_t expected =
            ctx->pic.fieldPic ? (ctx->pic.topDecoded + ctx->pic.bottomDecoded) * (all / 2) : all;
        if (ctx->mbDecoded != expected || expected == 0) ctx->damaged = 1;
        // A picture larger than the caller's planes is not copied, and
        // decoding ends as it does for a failure: the caller makes the
        // decoder again for the new size (outWidth and outHeight give it).
        if (!OutputPicture(ctx, io)) status = media::kErrStream;
        else status = ctx->damaged ? media::kDamaged : media::kOk;
      }
    }
  }

  // The pool stops after an access unit that ends decoding.
  media::Result result = media::kOk;
  if (!ctx->turnPassed) status = media::kErrStream;
  if (status == media::kOk || noPicture) {
    result = media::kOk;
  } else if (!dec->keepDamaged || status == media::kErrStream || status == media::kErrAborted) {
    status = media::kErrStream;
    result = media::kErrStream;
  } else {
    if (ctx->cur) {
      ctx->cur->progress[0].store(kAvcRowsComplete);
      ctx->cur->progress[1].store(kAvcRowsComplete);
    }
    result = media::kOk;
  }

  AvcTurn_Wait(&ctx->deliveryTurn);
  if (ctx->abort.load()) return result;
  // Every earlier picture is delivered now, so whether the pictures this one
  // predicted from are damaged is settled.
  if (status == media::kOk && dec->keepDamaged && UsedCorruptStore(dec, ctx->usedStores)) {
    status = media::kDamaged;
  }
  if (ctx->cur && status == media::kDamaged) ctx->cur->corrupt.store(1);
  if (ctx->callback) ctx->callback(AvcDec_ExportedCode(status), io, dec, index, ctx->callbackUser);
  if (status == media::kErrStream) ShutDown(dec);
  AvcDpb_ReleaseStamped(ctx);
  dec->delivered.fetch_add(1);
  dec->deliveries.store(dec->deliveries.load() + 1);
  AvcTurn_Set(&next->deliveryTurn);
  return result;
}

namespace {

media::Result GetMemSize(AvcDecParam* param) {
  if (!param || !param->maxRefFrames || !param->blockSizes) return media::kErrArgument;
  Geometry g;
  const media::Result r = CheckParam(param, &g);
  if (r != media::kOk) return r;
  return MeasureBlocks(g, param->blockSizes);
}

media::Result Create(AvcDecParam* param, AvcDecoder** handle) {
  if (!handle) return media::kErrArgument;
  *handle = nullptr;
  if (!param || !param->blockPointers || !param->blockSizes || !param->maxRefFrames) return media::kErrArgument;
  Geometry g;
  media::Result r = CheckParam(param, &g);
  if (r != media::kOk) return r;
  void** blocks = param->blockPointers;
  const uint32_t* sizes = param->blockSizes;

  uint32_t need[AVCDEC_MAX_BLOCKS];
  r = MeasureBlocks(g, need);
  if (r != media::kOk) return r;
  for (int i = 0; i < AVCDEC_MAX_BLOCKS; ++i)
    if (need[i] && (!blocks[i] || sizes[i] < need[i])) return media::kErrMemory;

  Carver c0 = BlockCarver(blocks[0], sizes[0]);
  Block0 b0;
  CarveBlock0(c0, g, &b0);
  if (!c0.ok) return media::kErrMemory;
  AvcDecoder* dec = b0.decoder;
  for (int blk = 0; blk < StoreBlockCount(g); ++blk) {
    Carver s = BlockCarver(blocks[1 + blk], sizes[1 + blk]);
    for (int i = 2 * blk; i < std::min(2 * blk + 2, g.N + 1); ++i) CarveStore(s, g, &b0.stores[i]);
    if (!s.ok) return media::kErrMemory;
    AdviseLargePages(blocks[1 + blk], sizes[1 + blk]);
  }

  dec->contextCount = g.C;
  dec->keepDamaged = param->keepDamagedPictures;
  // B slices run the deblocking filter like every other slice.
  dec->deblockBSlices = 1;
  dec->width = g.W;
  dec->height = g.H;
  dec->maxRefFrames = g.F;
  dec->threadCount = g.T;
  dec->stores = b0.stores;
  dec->storeCount = g.N;
  dec->substitute = &b0.stores[g.N];
  dec->kernels = AvcDsp_InstallKernelTable(nullptr);
  dec->sliceData = AvcDec_DecodeSliceData;
  dec->limitMiB = param->memoryLimitMiB;
  dec->planeArea = static_cast<int64_t>(g.W) * g.H;
  for (int i = 0; i <= g.N; ++i) InitStore(&dec->stores[i], i);
  InitSubstitute(dec->substitute);
  for (int i = 0; i < g.C; ++i) {
    dec->contexts[i] = b0.contexts[i];
    InitContext(dec, g, i, dec->contexts[i]);
  }

  if (AvcPool_Start(&dec->pool, b0.poolArea, b0.poolAreaSize, g.C, g.T) != media::kOk) {
    AvcPool_Stop(&dec->pool);
    for (int i = 0; i < g.C; ++i) dec->contexts[i]->~AvcDecodeContext();
    for (int i = 0; i <= kAvcMaxStores; ++i) dec->stores[i].~AvcFrameStore();
    dec->~AvcDecoder();
    return media::kErrThread;
  }
  *handle = dec;
  return media::kOk;
}

media::Result GetStreamInfo(uint8_t* nal, int32_t length, AvcStreamInfo* info) {
  if (!info || !info->detail) return media::kErrArgument;
  if (!nal) return media::kErrMemory;
  AvcStreamDetail* d = info->detail;
  info->width = info->height = 0;
  std::memset(d, 0, sizeof(*d));
  d->maxNumReorderFrames = -1;
  if (length < 1 || (nal[0] & 0x1F) != 7) return media::kNoPicture;
  const size_t n = NalBits_RemoveEmulationBytes(nal, static_cast<size_t>(length));
  NalBits b{};
  b.endBits = NalBits_PayloadEndBits(nal + 1, n - 1);
  NalBits_Init(&b, nal + 1, static_cast<uint32_t>(n - 1));
  AvcSps sps;
  const AvcSpsStatus st = AvcSps_Parse(&b, &sps);

  const int cropUnitY = 4 - 2 * sps.frameMbsOnly;
  info->width = sps.widthMbs * 16;
  info->height = sps.heightMapUnits * 16 * (2 - sps.frameMbsOnly);
  d->interlaced = sps.widthMbs && !sps.frameMbsOnly ? 1 : 0;
  d->profile = sps.profileIdc;
  d->level = sps.levelIdc;
  d->log2MaxFrameNum = sps.log2MaxFrameNum;
  d->numRefFrames = sps.numRefFrames;
  d->cropLeft = static_cast<int32_t>(2 * sps.cropLeft);
  d->cropRight = static_cast<int32_t>(2 * sps.cropRight);
  d->cropTop = static_cast<int32_t>(cropUnitY * sps.cropTop);
  d->cropBottom = static_cast<int32_t>(cropUnitY * sps.cropBottom);
  d->fullRange = sps.fullRange;
  d->timingPresent = sps.timingPresent;
  d->numUnitsInTick = sps.numUnitsInTick;
  d->timeScale = sps.timeScale;
  d->maxNumReorderFrames = sps.bitstreamRestriction ? static_cast<int32_t>(sps.maxNumReorderFrames) : -1;

  switch (st) {
    case kAvcSpsOk:
      return sps.cropLeft != 0 ? media::kErrUnsupported : media::kOk;
    case kAvcSpsProfile:
    case kAvcSpsUnsupportedFormat:
    case kAvcSpsTooManyRefs:
    case kAvcSpsSize:
    case kAvcSpsMbaff:
      return media::kErrUnsupported;
    case kAvcSpsPocType:
      return media::kErrStream;
    default:
      return media::kNoPicture;
  }
}

media::Result Decode(AvcDecoder* decoder, AvcDecodeIo* io) {
  if (!decoder || !io || !io->pictureStatus) return media::kErrArgument;
  if (decoder->nextContext < 0 || decoder->nextContext >= decoder->contextCount) return media::kErrRange;
  if (!decoder->contexts[decoder->nextContext]) return media::kErrArgument;
  auto aligned = [](const void* p) { return p && (reinterpret_cast<uintptr_t>(p) & 15) == 0; };
  if (!io->bitstream ||
      (!io->sharedOutput && (!aligned(io->lumaPlane) || !aligned(io->chromaPlaneA) || !aligned(io->chromaPlaneB)))) {
    return media::kErrMemory;
  }
  const AvcJobDesc job{AvcDec_DecodeJob, QueueHook, decoder, io, decoder->nextContext, 1};
  if (AvcPool_Submit(&decoder->pool, &job) != media::kOk) return media::kErrBusy;
  decoder->nextContext = (decoder->nextContext + 1) % decoder->contextCount;
  return media::kOk;
}

}  // namespace

int32_t AvcDec_ExportedCode(media::Result result, AvcCall call) {
  switch (result) {
    case media::kOk: return AVCDEC_OK;
    case media::kNoPicture: return AVCDEC_NONE;
    case media::kDamaged: return AVCDEC_ERR_DAMAGED;
    case media::kErrArgument: return AVCDEC_ERR_POINTER;
    case media::kErrMemory: return AVCDEC_ERR_MEMORY;
    case media::kErrRange: return AVCDEC_ERR_RANGE;
    case media::kErrUnsupported: return AVCDEC_ERR_UNSUPPORTED;
    case media::kErrAborted: return AVCDEC_ERR_ABORTED;
    case media::kErrBusy: return AVCDEC_REFUSED;
    case media::kErrThread: return AVCDEC_ERR_POOL;
    case media::kErrBudget: return AVCDEC_ERR_BUDGET;
    // A sequence set's information: a set the standard does not allow.
    case media::kErrStream: return call == AvcCall::kStreamInfo ? AVCDEC_ERR_DAMAGED : AVCDEC_ERR_DECODE;
    default: return AVCDEC_ERR_DECODE;
  }
}

extern "C" {

int32_t AVCDEC_GetMemSize(AvcDecParam* param) { return AvcDec_ExportedCode(GetMemSize(param)); }

int32_t AVCDEC_Create(AvcDecParam* param, AvcDecoder** handle) { return AvcDec_ExportedCode(Create(param, handle)); }

int32_t AVCDEC_SetControlFlag(AvcDecoder* decoder, int32_t value) {
  if (!decoder) return AvcDec_ExportedCode(media::kErrArgument);
  decoder->controlWord.store(value);
  return AvcDec_ExportedCode(media::kOk);
}

int32_t AVCDEC_GetUserData(AvcDecoder* decoder, int32_t contextIndex, uint8_t** block) {
  if (!decoder || !block) return AvcDec_ExportedCode(media::kErrArgument);
  if (contextIndex < 0 || contextIndex >= decoder->contextCount) return AvcDec_ExportedCode(media::kErrRange);
  const AvcDecodeContext* ctx = decoder->contexts[contextIndex];
  if (!ctx->controlWord) return 0;
  // A block is a 4-byte tag, a 16-bit little-endian length and the payload.
  auto tagged = [](const uint8_t* p, uint32_t size) {
    if (size < 4) return false;
    const uint32_t tag = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    return tag == 0x455A4952u || tag == 0x55524152u;
  };
  auto blockLength = [](const uint8_t* p, uint32_t size) -> int32_t {
    if (size < 6) return 0;
    const uint32_t total = (p[4] | p[5] << 8) + 6u;
    return total > size ? 0 : static_cast<int32_t>(total);
  };
  if (tagged(ctx->privateData1, ctx->privateSize1)) {
    *block = ctx->privateData1;
    return blockLength(ctx->privateData1, ctx->privateSize1);
  }
  *block = ctx->privateData2;
  if (tagged(ctx->privateData2, ctx->privateSize2)) return blockLength(ctx->privateData2, ctx->privateSize2);
  return static_cast<int32_t>(std::min(ctx->privateCount2, ctx->privateSize2));
}

int32_t AVCDEC_GetStreamInfo(uint8_t* nal, int32_t length, AvcStreamInfo* info) {
  return AvcDec_ExportedCode(GetStreamInfo(nal, length, info), AvcCall::kStreamInfo);
}

int32_t AVCDEC_Decode(AvcDecoder* decoder, AvcDecodeIo* io) { return AvcDec_ExportedCode(Decode(decoder, io)); }

int32_t AVCDEC_Abort(AvcDecoder* decoder) {
  if (!decoder) return AvcDec_ExportedCode(media::kErrArgument);
  ShutDown(decoder);
  return AvcDec_ExportedCode(media::kOk);
}

int32_t AVCDEC_WaitIdle(AvcDecoder* decoder) {
  if (!decoder) return AvcDec_ExportedCode(media::kErrArgument);
  AvcPool_WaitIdle(&decoder->pool);
  return AvcDec_ExportedCode(media::kOk);
}

int32_t AVCDEC_Close(AvcDecoder* decoder) {
  if (!decoder) return AvcDec_ExportedCode(media::kErrArgument);
  AvcPool_WaitIdle(&decoder->pool);
  AvcPool_Stop(&decoder->pool);
  for (int i = 0; i < decoder->contextCount; ++i) decoder->contexts[i]->~AvcDecodeContext();
  for (int i = 0; i <= kAvcMaxStores; ++i) decoder->stores[i].~AvcFrameStore();
  if (decoder->ownRegion) munmap(decoder->ownRegion, decoder->ownSize);
  decoder->~AvcDecoder();
  return AvcDec_ExportedCode(media::kOk);
}

int32_t AVCDEC_SetReleaseCallback(AvcDecoder* decoder, AvcReleaseCallback callback, void* user) {
  if (!decoder) return AvcDec_ExportedCode(media::kErrArgument);
  AvcPool_SetReleased(&decoder->pool, callback, user);
  return AvcDec_ExportedCode(media::kOk);
}

int32_t AVCDEC_SetOutputCallback(AvcDecoder* decoder, AvcPictureCallback callback, void* user) {
  if (!decoder) return AvcDec_ExportedCode(media::kErrArgument);
  for (int i = 0; i < decoder->contextCount; ++i) {
    decoder->contexts[i]->callback = callback;
    decoder->contexts[i]->callbackUser = user;
  }
  return AvcDec_ExportedCode(media::kOk);
}

const char* AVCDEC_ResultText(int32_t code) {
  switch (code) {
    case AVCDEC_OK: return "Success";
    case AVCDEC_REFUSED: return "Refused: no free job, or the decoder has stopped";
    case AVCDEC_NONE: return "No result";
    case AVCDEC_ERR_POINTER: return "A required pointer is null";
    case AVCDEC_ERR_MEMORY: return "A memory block, plane or bitstream is missing or unusable";
    case AVCDEC_ERR_RANGE: return "A parameter is out of range";
    case AVCDEC_ERR_DECODE: return "Decoding failed and the decoder shut down";
    case AVCDEC_ERR_DAMAGED: return "Damaged picture or unsupported feature";
    case AVCDEC_ERR_UNSUPPORTED: return "Unsupported stream";
    case AVCDEC_ERR_ABORTED: return "Decoding aborted";
    case AVCDEC_ERR_POOL: return "The worker threads did not start";
    case AVCDEC_ERR_BUDGET: return "The memory blocks would exceed the memory budget";
    default: return "unknown result code";
  }
}

}  // extern "C"
