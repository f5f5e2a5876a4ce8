/*
 * Supplies the kernel tests with repeatable random data, fill patterns, bounded test memory,
 * per-tier kernel tables and a benchmark runner. Random sequences derive from one base seed mixed
 * with a case name, so the seed has to be set before a generator is made. Destinations live in a
 * Surface, whose margins let the comparisons tell a wrong block from a write outside it. Sources
 * are checked by changing what a kernel should ignore and then by placing them against
 * inaccessible pages. Benchmarks are collected as setup functions, which add their entries only
 * when the runner starts.
 */
#include "avc/kernels/tests/kernel_harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace kernel_test {

namespace {

// Read whenever ForCase makes a generator, so a later change does not affect generators that
// already exist.
uint64_t g_baseSeed = 1;

// Keeps no state: equal inputs give equal outputs, which HashByte and ForCase depend on. Each step
// can be undone, so different inputs never give the same result.
uint64_t SplitMix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A byte that depends only on (seed, x, y), so every layout of a guarded
// source holds the same samples at the same window positions.
uint8_t HashByte(uint64_t seed, int x, int y) {
  // x fills the upper half of the key and y the lower one. Going through uint32_t keeps a negative
  // coordinate in its own half, where sign extension of -1 would otherwise spread over both.
  const uint64_t key = seed ^ (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) ^
                       static_cast<uint32_t>(y) * 0x9e3779b9u;
  return static_cast<uint8_t>(SplitMix(key) >> 56);
}

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// An anonymous mapping that starts inaccessible; pages are opened one by one.
class PageMap {
 public:
  // On failure base_ stays null, so callers must check ok() before they use Page or Protect.
  explicit PageMap(size_t pages) : size_(pages * PageSize()) {
    void* p = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      ADD_FAILURE() << "mmap of " << size_ << " bytes failed";
      size_ = 0;
      return;
    }
    base_ = static_cast<uint8_t*>(p);
  }
  ~PageMap() {
    if (base_ != nullptr) munmap(base_, size_);
  }
  // The object owns its mapping. A copy would unmap the same range a second time.
  PageMap(const PageMap&) = delete;
  PageMap& operator=(const PageMap&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* Page(size_t index) { return base_ + index * PageSize(); }
  // Protection covers a whole page, so a guard is exact only where the data touches a page
  // boundary.
  void Protect(size_t index, int prot) { mprotect(Page(index), PageSize(), prot); }

 private:
  uint8_t* base_ = nullptr;
  size_t size_;
};

}  // namespace

uint64_t BaseSeed() { return g_baseSeed; }
void SetBaseSeed(uint64_t seed) { g_baseSeed = seed; }

Rng Rng::ForCase(const std::string& name) {
  // Hashes the name byte by byte, so the order of characters counts, then mixes in the base seed.
  // The same name and seed restart the same sequence, which makes a failing case repeatable.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) h = (h ^ c) * 0x100000001b3ull;
  return Rng(SplitMix(h ^ g_baseSeed));
}

uint64_t Rng::Next() {
  // The step is odd, so the state runs through all 64-bit values before it repeats.
  state_ += 0x9e3779b97f4a7c15ull;
  return SplitMix(state_);
}

int Rng::Range(int lo, int hi) {
  // Both ends are included: Range(-2, 3) takes the remainder by 6 and returns -2..3. hi must not
  // be below lo, as hi = lo - 1 would divide by zero.
  return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1));
}

// ---------------------------------------------------------------------------
// Fills

const std::vector<Fill>& AllFills() {
  static const std::vector<Fill> fills = {Fill::kRandom,   Fill::kFlat,  Fill::kZero,   Fill::kMax,
                                          Fill::kExtremes, Fill::kPeaks, Fill::kValleys};
  return fills;
}

const char* FillName(Fill fill) {
  switch (fill) {
    case Fill::kRandom: return "random";
    case Fill::kFlat: return "flat";
    case Fill::kZero: return "zero";
    case Fill::kMax: return "max";
    case Fill::kExtremes: return "extremes";
    case Fill::kPeaks: return "peaks";
    case Fill::kValleys: return "valleys";
  }
  return "?";
}

