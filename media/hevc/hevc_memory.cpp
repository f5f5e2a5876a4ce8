// The memory of the H.265 decoder: the sizes of the caller's buffers and the
// layout over them. Buffer 0 holds the handle, the records of the threading
// mode and decoder context 0; buffers 1 to T-1 one context each; then the
// picture buffers, each holding whole pictures. Only the records are set up at
// creation; a picture's memory is first touched when a picture needs it, and
// the working maps of a context when a picture is set up.
#include <cstring>
#include <new>

#include "hevc/hevc_decoder.h"
#include "studio_cpu.h"

namespace {

constexpr uint64_t kBufferLimit = 0x40000000u;     // 1 GiB per buffer
constexpr uint64_t kPictureBufferSplit = 47500000;  // a new buffer after this many bytes
// AlignIn moves a buffer's start forward by up to 64 bytes, and the carvers in HevcMem_Layout get
// 64 bytes less than the computed size, so this reserve has to stay at 64 or more.
constexpr uint64_t kSpare = 1024;                   // covers aligning the start of a buffer

uint64_t A64(uint64_t x) { return (x + 63) & ~uint64_t{63}; }
uint64_t A32(uint64_t x) { return (x + 31) & ~uint64_t{31}; }

// Sizes that both the counting and the placing code work from. w and h are the luma dimensions
// rounded up to a multiple of 8, wc, hc and n count coding tree blocks, and b is the bytes per
// sample. Bit 0 of mode asks for a frame pool, bit 1 for a slice pool in each group.
struct Geometry {
  int32_t mode, groups, contexts, perGroup;
  uint64_t w, h, wc, hc, n, b;
  HevcTileCapacity cap;
};

// The thread count picks the mode. With threadMode 1, 3 threads give mode 2 with one group of 3
// contexts, while 7 threads give mode 3 with two groups of 3. A single thread gives mode 0
// whatever threadMode says.
bool MakeGeometry(const HevcLayoutParams& p, Geometry* g) {
  if (p.threadCount < 1 || p.threadCount > kHevcMaxThreads) return false;
  if (p.threadMode != 0 && p.threadMode != 1) return false;
  if (p.threadCount == 1) {
    g->mode = 0;
    g->groups = g->contexts = 1;
  } else if (p.threadMode == 0) {
    g->mode = 1;
    g->groups = g->contexts = p.threadCount;
  } else if (p.threadCount <= 4) {
    g->mode = 2;
    g->groups = 1;
    g->contexts = p.threadCount;
  } else {
    g->mode = 3;
    g->groups = 2;
    // Rounded down to even so that both groups get the same number of contexts; an odd last thread
    // gets no context here.
    g->contexts = p.threadCount & ~1;
  }
  g->perGroup = g->contexts / g->groups;
  g->w = (static_cast<uint64_t>(p.width) + 7) & ~uint64_t{7};
  g->h = (static_cast<uint64_t>(p.height) + 7) & ~uint64_t{7};
  const uint64_t ctb = uint64_t{1} << p.ctbLog2;
  // A partly covered block at the right or bottom edge counts as a whole one: 1920x1080 with 64x64
  // blocks gives 30 by 17, so n is 510.
  g->wc = (g->w + ctb - 1) / ctb;
  g->hc = (g->h + ctb - 1) / ctb;
  g->n = g->wc * g->hc;
  g->b = p.highBitDepth ? 2 : 1;
  g->cap.wc = static_cast<int32_t>(g->wc);
  g->cap.hc = static_cast<int32_t>(g->hc);
  g->cap.n = static_cast<int32_t>(g->n);
  g->cap.w8 = static_cast<int32_t>(g->w / 8);
  g->cap.h8 = static_cast<int32_t>(g->h / 8);
  g->cap.w4 = static_cast<int32_t>(g->w / 4);
  g->cap.h4 = static_cast<int32_t>(g->h / 4);
  return true;
}

// A carve cursor: with base null it only counts.
struct Carver {
  uint8_t* base;
  uint64_t used;
  uint64_t limit;
  bool ok = true;
  // used advances even when nothing is returned, so a counting pass measures exactly what a
  // placing pass consumes. Once the limit is passed ok stays false and later calls return null,
  // which lets a caller make one check after its last Take.
  uint8_t* Take(uint64_t bytes, bool pad = true) {
    const uint64_t at = used;
    used += pad ? A64(bytes) : bytes;
    if (used > limit) ok = false;
    return base && ok ? base + at : nullptr;
  }
};

uint64_t SaoLineBytes(const Geometry& g) {
  return A32(g.w + 32) * 66 * g.b + 2 * A32(g.w / 2 + 32) * 34 * g.b;
}

// Carves one context (and fills its area pointers when c is not null).
void CarveContext(Carver* k, const Geometry& g, bool firstOfGroup, HevcContext* c) {
  uint8_t* rec = k->Take(sizeof(HevcContext));
  (void)rec;
  const uint64_t bsBytes = (g.w / 4) * (g.h / 8 + 1);
  const uint64_t map4 = (g.w / 4) * (g.h / 4);
  const uint64_t grid8 = (g.w / 8 + 1) * (g.h / 8 + 1);
  uint8_t* codingState = k->Take(kHevcCodingStateBytes);
  uint8_t* ctu = k->Take(sizeof(HevcCtuState));
  uint8_t* wavefront = k->Take(kHevcWavefrontStoreBytes);
  uint8_t* hBs = k->Take(bsBytes);
  uint8_t* vBs = k->Take(bsBytes);
  uint8_t* cbf = k->Take(map4);
  uint8_t* noDeblock = k->Take(map4);
  uint8_t* intraMode = k->Take(map4);
  uint8_t* sao = k->Take(g.n * kHevcSaoCtbBytes);
  uint8_t* deblock = k->Take(g.n * 8);
  uint8_t* split = k->Take(grid8);
  uint8_t* skip = k->Take(grid8);
  uint8_t* ctDepth = k->Take((g.w / 8) * (g.h / 8));
  uint8_t* across = k->Take(g.n);
  uint8_t* sliceAddr = k->Take(4 * g.n);
  uint8_t* qp = k->Take(grid8);
  uint8_t* emul = k->Take(4 * 1024);
  // Needs no padding to keep the next area on a 64-byte boundary: the line widths are multiples of
  // 32, and 32 * 66 and 2 * 32 * 34 are both multiples of 64.
  uint8_t* saoLines = k->Take(SaoLineBytes(g), false);
  uint8_t* jobIndex = k->Take(4 * (g.n + 1));
  uint8_t* jobResult = k->Take(4 * (g.n + 1));
  uint8_t* tables = nullptr;
  const uint64_t tableWords = static_cast<uint64_t>(HevcTileTables_Words(g.cap));
  // One block of tableWords for each PPS slot and one for the scratch PPS. The 5 is written out,
  // so it has to change together with kHevcPpsSlots. In a group's other contexts tables stays null
  // and the placing below is skipped.
  if (firstOfGroup) tables = k->Take(5 * 4 * tableWords);
  uint8_t* entries = k->Take(4 * g.n);
  uint8_t* starts = k->Take(4 * g.n);
  uint8_t* sizes = k->Take(4 * g.n);
  if (!c || !k->ok) return;
  c->codingState = codingState;
  c->ctu = reinterpret_cast<HevcCtuState*>(ctu);
  c->wavefrontStore = wavefront;
  c->horizontalBs = hBs;
  c->verticalBs = vBs;
  c->bsMapBytes = bsBytes;
  c->lumaCbf = cbf;
  c->noDeblock = noDeblock;
  c->intraMode = intraMode;
  c->map4Bytes = map4;
  c->saoParams = sao;
  c->deblockParams = deblock;
  c->splitFlags = split;
  c->skipFlags = skip;
  c->ctDepth = ctDepth;
  c->filterAcrossSlice = across;
  c->ctbSliceAddr = reinterpret_cast<int32_t*>(sliceAddr);
  c->qpMap = qp;
  c->emulationPos = reinterpret_cast<int32_t*>(emul);
  c->saoLines[0] = saoLines;
  // These offsets repeat the terms of SaoLineBytes: 66 luma lines, then 34 lines for each chroma
  // plane. Change both together.
  c->saoLines[1] = saoLines + A32(g.w + 32) * 66 * g.b;
  c->saoLines[2] = c->saoLines[1] + A32(g.w / 2 + 32) * 34 * g.b;
  c->jobIndex = reinterpret_cast<int32_t*>(jobIndex);
  c->jobResult = reinterpret_cast<int32_t*>(jobResult);
  c->entryOffsets = reinterpret_cast<int32_t*>(entries);
  c->substreamStart = reinterpret_cast<int32_t*>(starts);
  c->substreamSize = reinterpret_cast<int32_t*>(sizes);
  if (tables) {
    int32_t* w = reinterpret_cast<int32_t*>(tables);
    for (int i = 0; i < kHevcPpsSlots; ++i) HevcTileTables_Place(&c->sets.pps[i].tables, w + i * tableWords, g.cap);
    HevcTileTables_Place(&c->sets.ppsScratch.tables, w + kHevcPpsSlots * tableWords, g.cap);
  }
}

uint64_t ContextBytes(const Geometry& g, bool firstOfGroup) {
  Carver k{nullptr, 0, ~uint64_t{0}};
  CarveContext(&k, g, firstOfGroup, nullptr);
  return k.used;
}

// Counts the same records that HevcMem_Layout takes from buffer 0 ahead of context 0; a record
// added there must be added here too.
uint64_t TopBytes(const Geometry& g) {
  uint64_t top = A64(sizeof(HevcDecoder));
  if (g.mode & 1) top += A64(sizeof(HevcFramePool));
  if (g.mode & 2) top += g.groups * (A64(sizeof(HevcSlicePool)) + A64(4 * (g.n + 1)));
  return top;
}

// The terms stand in the order in which HevcMem_Picture hands the memory out, and both must match.
// For 8-bit 1920x1080 the luma plane is 1952 * 1112 bytes and each chroma plane 992 * 572.
uint64_t PictureBytes(const Geometry& g) {
  return A64(sizeof(HevcPicture)) + A64(kHevcMotionEntryBytes * (g.w / 4) * (g.h / 4)) +
         A64(sizeof(HevcRefLists*) * g.n) + A64(kHevcMaxSlices * sizeof(HevcRefLists)) +
         A64(A32(g.w + 32) * g.b * (g.h + 32)) + 2 * A64(A32(g.w / 2 + 32) * g.b * (g.h / 2 + 32));
}

// Buffer sizes into sizes[]; the number of buffers, or an error code.
int32_t ComputeSizes(const HevcLayoutParams& p, const Geometry& g, uint64_t* sizes, int32_t* pictureBuffer,
                     int32_t* pictureCount) {
  const uint64_t ctx0 = ContextBytes(g, true);
  const uint64_t ctxFirst = ctx0;
  const uint64_t ctxOther = ContextBytes(g, false);
  int32_t count = 0;
  sizes[count++] = TopBytes(g) + A64(ctx0 + kSpare);
  for (int32_t i = 1; i < g.contexts; ++i) {
    // The first context of each group is larger because it also holds the tile tables. With 6
    // contexts in two groups that is context 0 and context 3.
    const bool first = (i % g.perGroup) == 0;
    sizes[count++] = A64((first ? ctxFirst : ctxOther) + kSpare);
  }
  const int32_t pictures = g.groups + p.refPicCount + 1;
  const uint64_t pic = PictureBytes(g);
  uint64_t used = 0;
  int32_t inBuffer = 0;
  for (int32_t i = 0; i < pictures; ++i) {
    // The test comes before a picture is added, so a buffer may pass the threshold by up to one
    // picture and no picture straddles two buffers. With pictures of 20,000,000 bytes, three fit
    // (60,000,000) and the fourth opens a new buffer.
    if (inBuffer > 0 && used > kPictureBufferSplit) {
      sizes[count++] = A64(used + kSpare);
      used = 0;
      inBuffer = 0;
      // Keeps one entry of sizes free for the last buffer, which is written after the loop.
      if (count >= HEVCDEC_MAX_BUFFERS) return media::kErrMemory;
    }
    pictureBuffer[i] = count;
    used += pic;
    ++inBuffer;
  }
  sizes[count++] = A64(used + kSpare);
  *pictureCount = pictures;
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (sizes[i] > kBufferLimit) return media::kErrMemory;
    total += sizes[i];
  }
  // A budget of 0 selects the default. The widening comes before the shift, so a budget of 4096
  // MiB or more does not wrap in 32 bits.
  const uint64_t budget = static_cast<uint64_t>(p.budgetMiB ? p.budgetMiB : HEVCDEC_DEFAULT_MEMORY_MIB) << 20;
  if (total > budget) return media::kErrBudget;
  return count;
}

