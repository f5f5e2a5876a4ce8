// The deinterlacer: its refusals, the SSE2 kernels against the plain ones
// (with every read and write laid against inaccessible pages), both modes
// against a model of the filters written here in frame lines, and whole
// pictures of an interlaced clip against ffmpeg's motion-adaptive filter.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deinterlace.h"
#include "deinterlace/deinterlace_kernels.h"
#include "studio_cpu.h"
#include "studio_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// n bytes with an inaccessible page right after the last one (atEnd) or right
// before the first one, so a kernel that strays by one byte faults.
class Guarded {
 public:
  // Maps the rounded-up body plus one page on each side with no access, then opens only the body.
  // With 4096-byte pages, n = 5000 gives a body of 8192 and a mapping of 16384; atEnd puts the
  // first byte 3192 into the body, so byte 5000 would fall on the closed page.
  Guarded(size_t n, bool atEnd) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (n + page - 1) / page * page;
    size_ = body + 2 * page;
    void* m = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
      ADD_FAILURE() << "mmap failed";
      // map_ is still null here, so the destructor unmaps nothing and data() returns null.
      return;
    }
    map_ = static_cast<uint8_t*>(m);
    if (mprotect(map_ + page, body, PROT_READ | PROT_WRITE) != 0) ADD_FAILURE() << "mprotect failed";
    // Only one side is tight for a given placement: the other has up to a page of open slack
    // unless n fills whole pages. Callers therefore run both placements to catch strays in either
    // direction.
    data_ = atEnd ? map_ + page + body - n : map_ + page;
  }
  ~Guarded() {
    if (map_) munmap(map_, size_);
  }
  // The object owns its mapping; a copy would unmap the same range a second time.
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t* map_ = nullptr;
  size_t size_ = 0;
  uint8_t* data_ = nullptr;
};

enum class Fill { kRandom, kExtremes, kFlat, kNearby };

void FillBytes(uint8_t* p, size_t n, Fill fill, std::mt19937& rng) {
  // Drawn for each fill, used or not, so a call takes one value from the generator before any
  // per-sample draws.
  const uint8_t flat = static_cast<uint8_t>(rng());
  for (size_t i = 0; i < n; ++i) {
    switch (fill) {
      case Fill::kRandom: p[i] = static_cast<uint8_t>(rng()); break;
      case Fill::kExtremes: p[i] = (rng() & 1) ? 255 : 0; break;
      case Fill::kFlat: p[i] = flat; break;
      // rng() % 9 - 4 gives -4..4 around the flat value. The cast wraps instead of clipping: flat
      // 254 plus 4 is stored as 2, so a flat value near either limit also yields jumps between
      // dark and bright.
      case Fill::kNearby: p[i] = static_cast<uint8_t>(flat + static_cast<int>(rng() % 9) - 4); break;
    }
  }
}

// The kernel tables of the plain and the SSE2 tier.
DeinterlaceKernels Table(uint32_t features) {
  DeinterlaceKernels k{};
  Deinterlace_InitKernels(&k, features);
  return k;
}