uint8_t FillByte(Fill fill, int x, int y, uint8_t flat, Rng& rng) {
  // Signs of the six taps at offsets -2..3 from a tile's third sample.
  static const int kSign[6] = {1, -1, 1, 1, -1, 1};
  // The remainder of a negative number is negative in C++, and margins have negative coordinates.
  // Adding 6 brings it back into range: x = -1 gives 5, not index -1.
  const int sx = kSign[((x % 6) + 6) % 6];
  const int sy = kSign[((y % 6) + 6) % 6];
  switch (fill) {
    case Fill::kRandom: return rng.Byte();
    case Fill::kFlat: return flat;
    case Fill::kZero: return 0;
    case Fill::kMax: return 255;
    // Uses the top bit of the draw, so 0 and 255 are equally likely. Only this fill and kRandom
    // advance the generator.
    case Fill::kExtremes: return (rng.Next() >> 63) ? 255 : 0;
    // The product is the sign of the two-dimensional filter weight. Samples under positive weights
    // are 255 and the others 0, which drives such a filter to its maximum; kValleys is the inverse
    // and drives it to its minimum.
    case Fill::kPeaks: return sx * sy > 0 ? 255 : 0;
    case Fill::kValleys: return sx * sy > 0 ? 0 : 255;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Surfaces

Surface::Surface(int width, int height, int32_t stride, int marginX, int marginY)
    : width_(width), height_(height), marginX_(marginX), marginY_(marginY), stride_(stride) {
  const int rowBytes = width + 2 * marginX;
  const int32_t pitch = stride < 0 ? -stride : stride;
  // With a shorter stride the rows would overlap. The mistake is reported and the stride replaced
  // by the row length with its sign kept, so the test can continue in bounds.
  if (pitch < rowBytes) {
    ADD_FAILURE() << "stride " << stride << " is shorter than a row of " << rowBytes;
    stride_ = stride < 0 ? -rowBytes : rowBytes;
  }
  const size_t rows = static_cast<size_t>(height + 2 * marginY);
  const size_t absStride = static_cast<size_t>(stride_ < 0 ? -stride_ : stride_);
  // The last row has no gap after it. A 16x16 surface with margins of 3 all round and a stride of
  // 37 takes 21 * 37 + 22 = 799 bytes.
  bytes_.assign((rows - 1) * absStride + rowBytes, 0);
}

ptrdiff_t Surface::Offset(int x, int y) const {
  const ptrdiff_t rows = height_ + 2 * marginY_;
  const ptrdiff_t index = y + marginY_;
  // For a negative stride the top row is stored last, so adding the stride to a pointer moves one
  // row down with either sign. With 4 rows, no margins and a stride of -20, row 0 starts at byte
  // 60 and row 1 at byte 40.
  const ptrdiff_t rowIndex = stride_ > 0 ? index : rows - 1 - index;
  const ptrdiff_t absStride = stride_ < 0 ? -stride_ : stride_;
  return rowIndex * absStride + x + marginX_;
}

uint8_t* Surface::At(int x, int y) { return bytes_.data() + Offset(x, y); }
const uint8_t* Surface::At(int x, int y) const { return bytes_.data() + Offset(x, y); }

void Surface::Fill(kernel_test::Fill fill, Rng& rng) {
  const uint8_t flat = rng.Byte();
  // The margins are filled with the same pattern as the inside, continued at negative coordinates.
  for (int y = -marginY_; y < height_ + marginY_; ++y) {
    for (int x = -marginX_; x < width_ + marginX_; ++x) {
      *At(x, y) = FillByte(fill, x, y, flat, rng);
    }
  }
  // Bytes between rows (when the stride is longer than a row) get random values.
  const int rowBytes = width_ + 2 * marginX_;
  const size_t absStride = static_cast<size_t>(stride_ < 0 ? -stride_ : stride_);
  // The last row is left out because the buffer ends with it.
  for (size_t row = 0; row + 1 < static_cast<size_t>(height_ + 2 * marginY_); ++row) {
    for (size_t i = rowBytes; i < absStride; ++i) bytes_[row * absStride + i] = rng.Byte();
  }
}

std::vector<uint8_t> Surface::Block(int x, int y, int w, int h) const {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w) * h);
  // Rows are fetched through At, so the result runs from top to bottom and is tightly packed for
  // either sign of the stride.
  for (int j = 0; j < h; ++j) out.insert(out.end(), At(x, y + j), At(x, y + j) + w);
  return out;
}