// Adds 64 rather than 63, so the result is always 1 to 64 bytes past the start: 0x1000 becomes
// 0x1040, and so does 0x103F.
uint8_t* AlignIn(void* buffer) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(buffer) + 64) & ~uintptr_t{63});
}

}  // namespace

// A parameter error returns before sizes is touched. After a memory or budget error every entry is
// zero, and on success the entries past the last buffer are zero.
media::Result HevcMem_Sizes(const HevcLayoutParams& p, uint32_t* sizes) {
  Geometry g;
  if (!MakeGeometry(p, &g)) return media::kErrRange;
  uint64_t s[HEVCDEC_MAX_BUFFERS] = {};
  int32_t where[kHevcMaxPictures];
  int32_t pictures = 0;
  const int32_t count = ComputeSizes(p, g, s, where, &pictures);
  for (int i = 0; i < HEVCDEC_MAX_BUFFERS; ++i) sizes[i] = 0;
  if (count < 0) return static_cast<media::Result>(count);
  // The narrowing loses nothing, since ComputeSizes has refused any buffer above 1 GiB.
  for (int32_t i = 0; i < count; ++i) sizes[i] = static_cast<uint32_t>(s[i]);
  return media::kOk;
}

// Recomputes the sizes from p and compares them with what was given, so p should be the parameters
// the buffers were sized with. Larger buffers are accepted. out is written only on success.
media::Result HevcMem_Layout(const HevcLayoutParams& p, void** buffers, const uint32_t* given, HevcDecoder** out) {
  Geometry g;
  if (!MakeGeometry(p, &g)) return media::kErrRange;
  uint64_t need[HEVCDEC_MAX_BUFFERS] = {};
  int32_t where[kHevcMaxPictures];
  int32_t pictures = 0;
  const int32_t count = ComputeSizes(p, g, need, where, &pictures);
  if (count < 0) return static_cast<media::Result>(count);
  for (int32_t i = 0; i < count; ++i) {
    if (!buffers[i] || given[i] == 0 || given[i] < need[i]) return media::kErrMemory;
  }

  // Buffer 0: the handle and the records of the mode.
  Carver k{AlignIn(buffers[0]), 0, need[0] - 64};
  HevcDecoder* d = new (k.Take(sizeof(HevcDecoder))) HevcDecoder();
  d->mode = g.mode;
  d->groupCount = g.groups;
  d->contextCount = g.contexts;
  d->abort.store(0);
  d->quit.store(0);
  d->width = p.width;
  d->height = p.height;
  d->highBitDepth = p.highBitDepth;
  d->framePool = nullptr;
  if (g.mode & 1) d->framePool = new (k.Take(sizeof(HevcFramePool))) HevcFramePool();
  for (int32_t gi = 0; gi < g.groups; ++gi) {
    HevcGroup& grp = d->groups[gi];
    grp.decoder = d;
    grp.index = gi;
    grp.contextCount = g.perGroup;
    grp.slicePool = nullptr;
    grp.rowProgress = nullptr;
    if (g.mode & 2) {
      grp.slicePool = new (k.Take(sizeof(HevcSlicePool))) HevcSlicePool();
      grp.rowProgress = reinterpret_cast<int32_t*>(k.Take(4 * (g.n + 1)));
    }
  }
  const uint32_t features = StudioCpu_Features();
  for (int32_t ci = 0; ci < g.contexts; ++ci) {
    // Context 0 carries on in buffer 0 right behind the handle and the pools; every other context
    // starts at the beginning of its own buffer.
    Carver kc = ci == 0 ? k : Carver{AlignIn(buffers[ci]), 0, need[ci] - 64};
    HevcContext* c = reinterpret_cast<HevcContext*>(kc.base + kc.used);
    // The record lies where the first Take of CarveContext will land. It has to be cleared before
    // that call, which stores the area pointers in it.
    memset(c, 0, sizeof(HevcContext));
    const int32_t gi = ci / g.perGroup;
    CarveContext(&kc, g, (ci % g.perGroup) == 0, c);
    if (!kc.ok) return media::kErrMemory;
    c->decoder = d;
    c->group = &d->groups[gi];
    c->indexInGroup = ci % g.perGroup;
    c->features = static_cast<int32_t>(features);
    c->refPicCount = p.refPicCount;
    c->createdWidth = p.width;
    c->createdHeight = p.height;
    // These hold the rounded size in luma samples, unlike cap.w8 and cap.h8, which count units of
    // 8 samples.
    c->w8 = static_cast<int32_t>(g.w);
    c->h8 = static_cast<int32_t>(g.h);
    c->ctbLog2 = p.ctbLog2;
    c->highBitDepth = p.highBitDepth;
    c->cap = g.cap;
    c->raPoc = 0x7FFFFFFF;
    c->sets.vpsNext = c->sets.spsNext = c->sets.ppsNext = 0;
    d->groups[gi].contexts[c->indexInGroup] = c;
  }

  // Picture buffers: only the addresses now.
  d->pictureCount = pictures;
  d->made.store(0);
  d->pictureBytes = PictureBytes(g);
  int32_t prevBuffer = -1;
  uint8_t* at = nullptr;
  for (int32_t i = 0; i < pictures; ++i) {
    if (where[i] != prevBuffer) {
      prevBuffer = where[i];
      at = AlignIn(buffers[where[i]]);
    }
    d->pictureBase[i] = at;
    d->pictures[i] = nullptr;
    // PictureBytes is a sum of multiples of 64, so each following picture in the buffer stays
    // aligned.
    at += d->pictureBytes;
  }
  *out = d;
  return media::kOk;
}