TEST(DeinterlaceKernels, Sse2EqualsPlainOnEveryFill) {
  STUDIO_SKIP_WITHOUT_CPU(STUDIO_CPU_SSE2, "sse2");
  const DeinterlaceKernels plain = Table(0), sse2 = Table(STUDIO_CPU_SSE2);
  // Without these three checks a table that stayed on the plain kernels would be compared with
  // itself and pass.
  ASSERT_NE(plain.intra, sse2.intra);
  ASSERT_NE(plain.motion, sse2.motion);
  ASSERT_NE(plain.motionStrength2, sse2.motionStrength2);
  std::mt19937 rng(11);
  const Fill fills[] = {Fill::kRandom, Fill::kExtremes, Fill::kFlat, Fill::kNearby};
  struct Shape {
    int w, h, pitchFactor;  // field pitch = pitchFactor x w (1: fields apart, 2: interleaved)
  };
  // 16 x 6 is the smallest shape the kernels take: one vector per line, one filtered line in the
  // intra kernel and one row in the motion kernel.
  const Shape shapes[] = {{16, 6, 1}, {48, 10, 2}, {64, 16, 1}, {32, 12, 2}};
  for (const Shape& s : shapes) {
    const ptrdiff_t fp = ptrdiff_t{s.w} * s.pitchFactor;
    const int lines = s.h / 2;
    // The last line counts only its w samples, not a full pitch. For 48 x 10 at pitch 96 that is
    // 96 x 4 + 48 = 432 bytes, so with atEnd a read past the last sample hits the closed page even
    // for interleaved fields.
    const size_t fieldBytes = static_cast<size_t>(fp) * (lines - 1) + s.w;
    for (bool atEnd : {true, false}) {
      for (Fill fillT : fills) {
        for (Fill fillB : fills) {
          SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " pitch " << fp << " end " << atEnd << " fills "
                                          << int(fillT) << "," << int(fillB));
          Guarded top(fieldBytes, atEnd), bottom(fieldBytes, atEnd), prev(size_t(s.w) * lines, atEnd);
          FillBytes(top.data(), fieldBytes, fillT, rng);
          FillBytes(bottom.data(), fieldBytes, fillB, rng);
          // The previous field is packed at pitch w, unlike the other two. When both fields share
          // a fill it gets kNearby, so equal fills still meet a previous field drawn in another
          // way or around another flat value.
          FillBytes(prev.data(), size_t(s.w) * lines, fillT == fillB ? Fill::kNearby : fillT, rng);
          const size_t outBytes = size_t(s.w) * s.h;
          Guarded outPlain(outBytes, atEnd), outSse2(outBytes, atEnd);
          plain.intra(top.data(), bottom.data(), outPlain.data(), s.w, s.h, fp, s.w);
          sse2.intra(top.data(), bottom.data(), outSse2.data(), s.w, s.h, fp, s.w);
          ASSERT_EQ(0, std::memcmp(outPlain.data(), outSse2.data(), outBytes)) << "intra-field filter";

          // Row r reads bottom lines r to r + 2, so the last row that stays inside the field is
          // lines - 3.
          const int rows = lines - 2;
          // Output rows lie two lines apart, as in a real frame, and the buffer ends with the last
          // written row.
          const size_t motionBytes = size_t(s.w) * 2 * (rows - 1) + s.w;
          for (int strength = 2; strength <= 6; ++strength) {
            Guarded mPlain(motionBytes, atEnd), mSse2(motionBytes, atEnd);
            // Both buffers start with the same byte, so the untouched lines between output rows
            // compare equal, and a write into them by one kernel alone shows up as a mismatch.
            std::memset(mPlain.data(), 0x5A, motionBytes);
            std::memset(mSse2.data(), 0x5A, motionBytes);
            plain.motion(s.w, fp, s.w, 2 * s.w, rows, strength, prev.data(), bottom.data(), top.data() + fp,
                         mPlain.data());
            // Strength 2 goes through its dedicated kernel, so the general SSE2 kernel is compared
            // for strengths 3 to 6. The plain side uses its general kernel throughout.
            const DeintMotionFn vector = strength == 2 ? sse2.motionStrength2 : sse2.motion;
            vector(s.w, fp, s.w, 2 * s.w, rows, strength, prev.data(), bottom.data(), top.data() + fp, mSse2.data());
            ASSERT_EQ(0, std::memcmp(mPlain.data(), mSse2.data(), motionBytes)) << "motion, strength " << strength;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Whole pictures against a model

struct Picture {
  int w = 0, h = 0;
  Bytes y, u, v;
  Picture() = default;
  // The planes start zero-filled; the refusal test relies on this when it compares an output with
  // a fresh Picture. Chroma height may be odd: 720 x 486 gives planes of 360 x 243.
  Picture(int width, int height)
      : w(width), h(height), y(size_t(width) * height), u(size_t(width / 2) * (height / 2)),
        v(size_t(width / 2) * (height / 2)) {}
  bool operator==(const Picture& o) const { return y == o.y && u == o.u && v == o.v; }
};

int Clip(int v) { return std::min(255, std::max(0, v)); }
// The smaller of a and b is raised to the smaller of c and their maximum. For 9, 4, 6: min is 4,
// min(9, 6) is 6, and the result is 6.
int Median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
// a / 2^m rounded down, without relying on the shift of a negative number.
int FloorShift(int a, int m) { return a >= 0 ? a / (1 << m) : -((-a + (1 << m) - 1) / (1 << m)); }

// The filters in frame lines F[n]: even lines are the top field, odd lines
// the bottom field.
class Model {
 public:
  // Filters one picture and, in mode 0, remembers it for the next call. To stay in step with a
  // deinterlacer, a model must see the same accepted pictures in the same order, all of one size,
  // because the stored plane is indexed with the current width.
  Picture Run(const Picture& f, int mode, int strength) {
    Picture out(f.w, f.h);
    const int w = f.w, h = f.h;
    auto F = [&](const Bytes& plane, int n, int x) { return int(plane[size_t(n) * w + x]); };
    const bool motion = mode == 0 && havePrevious_;
    for (int n = 0; n < h; ++n) {
      for (int x = 0; x < w; ++x) {
        int value = F(f.y, n, x);
        if ((n & 1) && n != 1 && n != h - 1) {
          if (motion) {
            const int c0 = F(f.y, n - 2, x), c1 = value, c2 = F(f.y, n + 2, x);
            const int p0 = F(previous_, n - 2, x), p1 = F(previous_, n, x), p2 = F(previous_, n + 2, x);
            const int t1 = F(f.y, n - 1, x), t2 = F(f.y, n + 1, x);
            // All operands are non-negative, so dividing equals the kernel's shifts. Differences
            // 10 and 5 give outer = 8; with a centre difference of 3 the mean is 6, and strength 3
            // halves it to m = 3.
            const int outer = (std::abs(c0 - p0) + std::abs(c2 - p2) + 1) / 2;
            const int m = std::min(15, ((outer + std::abs(c1 - p1) + 1) / 2) / (1 << (strength - 2)));
            // Little motion keeps the stored detail nearly whole, much motion shifts it away. With
            // p1 = 100, p0 = 90, p2 = 93 and m = 3 the detail is 4 x (100 - 92) = 32, reduced to
            // 4. Rounding goes down, so a negative detail ends at -1, not 0: -5 shifted by 1 gives
            // -3.
            const int d = FloorShift(4 * (p1 - (p0 + p2 + 1) / 2), m);
            // The inner median limits the stored sample to the range of the two top neighbours;
            // the outer one keeps the result between that and the current sample c1. With t1 = 96,
            // t2 = 105, c1 = 97, p1 = 100 and d = 4 the candidate is 105 and the output is 100.
            value = Median(Clip((t1 + t2 + 1) / 2 + d), c1, Median(p1, t1, t2));
          } else {
            // The top neighbours' weights add up to 16 and the bottom weights to zero, so flat
            // areas pass unchanged. Neighbours of 100 around a sample of 120 give 1600 + 200 =
            // 1800, and 1800 >> 4 = 112.
            const int sum = 8 * (F(f.y, n - 1, x) + F(f.y, n + 1, x)) +
                            5 * (2 * value - F(f.y, n - 2, x) - F(f.y, n + 2, x));
            value = Clip(FloorShift(sum, 4));
          }
        }
        out.y[size_t(n) * w + x] = uint8_t(value);
      }
    }
    const int cw = w / 2;
    for (int n = 0; n < h / 2; ++n) {
      // Mode 0 doubles the top field's chroma lines; mode 1 weaves both fields.
      const int from = mode == 0 ? (n & ~1) : n;
      // With an odd number of chroma lines, such as 243, the last line (242) is even and so is its
      // own source in either mode.
      std::memcpy(&out.u[size_t(n) * cw], &f.u[size_t(from) * cw], size_t(cw));
      std::memcpy(&out.v[size_t(n) * cw], &f.v[size_t(from) * cw], size_t(cw));
    }
    // Stored only after the output is built, because the filter above needs the older picture.
    // Mode 1 leaves the store alone, so a later mode-0 picture is measured against the last mode-0
    // one, however many mode-1 pictures lie between.
    if (mode == 0) {
      previous_ = f.y;
      havePrevious_ = true;
    }
    return out;
  }

 private:
  // Holds the whole luma frame, though the motion branch reads only its odd lines, the bottom
  // field.
  Bytes previous_;
  bool havePrevious_ = false;
};

// A deinterlacer over its own block, made under a tier mask.
class Deinterlacer {
 public:
  // The size query must come first, since it fills p.size for the block. The tier mask is pinned
  // only for this constructor, which suffices because kernels are chosen in Create. The handle
  // lives inside block_, so that vector must not be resized or reallocated afterwards.
  Deinterlacer(int w, int h, uint32_t mask) {
    DEINTERLACE_PARAM p{uint32_t(w), uint32_t(h), nullptr, 0};
    EXPECT_EQ(DEINTERLACE_GetMemSize(&p), DEINTERLACE_OK);
    block_.resize(p.size);
    p.memory = block_.data();
    studio_test::ScopedCpuMask pin(mask);
    EXPECT_EQ(DEINTERLACE_Create(&p, &handle_), DEINTERLACE_OK);
  }
  // Runs one picture; separated: the fields one after the other in each plane.
  int32_t Run(const Picture& f, Picture* out, int mode, int strength, bool separated) {
    const int w = f.w, h = f.h, cw = w / 2;
    DEINTERLACE_IO io{};
    // Declared outside the branch because io points into it until Process returns.
    Picture fields(w, h);
    if (separated) {
      auto split = [](const Bytes& plane, Bytes& to, int width, int lines) {
        for (int n = 0; n < lines; ++n) {
          const int row = (n & 1) ? (lines + 1) / 2 + n / 2 : n / 2;
          std::memcpy(&to[size_t(row) * width], &plane[size_t(n) * width], size_t(width));
        }
      };
      split(f.y, fields.y, w, h);
      split(f.u, fields.u, cw, h / 2);
      split(f.v, fields.v, cw, h / 2);
      // Must match the split above: with an odd chroma height the top field has one line more than
      // the bottom one. Luma height is even, so h / 2 serves there.
      const int cTopLines = (h / 2 + 1) / 2;
      io = {fields.y.data(), fields.u.data(), fields.v.data(), fields.y.data() + size_t(w) * (h / 2),
            fields.u.data() + size_t(cw) * cTopLines, fields.v.data() + size_t(cw) * cTopLines,
            out->y.data(), out->u.data(), out->v.data(), w, cw, w, cw, mode, strength};
    } else {
      // Interleaved fields need no copying: the bottom field starts one line in, and each field
      // pitch spans two plane lines, which for chroma is 2 x cw = w.
      io = {f.y.data(), f.u.data(), f.v.data(), f.y.data() + w, f.u.data() + cw, f.v.data() + cw,
            out->y.data(), out->u.data(), out->v.data(), 2 * w, w, w, cw, mode, strength};
    }
    return DEINTERLACE_Process(handle_, &io);
  }
  DeinterlaceContext* handle() { return handle_; }

 private:
  Bytes block_;
  DeinterlaceContext* handle_ = nullptr;
};

Picture RandomPicture(int w, int h, Fill fill, std::mt19937& rng) {
  Picture p(w, h);
  FillBytes(p.y.data(), p.y.size(), fill, rng);
  // Chroma is random whatever the luma fill, because it is only copied: a line taken from the
  // wrong place will hardly match by chance.
  FillBytes(p.u.data(), p.u.size(), Fill::kRandom, rng);
  FillBytes(p.v.data(), p.v.size(), Fill::kRandom, rng);
  return p;
}

// The same picture with small changes in some samples, so the motion measure
// takes every value from none to the most.
Picture Nudged(const Picture& p, std::mt19937& rng) {
  Picture q = p;
  for (uint8_t& s : q.y) {
    // The spread is drawn per sample from 1, 2, 4 ... 256, and the change lies in -spread..spread:
    // a spread of 4 takes rng() % 9 - 4. Clipping prevents wrap-around here.
    const int spread = 1 << (rng() % 9);
    s = uint8_t(Clip(s + int(rng() % (2 * spread + 1)) - spread));
  }
  return q;
}

std::vector<uint32_t> TierMasks() {
  std::vector<uint32_t> masks = {0};
  // Without SSE2 the full mask would select the plain kernels again, so only mask 0 is run.
  if (studio_test::CpuHas(STUDIO_CPU_SSE2)) masks.push_back(STUDIO_CPU_ALL);
  return masks;
}

TEST(Deinterlace, BothModesAndLayoutsFollowTheModel) {
  struct Step {
    int mode, strength;
    int source;  // index into the picture list
  };
  // Mode 0 from the first picture; mode 1 first and then mode 0, whose first
  // picture has no stored field yet and is filtered within the field.
  const std::vector<std::vector<Step>> runs = {
      {{0, 3, 0}, {0, 3, 1}, {0, 2, 2}, {0, 6, 3}, {0, 4, 3}, {0, 5, 4}, {1, 0, 1}, {0, 3, 0}},
      {{1, 0, 0}, {1, 0, 1}, {0, 3, 2}, {0, 3, 3}},
  };
  // 720 x 486: the chroma planes have an odd number of lines.
  const int sizes[][2] = {{704, 480}, {720, 486}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    std::mt19937 rng(uint32_t(w + h));
    std::vector<Picture> pictures;
    pictures.push_back(RandomPicture(w, h, Fill::kNearby, rng));
    pictures.push_back(Nudged(pictures[0], rng));
    pictures.push_back(RandomPicture(w, h, Fill::kRandom, rng));
    // A copy of the picture before it gives zero motion, hence a shift of 0 and the full stored
    // detail.
    pictures.push_back(pictures[2]);
    pictures.push_back(RandomPicture(w, h, Fill::kExtremes, rng));
    for (uint32_t mask : TierMasks()) {
      for (size_t r = 0; r < runs.size(); ++r) {
        for (bool separated : {false, true}) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " mask " << mask << " run " << r << " separated "
                                          << separated);
          // Model and deinterlacer start afresh for each combination, so neither holds a stored
          // field at step 0. From there each step depends on those before it.
          Model model;
          Deinterlacer d(w, h, mask);
          for (size_t i = 0; i < runs[r].size(); ++i) {
            const Step& s = runs[r][i];
            const Picture expected = model.Run(pictures[size_t(s.source)], s.mode, s.strength);
            Picture out(w, h);
            ASSERT_EQ(d.Run(pictures[size_t(s.source)], &out, s.mode, s.strength, separated), DEINTERLACE_OK);
            ASSERT_TRUE(out.y == expected.y) << "luma of step " << i;
            ASSERT_TRUE(out.u == expected.u && out.v == expected.v) << "chroma of step " << i;
          }
        }
      }
    }
  }
}

// A still picture whose bottom field lies between its top-field neighbours
// comes out of mode 0 as the woven frame once the field is stored.
TEST(Deinterlace, StillPictureBetweenItsNeighboursComesOutWoven) {
  const int w = 704, h = 480;
  Picture f(w, h);
  // Rows rise by one per line so every bottom sample lies between its neighbours.
  for (int n = 0; n < h; ++n) {
    // The value grows by one every three lines and peaks at 159 + 6 = 165, so the cast never
    // wraps. With no motion c1 equals p1, and p1 already lies between t1 and t2; the inner median
    // is then c1, and the outer median returns c1 whatever the interpolated value.
    for (int x = 0; x < w; ++x) f.y[size_t(n) * w + x] = uint8_t(n / 3 + x % 7);
  }
  for (uint32_t mask : TierMasks()) {
    Deinterlacer d(w, h, mask);
    Picture out(w, h);
    // The first pass only fills the store and is filtered within the field; the second overwrites
    // out, and that result is the one checked.
    ASSERT_EQ(d.Run(f, &out, 0, 3, false), DEINTERLACE_OK);
    ASSERT_EQ(d.Run(f, &out, 0, 3, false), DEINTERLACE_OK);
    EXPECT_TRUE(out.y == f.y) << "mask " << mask;
  }
}

// ---------------------------------------------------------------------------
// Refusals

TEST(DeinterlaceInterface, SizesBlocksAndArgumentsAreChecked) {
  EXPECT_EQ(DEINTERLACE_GetMemSize(nullptr), DEINTERLACE_E_ARGUMENT);
  // The size query takes an odd height and rounds it down to whole field lines, 481 / 2 = 240,
  // while Create refuses the same height below.
  DEINTERLACE_PARAM p{704, 481, nullptr, 0};
  ASSERT_EQ(DEINTERLACE_GetMemSize(&p), DEINTERLACE_OK);
  EXPECT_EQ(p.size, 240u * 704 * 2 + 1068);
  // 32768 x 65536 x 2 is already 2^32, one more than 32 bits hold, before the constant is added.
  DEINTERLACE_PARAM huge{65536, 65536, nullptr, 0};
  EXPECT_EQ(DEINTERLACE_GetMemSize(&huge), DEINTERLACE_E_PARAMETER);

  struct Case {
    uint32_t w, h;
    int32_t result;
  };
  // 712 breaks the multiple of 16, 688 = 16 x 43 meets it but is too narrow, and 481 is tall
  // enough but odd. 65536 x 65536 meets the width and height rules and fails on memory size alone,
  // which Create reports as DEINTERLACE_E_SIZE, unlike GetMemSize.
  const Case cases[] = {{704, 480, DEINTERLACE_OK},       {1920, 1080, DEINTERLACE_OK},
                        {712, 480, DEINTERLACE_E_SIZE},   {703, 480, DEINTERLACE_E_SIZE},
                        {704, 479, DEINTERLACE_E_SIZE},   {704, 481, DEINTERLACE_E_SIZE},
                        {688, 576, DEINTERLACE_E_SIZE},   {65536, 65536, DEINTERLACE_E_SIZE}};
  // Exactly what 1920 x 1080 needs, the largest accepted case, so the smaller refused sizes cannot
  // be refused for a short block.
  Bytes block(1920 * 1080 + 1068);
  for (const Case& c : cases) {
    DEINTERLACE_PARAM q{c.w, c.h, block.data(), uint32_t(block.size())};
    DeinterlaceContext* handle = nullptr;
    EXPECT_EQ(DEINTERLACE_Create(&q, &handle), c.result) << c.w << "x" << c.h;
    // The handle must stay null after a refusal and be set after a success.
    EXPECT_EQ(handle != nullptr, c.result == DEINTERLACE_OK) << c.w << "x" << c.h;
  }
  DEINTERLACE_PARAM q{704, 480, block.data(), 0};
  ASSERT_EQ(DEINTERLACE_GetMemSize(&q), DEINTERLACE_OK);
  DeinterlaceContext* handle = nullptr;
  q.size -= 1;
  EXPECT_EQ(DEINTERLACE_Create(&q, &handle), DEINTERLACE_E_SIZE) << "a block one byte short";
  q.size += 1;
  EXPECT_EQ(DEINTERLACE_Create(nullptr, &handle), DEINTERLACE_E_ARGUMENT);
  EXPECT_EQ(DEINTERLACE_Create(&q, nullptr), DEINTERLACE_E_ARGUMENT);
  q.memory = nullptr;
  EXPECT_EQ(DEINTERLACE_Create(&q, &handle), DEINTERLACE_E_ARGUMENT);
  EXPECT_EQ(handle, nullptr);
}

TEST(DeinterlaceInterface, RefusedPicturesWriteNothingAndKeepTheStoredField) {
  const int w = 704, h = 480;
  std::mt19937 rng(5);
  const Picture first = RandomPicture(w, h, Fill::kNearby, rng), second = Nudged(first, rng);
  Deinterlacer d(w, h, STUDIO_CPU_ALL);
  Model model;
  Picture out(w, h);
  // Fills the store with the first picture's field; the model is run alongside so that both hold
  // the same state before the refusals.
  ASSERT_EQ(d.Run(first, &out, 0, 3, false), DEINTERLACE_OK);
  model.Run(first, 0, 3);

  struct Case {
    int mode, strength, pitchExtra;
    int32_t result;
  };
  // The last two rows pass a pitch of 2 x w + 1, one byte over the limit, and show that it is
  // refused in both modes. Strength 0 in the mode-1 row is not what is refused: other tests run
  // mode 1 with it successfully.
  const Case cases[] = {{0, 1, 0, DEINTERLACE_E_PARAMETER}, {0, 7, 0, DEINTERLACE_E_PARAMETER},
                        {2, 3, 0, DEINTERLACE_E_MODE},      {-1, 3, 0, DEINTERLACE_E_MODE},
                        {0, 3, 1, DEINTERLACE_E_PARAMETER}, {1, 0, 1, DEINTERLACE_E_PARAMETER}};
  for (const Case& c : cases) {
    Picture untouched(w, h);
    DEINTERLACE_IO io{second.y.data(), second.u.data(), second.v.data(), second.y.data() + w,
                      second.u.data() + w / 2, second.v.data() + w / 2, untouched.y.data(), untouched.u.data(),
                      untouched.v.data(), 2 * w + c.pitchExtra, w, w, w / 2, c.mode, c.strength};
    EXPECT_EQ(DEINTERLACE_Process(d.handle(), &io), c.result) << c.mode << " " << c.strength;
    EXPECT_TRUE(untouched == Picture(w, h)) << "a refused call wrote picture data";
  }
  DEINTERLACE_IO io{second.y.data(), second.u.data(), second.v.data(), second.y.data() + w, second.u.data() + w / 2,
                    second.v.data() + w / 2, out.y.data(), out.u.data(), out.v.data(), 2 * w, w, w, w / 2, 0, 3};
  EXPECT_EQ(DEINTERLACE_Process(nullptr, &io), DEINTERLACE_E_ARGUMENT);
  EXPECT_EQ(DEINTERLACE_Process(d.handle(), nullptr), DEINTERLACE_E_ARGUMENT);
  for (int slot = 0; slot < 9; ++slot) {
    // A fresh copy per pass leaves exactly one pointer null: slots 0 to 5 are the field planes, 6
    // to 8 the outputs.
    DEINTERLACE_IO missing = io;
    const uint8_t** planes[] = {&missing.topY, &missing.topC1, &missing.topC2, &missing.bottomY, &missing.bottomC1,
                                &missing.bottomC2};
    if (slot < 6) {
      *planes[slot] = nullptr;
    } else {
      uint8_t** dst[] = {&missing.dstY, &missing.dstC1, &missing.dstC2};
      *dst[slot - 6] = nullptr;
    }
    EXPECT_EQ(DEINTERLACE_Process(d.handle(), &missing), DEINTERLACE_E_ARGUMENT) << "plane " << slot;
  }
  // The refusals left the first picture's field in store, and a field pitch of
  // exactly 2 x width is taken.
  ASSERT_EQ(DEINTERLACE_Process(d.handle(), &io), DEINTERLACE_OK);
  // The refused calls all carried the second picture or no picture. Had one of them stored its
  // field, this picture would be measured against itself, with no motion, and differ from the
  // model.
  EXPECT_TRUE(out == model.Run(second, 0, 3));
}

// ---------------------------------------------------------------------------
// An interlaced clip against ffmpeg's motion-adaptive deinterlacer

Bytes ReadAll(const std::string& path) { return studio_test::ReadBytes(path); }

TEST(DeinterlaceOutside, InterlacedClipIsCloseToFfmpegsFilter) {
  studio_test::TempDir dir;
  const int w = 720, h = 576, frames = 10;
  const std::string clip = dir.File("tff.264"), woven = dir.File("woven.yuv"), filtered = dir.File("yadif.yuv");
  // Moving pictures at 50 per second, two at a time woven into one interlaced
  // frame (top field first), coded as interlaced H.264.
  ASSERT_EQ(studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=50", "-vf",
                                    "tinterlace=mode=interleave_top,setfield=tff", "-frames:v",
                                    std::to_string(frames), "-c:v", "libx264", "-preset", "veryfast", "-crf", "16",
                                    "-flags", "+ildct+ilme", "-top", "1", "-x264-params", "tff=1", "-pix_fmt",
                                    "yuv420p", clip}),
            0);
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", clip, "-f", "rawvideo", "-pix_fmt", "yuv420p", woven}), 0);
  ASSERT_EQ(studio_test::RunFfmpeg({"-i", clip, "-vf", "setfield=tff,yadif=mode=0:parity=tff", "-f", "rawvideo",
                                    "-pix_fmt", "yuv420p", filtered}),
            0);
  const Bytes in = ReadAll(woven), ref = ReadAll(filtered);
  const size_t frameBytes = size_t(w) * h * 3 / 2;
  // Checked before the loop, which indexes both buffers by frame without further bounds checks. A
  // 720 x 576 frame takes 414720 x 3 / 2 = 622080 bytes.
  ASSERT_EQ(in.size(), frameBytes * frames);
  ASSERT_EQ(ref.size(), frameBytes * frames);

  for (uint32_t mask : TierMasks()) {
    Deinterlacer d(w, h, mask);
    double lumaSum = 0, worstLuma = 1e9, worstChroma = 1e9, wovenSum = 0;
    for (int i = 0; i < frames; ++i) {
      Picture f(w, h), out(w, h);
      const uint8_t* src = in.data() + frameBytes * size_t(i);
      std::memcpy(f.y.data(), src, f.y.size());
      std::memcpy(f.u.data(), src + f.y.size(), f.u.size());
      std::memcpy(f.v.data(), src + f.y.size() + f.u.size(), f.v.size());
      // Frames must go through in order, as each is compared with the field stored by the one
      // before. Frame 0 has none and is filtered within the field.
      ASSERT_EQ(d.Run(f, &out, 0, 3, false), DEINTERLACE_OK);
      const uint8_t* r = ref.data() + frameBytes * size_t(i);
      const double luma = studio_test::Psnr(out.y.data(), r, out.y.size());
      const double chroma = std::min(studio_test::Psnr(out.u.data(), r + out.y.size(), out.u.size()),
                                     studio_test::Psnr(out.v.data(), r + out.y.size() + out.u.size(), out.v.size()));
      lumaSum += luma;
      // The unfiltered frame measured against the same reference gives the baseline that the
      // deinterlaced result has to beat.
      wovenSum += studio_test::Psnr(f.y.data(), r, f.y.size());
      worstLuma = std::min(worstLuma, luma);
      worstChroma = std::min(worstChroma, chroma);
    }
    const std::string tier = mask ? "sse2" : "plain";
    RecordProperty("luma_psnr_mean_db_" + tier, std::to_string(lumaSum / frames));
    RecordProperty("luma_psnr_min_db_" + tier, std::to_string(worstLuma));
    RecordProperty("chroma_psnr_min_db_" + tier, std::to_string(worstChroma));
    // No tier suffix, since this value depends only on the input and is the same in each pass.
    RecordProperty("woven_input_luma_psnr_mean_db", std::to_string(wovenSum / frames));
    std::printf("%s: luma PSNR against ffmpeg mean %.2f dB, min %.2f dB; chroma min %.2f dB; the woven input %.2f dB\n",
                tier.c_str(), lumaSum / frames, worstLuma, worstChroma, wovenSum / frames);
    // The filters differ, but both keep the top field and rebuild the bottom
    // lines from the same fields: far closer to each other than the woven input.
    EXPECT_GT(worstLuma, 30.0);
    // Three decibels of PSNR correspond to about half the mean squared error.
    EXPECT_GT(lumaSum / frames, wovenSum / frames + 3.0);
    EXPECT_GT(worstChroma, 25.0);
  }
}

}  // namespace