void ExpectBytesEqual(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual,
                      int rowLength) {
  // The sizes must match before the loop, which indexes both vectors. A mismatch ends only this
  // function.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] != actual[i]) {
      // Only the first difference is reported, with its position from the packed index: index 21
      // in rows of 16 is sample (5, 1).
      ADD_FAILURE() << "sample (" << i % rowLength << ", " << i / rowLength << ") is "
                    << int(actual[i]) << ", expected " << int(expected[i]);
      return;
    }
  }
}

void ExpectBlockEquals(const std::vector<uint8_t>& expected, const Surface& actual, int x, int y,
                       int w, int h) {
  ExpectBytesEqual(expected, actual.Block(x, y, w, h), w);
}

void ExpectOnlyBlockChanged(const Surface& before, const Surface& after, int x, int y, int w,
                            int h) {
  // Both surfaces must have the same size, margins and stride, since the place of the block is
  // worked out from `after` and applied to both.
  ASSERT_EQ(before.bytes().size(), after.bytes().size());
  // Compare everything, then forgive the block itself.
  const uint8_t* b = before.bytes().data();
  const uint8_t* a = after.bytes().data();
  for (size_t i = 0; i < before.bytes().size(); ++i) {
    if (a[i] == b[i]) continue;
    bool inBlock = false;
    for (int j = 0; j < h && !inBlock; ++j) {
      // Taken from At and not from the byte index, so the test holds for negative strides too. The
      // gaps between rows count as outside the block.
      const ptrdiff_t rowStart = after.At(x, y + j) - a;
      inBlock = static_cast<ptrdiff_t>(i) >= rowStart && static_cast<ptrdiff_t>(i) < rowStart + w;
    }
    if (!inBlock) {
      ADD_FAILURE() << "byte " << i << " outside the " << w << "x" << h << " block changed from "
                    << int(b[i]) << " to " << int(a[i]);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Read windows

bool ReadWindow::Contains(int x, int y) const {
  for (const Rect& r : rects_) {
    // Rectangles include both end coordinates and may overlap.
    if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return true;
  }
  return false;
}

Rect ReadWindow::Bounds() const {
  // An empty window yields an end before its start, so the usual end - start + 1 gives a width and
  // height of 0.
  Rect b = rects_.empty() ? Rect{0, 0, -1, -1} : rects_[0];
  for (const Rect& r : rects_) {
    b.x0 = std::min(b.x0, r.x0);
    b.y0 = std::min(b.y0, r.y0);
    b.x1 = std::max(b.x1, r.x1);
    b.y1 = std::max(b.y1, r.y1);
  }
  return b;
}

ReadWindow ReadWindow::Shifted(int dx, int dy) const {
  ReadWindow out;
  for (const Rect& r : rects_) out.Add({r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy});
  return out;
}

std::vector<uint8_t> CheckReadWindow(const ReadWindow& window, uint64_t contentSeed,
                                     const GuardedRun& run, bool writable) {
  const Rect b = window.Bounds();
  const int bw = b.x1 - b.x0 + 1;
  const int bh = b.y1 - b.y0 + 1;
  const uint64_t outsideSeed = contentSeed ^ 0x5bd1e9955bd1e995ull;
  // Inside the window the sample depends on position alone. Outside it comes from another seed,
  // and a flip of 0xff inverts every bit, so each outside sample differs between the two runs:
  // 0x3a becomes 0xc5.
  auto sample = [&](int x, int y, uint8_t flip) -> uint8_t {
    return window.Contains(x, y) ? HashByte(contentSeed, x, y)
                                 : static_cast<uint8_t>(HashByte(outsideSeed, x, y) ^ flip);
  };

  // Two runs that differ only outside the window, on an odd stride with a
  // margin of changed bytes all around the bounding box.
  const int pad = 8;
  // Setting the low bit can only lengthen the row: a box 8 wide needs 24 bytes and gets a stride
  // of 25.
  const int32_t oddStride = (bw + 2 * pad) | 1;
  std::vector<uint8_t> first;
  for (uint8_t flip : {uint8_t{0}, uint8_t{0xff}}) {
    Surface src(bw, bh, oddStride, pad);
    for (int y = -pad; y < bh + pad; ++y) {
      for (int x = -pad; x < bw + pad; ++x) *src.At(x, y) = sample(x + b.x0, y + b.y0, flip);
    }
    // The kernel gets the address of window position (0, 0). If the box starts at x = -2, that is
    // column 2 of the surface.
    std::vector<uint8_t> out = run(src.At(-b.x0, -b.y0), oddStride);
    if (flip == 0) {
      first = out;
    } else if (out != first) {
      ADD_FAILURE() << "the output depends on samples outside the read window";
    }
  }

  // The bounding box against inaccessible pages: each row on its own page
  // with an inaccessible page on either side, its first or its last column
  // on the page boundary, rows going down or up in memory.
  const size_t page = PageSize();
  // Each row gets a single page below, so a wider box cannot be laid out.
  if (static_cast<size_t>(bw) > page) {
    ADD_FAILURE() << "read window wider than a page";
    return first;
  }
  for (int32_t sign : {1, -1}) {
    for (bool rightEdge : {false, true}) {
      SCOPED_TRACE(std::string("guard pages on the ") + (rightEdge ? "right" : "left") +
                   (sign > 0 ? ", stride > 0" : ", stride < 0"));
      // Rows use the even pages from 2 to 2 * bh, which leaves closed pages between them and at
      // both ends. Four rows take pages 2, 4, 6 and 8 of 11.
      PageMap map(2 * static_cast<size_t>(bh) + 3);
      if (!map.ok()) return first;
      auto pageOfRow = [&](int k) -> ptrdiff_t { return 2 + 2 * (sign > 0 ? k : bh - 1 - k); };
      auto columnOffset = [&](int x) -> ptrdiff_t {
        // For 4096-byte pages and columns -2..6, the right edge layout puts column 6 at offset
        // 4095 and column -2 at 4087. The left edge layout puts column -2 at 0.
        return rightEdge ? static_cast<ptrdiff_t>(page) - 1 - (b.x1 - x) : x - b.x0;
      };
      for (int k = 0; k < bh; ++k) {
        const size_t p = static_cast<size_t>(pageOfRow(k));
        map.Protect(p, PROT_READ | PROT_WRITE);
        // The same samples as in the run with flip 0, so the output must equal `first`. The page
        // has to be open for writing while it is filled and is closed to writes afterwards unless
        // the caller asks otherwise.
        for (int x = b.x0; x <= b.x1; ++x) map.Page(p)[columnOffset(x)] = sample(x, b.y0 + k, 0);
        if (!writable) map.Protect(p, PROT_READ);
      }
      // Two pages per row, so a step lands on the next data page and skips the closed one between.
      const int32_t stride = sign * 2 * static_cast<int32_t>(page);
      // The pointer at window position (0, 0), which may lie outside the box.
      const uint8_t* rowZero = map.Page(0) + pageOfRow(0) * static_cast<ptrdiff_t>(page) +
                               static_cast<ptrdiff_t>(0 - b.y0) * stride;
      const std::vector<uint8_t> out = run(rowZero + columnOffset(0), stride);
      if (out != first) ADD_FAILURE() << "output differs on the guarded layout";
    }
  }
  return first;
}

GuardedSpan::GuardedSpan(size_t n, Side side) {
  const size_t page = PageSize();
  // Rounded up to whole pages. A size of 0 opens no page, so the pointer lies between two closed
  // ones and any access faults.
  const size_t dataPages = (n + page - 1) / page;
  mapSize_ = (dataPages + 2) * page;
  void* p = mmap(nullptr, mapSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    ADD_FAILURE() << "mmap failed";
    mapSize_ = 0;
    return;
  }
  map_ = static_cast<uint8_t*>(p);
  uint8_t* open = map_ + page;
  if (dataPages > 0) mprotect(open, dataPages * page, PROT_READ | PROT_WRITE);
  // Only the chosen side touches a closed page. For 16 bytes guarded after, the data starts at
  // offset 4080 of a 4096-byte page, and the bytes before it can still be read. Checking both ends
  // takes two spans.
  data_ = side == kBefore ? open : open + dataPages * page - n;
}

GuardedSpan::~GuardedSpan() {
  if (map_ != nullptr) munmap(map_, mapSize_);
}

// ---------------------------------------------------------------------------
// Tiers

const std::vector<Tier>& KernelTiers() {
  static const std::vector<Tier> tiers = {kPlain, kMmx, kSse, kSse2, kAvx2};
  return tiers;
}

// Every feature bit of the tier must be present. The plain tier, with no bits, can run anywhere.
bool TierRunnable(const Tier& tier) { return (StudioCpu_Features() & tier.feature) == tier.feature; }

std::string TierMissing(const Tier& tier) {
  if (TierRunnable(tier)) return "";
  // Separates what the processor lacks from what it has but the active feature set excludes, so a
  // skipped test can state the reason.
  if ((StudioCpu_Probed() & tier.feature) != tier.feature) {
    return std::string("the processor has no ") + tier.name + " tier";
  }
  return std::string("the tier mask leaves out the ") + tier.name + " tier";
}

const AvcKernelTable& TierTable(const Tier& tier) {
  // Tables are filled once per tier name and kept. Map elements do not move on insertion, so
  // returned references stay valid when other tiers are added.
  static std::map<std::string, AvcKernelTable> tables;
  static std::mutex lock;
  // Held while the table is filled, so a second thread cannot get one that is half done.
  std::lock_guard<std::mutex> hold(lock);
  auto it = tables.find(tier.name);
  if (it == tables.end()) {
    uint32_t word = 0;
    StudioCpu_MaskFromName(tier.name, &word);
    it = tables.emplace(tier.name, AvcKernelTable{}).first;
    AvcDsp_FillKernelTable(&it->second, word);
  }
  return it->second;
}

// ---------------------------------------------------------------------------
// Benchmarks

BenchRegistry& BenchRegistry::Get() {
  // Created on first use, so static initialisers in other source files can register in any order.
  static BenchRegistry registry;
  return registry;
}

int BenchRegistry::AddSetup(void (*setup)()) {
  setups_.push_back(setup);
  // The count is returned so that a namespace-scope constant can be initialised by the call.
  return static_cast<int>(setups_.size());
}

void BenchRegistry::Add(const std::string& kernel, const Tier& tier, BenchCall call) {
  entries_.push_back({kernel, tier, std::move(call)});
}

int BenchRegistry::Run(const std::string& filter, double msPerCase) {
  using Clock = std::chrono::steady_clock;
  // Setups run here and append to entries_, so a second call to Run would list their benchmarks
  // twice.
  for (auto setup : setups_) setup();
  std::map<std::string, double> plainNs;
  std::printf("%-28s %-6s %12s %9s\n", "kernel", "tier", "ns/call", "speed-up");
  int timed = 0;
  for (Entry& e : entries_) {
    if (e.kernel.find(filter) == std::string::npos || !TierRunnable(e.tier)) continue;
    for (uint32_t i = 0; i < 256; ++i) e.call(i);  // warm the caches
    uint64_t calls = 0;
    const Clock::time_point start = Clock::now();
    double elapsedMs = 0;
    // The clock is read once per 256 calls, which keeps its cost out of the result. At least one
    // batch runs even for a time limit of 0, so the division below has a nonzero count.
    do {
      for (uint32_t i = 0; i < 256; ++i) e.call(static_cast<uint32_t>(calls + i));
      calls += 256;
      elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    } while (elapsedMs < msPerCase);
    // Milliseconds to nanoseconds per call: 2.56 ms for 512 calls is 5000 ns.
    const double ns = elapsedMs * 1e6 / static_cast<double>(calls);
    // Entries run in the order they were added, so the plain version must come before the other
    // tiers of the same kernel for a speed-up to be printed. A plain time of 40 ns against 10 ns
    // shows as 4.00x.
    if (e.tier.feature == 0) plainNs[e.kernel] = ns;
    const auto plain = plainNs.find(e.kernel);
    if (plain != plainNs.end() && e.tier.feature != 0) {
      std::printf("%-28s %-6s %12.1f %8.2fx\n", e.kernel.c_str(), e.tier.name, ns,
                  plain->second / ns);
    } else {
      std::printf("%-28s %-6s %12.1f %9s\n", e.kernel.c_str(), e.tier.name, ns, "");
    }
    ++timed;
  }
  // Also printed when names match but none of their tiers can run on this processor.
  if (timed == 0) std::printf("no kernel matches \"%s\"\n", filter.c_str());
  return 0;
}

}  // namespace kernel_test