// Pictures are made in index order: asking for picture 3 first also makes 0, 1 and 2. An index out
// of range gives null.
HevcPicture* HevcMem_Picture(HevcDecoder* d, int32_t i) {
  if (i < 0 || i >= d->pictureCount) return nullptr;
  // The acquire load pairs with the release store at the end of the loop, so a thread that sees
  // the count also sees the finished picture and can skip the lock.
  if (i < d->made.load(std::memory_order_acquire)) return d->pictures[i];
  std::lock_guard<std::mutex> hold(d->makeLock);
  // Read again under the lock, because another thread may have made the picture while this one
  // waited.
  while (d->made.load() <= i) {
    const int32_t m = d->made.load();
    uint8_t* base = d->pictureBase[m];
    const uint64_t w = (static_cast<uint64_t>(d->width) + 7) & ~uint64_t{7};
    const uint64_t h = (static_cast<uint64_t>(d->height) + 7) & ~uint64_t{7};
    const uint64_t b = d->highBitDepth ? 2 : 1;
    const HevcContext* c0 = d->groups[0].contexts[0];
    const uint64_t n = static_cast<uint64_t>(c0->cap.n);
    HevcPicture* pic = new (base) HevcPicture();
    // From here q walks the areas in the order of PictureBytes. Only the record is constructed;
    // the motion field, the list arrays and the planes are not cleared.
    uint8_t* q = base + A64(sizeof(HevcPicture));
    pic->motion = q;
    q += A64(kHevcMotionEntryBytes * (w / 4) * (h / 4));
    pic->ctbRefLists = reinterpret_cast<HevcRefLists**>(q);
    q += A64(sizeof(HevcRefLists*) * n);
    pic->sliceLists = reinterpret_cast<HevcRefLists*>(q);
    q += A64(kHevcMaxSlices * sizeof(HevcRefLists));
    // Strides are in bytes: a width of 1920 gives 1952 at one byte per sample and 3904 at two.
    pic->planes.stride[0] = static_cast<int32_t>(A32(w + 32) * b);
    pic->planes.stride[1] = pic->planes.stride[2] = static_cast<int32_t>(A32(w / 2 + 32) * b);
    pic->planes.plane[0] = q;
    q += A64(static_cast<uint64_t>(pic->planes.stride[0]) * (h + 32));
    pic->planes.plane[1] = q;
    q += A64(static_cast<uint64_t>(pic->planes.stride[1]) * (h / 2 + 32));
    pic->planes.plane[2] = q;
    pic->ctbCount = static_cast<int32_t>(n);
    pic->flags.store(0);
    pic->progress.store(-1);
    d->pictures[m] = pic;
    // Has to come last, after the pointer is stored, since raising the count lets other threads
    // use the picture without the lock.
    d->made.store(m + 1, std::memory_order_release);
  }
  return d->pictures[i];
}
