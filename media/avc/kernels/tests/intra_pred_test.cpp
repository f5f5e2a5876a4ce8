// Intra prediction kernels against a reference written from the standard's
// intra prediction processes (4x4, 8x8 with reference filtering, 16x16,
// chroma), for every mode, every meaningful availability, both top-left
// sources, left samples with step 1 and with the picture stride, and fills up
// to the extremes. Neighbour samples lie in guarded spans holding only the
// samples that are available, so a kernel that reads anything else faults.
#include <functional>
#include <memory>
#include <sstream>

#include "avc/kernels/tests/kernel_harness.h"

namespace kernel_test {
namespace {

// These bits go unchanged to the kernels as their availability argument, so the values here must
// agree with the ones the kernels test.
enum : uint32_t { kLeft = 0x1, kTop = 0x2, kTopRight = 0x4, kTopLeft = 0x8 };

// Plane prediction extrapolates and can leave 0..255. Without the clip the cast to a byte would
// wrap, so 300 would become 44 instead of 255.
int Clip1(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// ---------------------------------------------------------------------------
// The reference: the standard's p[x, y] around one block of one component.

struct Neighbours {
  // Also the border between top and top-right samples: p[x, -1] with x >= n counts as top-right.
  int n = 0;  // block size
  int corner = 0;
  // Sixteen entries cover the longest line needed: a 16x16 top edge, or the 8 top and 8 top-right
  // samples of an 8x8 block. A 4x4 block uses the first 8.
  int top[16] = {};   // p[0..15, -1]
  int left[16] = {};  // p[-1, 0..15]
  // Says which samples count as present. The arrays hold values for absent samples too, so a
  // formula must ask the flags and not look at the values.
  uint32_t flags = 0;

  bool Has(uint32_t bit) const { return (flags & bit) != 0; }

  // p[x, y] for x = -1 or y = -1; an unavailable sample is a fault of the
  // reference itself.
  int P(int x, int y) const {
    // The value is fetched whether or not it is available, so a wrong read is reported and the
    // calculation still finishes. Indices are not checked: x and y must stay within -1..15.
    bool ok;
    int v;
    if (x == -1 && y == -1) {
      ok = Has(kTopLeft);
      v = corner;
    } else if (y == -1) {
      // For n = 4, p[3, -1] needs only kTop, while p[4, -1] needs kTop and kTopRight together.
      ok = x < n ? Has(kTop) : (Has(kTop) && Has(kTopRight));
      v = top[x];
    } else {
      ok = Has(kLeft);
      v = left[y];
    }
    if (!ok) ADD_FAILURE() << "reference read unavailable p[" << x << ", " << y << "]";
    return v;
  }
};

using Block = std::vector<uint8_t>;

// Both sums go through P, so a DC formula that adds up a missing edge is reported like any other
// wrong read.
int SumTop(const Neighbours& nb, int from, int count) {
  int s = 0;
  for (int i = 0; i < count; ++i) s += nb.P(from + i, -1);
  return s;
}
int SumLeft(const Neighbours& nb, int from, int count) {
  int s = 0;
  for (int i = 0; i < count; ++i) s += nb.P(-1, from + i);
  return s;
}

// Intra_4x4 (n = 4) and Intra_8x8 (n = 8) prediction, modes 0..8, from the
// samples p (4x4) or the filtered samples p' (8x8): the standard gives both
// sizes the same formulas with the block size in them.
Block RefNxN(int n, int mode, const Neighbours& nb) {
  // Reading through P checks the availability of each term. The top-right samples must already be
  // substituted, and for 8x8 the samples already filtered, because nothing here does either.
  auto p = [&](int x, int y) { return nb.P(x, y); };
  const int log2n = n == 4 ? 2 : 3;
  Block out(n * n);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      int v = 0;
      switch (mode) {
        case 0: v = p(x, -1); break;
        case 1: v = p(-1, y); break;
        case 2:
          if (nb.Has(kTop) && nb.Has(kLeft)) {
            // With both edges there are 2n samples, hence the extra shift. For n = 4, a top of 10s
            // and a left of 20s give (40 + 80 + 4) >> 3 = 15.
            v = (SumTop(nb, 0, n) + SumLeft(nb, 0, n) + n) >> (log2n + 1);
          } else if (nb.Has(kLeft)) {
            v = (SumLeft(nb, 0, n) + n / 2) >> log2n;
          } else if (nb.Has(kTop)) {
            v = (SumTop(nb, 0, n) + n / 2) >> log2n;
          } else {
            v = 128;
          }
          break;
        case 3:
          // The bottom right sample would need p[2n, -1], one past the line, so the last sample is
          // weighted 3 instead. For n = 4 that is (p[6] + 3 * p[7] + 2) >> 2.
          v = (x == n - 1 && y == n - 1)
                  ? (p(2 * n - 2, -1) + 3 * p(2 * n - 1, -1) + 2) >> 2
                  : (p(x + y, -1) + 2 * p(x + y + 1, -1) + p(x + y + 2, -1) + 2) >> 2;
          break;
        case 4:
          // Samples on one down-right diagonal share a value. Above the main diagonal the taps lie
          // on the top line, below it on the left column, and on it they meet around the corner.
          // With x = 1, y = 0 the first tap is already p[-1, -1].
          if (x > y) {
            v = (p(x - y - 2, -1) + 2 * p(x - y - 1, -1) + p(x - y, -1) + 2) >> 2;
          } else if (x < y) {
            v = (p(-1, y - x - 2) + 2 * p(-1, y - x - 1) + p(-1, y - x) + 2) >> 2;
          } else {
            v = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
          }
          break;
        case 5: {
          // z tells where the steep diagonal through (x, y) meets the edge. Even values from 0
          // fall between two top samples and take two taps, odd positive ones take three, -1 is
          // centred on the corner, and lower ones run down the left column. For x = 0, y = 2, z is
          // -2 and the taps are p[-1, 1], p[-1, 0] and p[-1, -1].
          const int z = 2 * x - y;
          if (z >= 0 && z % 2 == 0) {
            v = (p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 1) >> 1;
          } else if (z > 0) {
            v = (p(x - (y >> 1) - 2, -1) + 2 * p(x - (y >> 1) - 1, -1) + p(x - (y >> 1), -1) + 2) >>
                2;
          } else if (z == -1) {
            v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
          } else {
            v = (p(-1, y - 2 * x - 1) + 2 * p(-1, y - 2 * x - 2) + p(-1, y - 2 * x - 3) + 2) >> 2;
          }
          break;
        }
        case 6: {
          // The same scheme as mode 5 with x and y exchanged, so the left column takes the main
          // role and z below -1 runs along the top line. For x = 2, y = 0 the taps are p[1, -1],
          // p[0, -1] and p[-1, -1].
          const int z = 2 * y - x;
          if (z >= 0 && z % 2 == 0) {
            v = (p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 1) >> 1;
          } else if (z > 0) {
            v = (p(-1, y - (x >> 1) - 2) + 2 * p(-1, y - (x >> 1) - 1) + p(-1, y - (x >> 1)) + 2) >>
                2;
          } else if (z == -1) {
            v = (p(-1, 0) + 2 * p(-1, -1) + p(0, -1) + 2) >> 2;
          } else {
            v = (p(x - 2 * y - 1, -1) + 2 * p(x - 2 * y - 2, -1) + p(x - 2 * y - 3, -1) + 2) >> 2;
          }
          break;
        }
        case 7:
          // Even rows average two samples and odd rows filter three, moving one sample right every
          // two rows. For n = 4 the furthest read is p[6, -1], at x = y = 3, so top-right samples
          // are needed.
          v = (y % 2 == 0) ? (p(x + (y >> 1), -1) + p(x + (y >> 1) + 1, -1) + 1) >> 1
                           : (p(x + (y >> 1), -1) + 2 * p(x + (y >> 1) + 1, -1) +
                              p(x + (y >> 1) + 2, -1) + 2) >>
                                 2;
          break;
        case 8: {
          // z counts half steps down the left column. For n = 4, z = 5 is the last position that
          // still blends, using p[-1, 2] and three times p[-1, 3]. Beyond it only the last sample
          // is left to repeat, and no branch reads below p[-1, n - 1].
          const int z = x + 2 * y;
          if (z > 2 * n - 3) {
            v = p(-1, n - 1);
          } else if (z == 2 * n - 3) {
            v = (p(-1, n - 2) + 3 * p(-1, n - 1) + 2) >> 2;
          } else if (z % 2 == 0) {
            v = (p(-1, y + (x >> 1)) + p(-1, y + (x >> 1) + 1) + 1) >> 1;
          } else {
            v = (p(-1, y + (x >> 1)) + 2 * p(-1, y + (x >> 1) + 1) + p(-1, y + (x >> 1) + 2) + 2) >>
                2;
          }
          break;
        }
      }
      // No clip is needed: in each formula the weights add up to the divisor, so the result stays
      // between the smallest and largest input.
      out[n * y + x] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

// Intra_4x4: p[4..7, -1] missing while p[3, -1] is there are replaced by
// p[3, -1].
Block Ref4x4(int mode, Neighbours nb) {
  // nb is a copy, so the substitution does not reach the caller's samples. The flag has to be set
  // along with the values, or P would report the reads of p[4..7, -1]. Without any top line
  // nothing is replaced.
  if (nb.Has(kTop) && !nb.Has(kTopRight)) {
    for (int x = 4; x < 8; ++x) nb.top[x] = nb.top[3];
    nb.flags |= kTopRight;
  }
  return RefNxN(4, mode, nb);
}

// The reference sample filtering of Intra_8x8: p' from p.
Neighbours Filter8x8(Neighbours nb) {
  // The substitution comes before the filter, because f.top[7] already reads p[8, -1] and the
  // samples up to p[15, -1] are filtered as well.
  if (nb.Has(kTop) && !nb.Has(kTopRight)) {
    for (int x = 8; x < 16; ++x) nb.top[x] = nb.top[7];
    nb.flags |= kTopRight;
  }
  auto p = [&](int x, int y) { return nb.P(x, y); };
  // Results go to a second copy while p keeps reading nb, so each filtered sample is made from
  // unfiltered neighbours. Filtering in place would feed p'[x - 1] into p'[x]. The copy also
  // carries the flags, including the substituted top-right.
  Neighbours f = nb;
  if (nb.Has(kTop)) {
    // Without the corner its weight moves to the sample itself: p[0] = 10 and p[1] = 14 give (30 +
    // 14 + 2) >> 2 = 11.
    f.top[0] = nb.Has(kTopLeft) ? (p(-1, -1) + 2 * p(0, -1) + p(1, -1) + 2) >> 2
                                : (3 * p(0, -1) + p(1, -1) + 2) >> 2;
    for (int x = 1; x < 15; ++x) f.top[x] = (p(x - 1, -1) + 2 * p(x, -1) + p(x + 1, -1) + 2) >> 2;
    // The line ends here, so the missing right neighbour is replaced by a third share of the last
    // sample.
    f.top[15] = (p(14, -1) + 3 * p(15, -1) + 2) >> 2;
  }
  if (nb.Has(kTopLeft)) {
    // The corner is smoothed only with edges that exist. With the top line alone, a corner of 100
    // and p[0, -1] = 60 give (300 + 60 + 2) >> 2 = 90, and with neither edge it passes through
    // unchanged.
    if (!nb.Has(kTop) || !nb.Has(kLeft)) {
      if (nb.Has(kTop)) {
        f.corner = (3 * p(-1, -1) + p(0, -1) + 2) >> 2;
      } else if (nb.Has(kLeft)) {
        f.corner = (3 * p(-1, -1) + p(-1, 0) + 2) >> 2;
      } else {
        f.corner = p(-1, -1);
      }
    } else {
      f.corner = (p(0, -1) + 2 * p(-1, -1) + p(-1, 0) + 2) >> 2;
    }
  }
  if (nb.Has(kLeft)) {
    // The left column follows the rule of the top line, but ends after 8 samples because nothing
    // below the block is used.
    f.left[0] = nb.Has(kTopLeft) ? (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1) + 2) >> 2
                                 : (3 * p(-1, 0) + p(-1, 1) + 2) >> 2;
    for (int y = 1; y < 7; ++y) f.left[y] = (p(-1, y - 1) + 2 * p(-1, y) + p(-1, y + 1) + 2) >> 2;
    f.left[7] = (p(-1, 6) + 3 * p(-1, 7) + 2) >> 2;
  }
  return f;
}

// The DC mode also works on filtered samples, since the whole edge is filtered before any mode is
// evaluated.
Block Ref8x8(int mode, Neighbours nb) { return RefNxN(8, mode, Filter8x8(nb)); }

// Intra_16x16 by the standard's mode number (0 vertical, 1 horizontal, 2 DC,
// 3 plane).
Block Ref16x16(int mode, const Neighbours& nb) {
  auto p = [&](int x, int y) { return nb.P(x, y); };
  Block out(256);
  int h = 0, v = 0;
  // The gradients are summed for plane mode only. In the other modes these reads could touch
  // missing edges, and P would report them.
  if (mode == 3) {
    for (int i = 0; i < 8; ++i) {
      // Mirrored pairs around p[7] are weighted 1 to 8. At i = 7 the second term is p[-1, -1],
      // which is why plane mode needs the top-left sample besides both edges.
      h += (i + 1) * (p(8 + i, -1) - p(6 - i, -1));
      v += (i + 1) * (p(-1, 8 + i) - p(-1, 6 - i));
    }
  }
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int s = 0;
      switch (mode) {
        case 0: s = p(x, -1); break;
        case 1: s = p(-1, y); break;
        case 2:
          if (nb.Has(kTop) && nb.Has(kLeft)) {
            s = (SumTop(nb, 0, 16) + SumLeft(nb, 0, 16) + 16) >> 5;
          } else if (nb.Has(kLeft)) {
            s = (SumLeft(nb, 0, 16) + 8) >> 4;
          } else if (nb.Has(kTop)) {
            s = (SumTop(nb, 0, 16) + 8) >> 4;
          } else {
            s = 128;
          }
          break;
        case 3: {
          const int a = 16 * (p(-1, 15) + p(15, -1));
          // The scaling turns the weighted sum into a slope in 1/32 units. A top line rising by 1
          // per sample, corner included, gives h = 408 and b = (2040 + 32) >> 6 = 32, exactly one
          // level per column after the final shift by 5.
          const int b = (5 * h + 32) >> 6, c = (5 * v + 32) >> 6;
          s = Clip1((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
          break;
        }
      }
      out[16 * y + x] = static_cast<uint8_t>(s);
    }
  }
  return out;
}

// One 8x8 chroma component by intra_chroma_pred_mode (0 DC, 1 horizontal,
// 2 vertical, 3 plane).
Block RefChroma(int mode, const Neighbours& nb) {
  // Handles a single component with n = 8. The interleaving of the two components is left to the
  // callers.
  auto p = [&](int x, int y) { return nb.P(x, y); };
  Block out(64);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      int s = 0;
      switch (mode) {
        case 0: {
          // DC is worked out separately for each 4x4 quarter, and these are its origin: x = 5, y =
          // 2 belongs to the quarter at (4, 0).
          const int xO = x & ~3, yO = y & ~3;
          const bool top = nb.Has(kTop), left = nb.Has(kLeft);
          // A missing edge is not summed, as P would report it. The zero put in its place is never
          // used, because each choice below tests availability first.
          const int sumT = top ? SumTop(nb, xO, 4) : 0, sumL = left ? SumLeft(nb, yO, 4) : 0;
          // The two quarters on the main diagonal average both edges when they can. The top right
          // quarter prefers the top samples even if the left ones exist, and the bottom left
          // quarter prefers the left ones. Each falls back to the other edge, then to 128.
          if ((xO == 0 && yO == 0) || (xO > 0 && yO > 0)) {
            s = top && left ? (sumT + sumL + 4) >> 3
                : left      ? (sumL + 2) >> 2
                : top       ? (sumT + 2) >> 2
                            : 128;
          } else if (xO > 0) {
            s = top ? (sumT + 2) >> 2 : left ? (sumL + 2) >> 2 : 128;
          } else {
            s = left ? (sumL + 2) >> 2 : top ? (sumT + 2) >> 2 : 128;
          }
          break;
        }
        case 1: s = p(-1, y); break;
        case 2: s = p(x, -1); break;
        case 3: {
          int h = 0, v = 0;
          for (int i = 0; i < 4; ++i) {
            // Four pairs around p[3] are weighted 1 to 4, the last one again reaching the corner.
            // A rise of 1 per sample gives h = 60 and b = (2040 + 32) >> 6 = 32, the same unit
            // slope as in the 16x16 case.
            h += (i + 1) * (p(4 + i, -1) - p(2 - i, -1));
            v += (i + 1) * (p(-1, 4 + i) - p(-1, 2 - i));
          }
          const int a = 16 * (p(-1, 7) + p(7, -1));
          const int b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
          s = Clip1((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
          break;
        }
      }
      out[8 * y + x] = static_cast<uint8_t>(s);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Laying neighbours out as the decoder passes them

// A guarded line of neighbour bytes: `first..last` (relative to the pointer
// handed to the kernel) readable, the bytes the kernel may read set from
// `value`, the others random; nothing readable when first > last.
class NeighbourLine {
 public:
  // Everything in first..last starts out random, including the gaps between left samples laid out
  // with a stride, so the caller must Set each sample that counts. An empty range such as 0..-1
  // makes a span of size 0.
  NeighbourLine(int first, int last, GuardedSpan::Side side, Rng& rng)
      : span_(first <= last ? static_cast<size_t>(last - first + 1) : 0, side),
        first_(first),
        last_(last) {
    for (int i = first; i <= last; ++i) Ptr()[i] = rng.Byte();
  }
  // Index 0 is the kernel's origin and not the start of the span. With first = -1 the pointer is
  // one byte into the span, and Ptr()[-1] is its first byte. It may point outside the span when
  // index 0 is not laid out.
  uint8_t* Ptr() { return span_.data() - first_; }
  void Set(int index, int value) {
    // The assertion leaves only this method, so the write is skipped but the calling test goes on
    // until it checks for failures itself.
    ASSERT_TRUE(index >= first_ && index <= last_) << "neighbour " << index << " not laid out";
    Ptr()[index] = static_cast<uint8_t>(value);
  }

 private:
  GuardedSpan span_;
  int first_, last_;
};

// Values are drawn for all 16 positions of both edges, whatever the flags say. One flat byte
// serves the corner and both edges, so a flat fill is flat around the entire block.
Neighbours RandomNeighbours(int n, uint32_t flags, Fill fill, Rng& rng) {
  Neighbours nb;
  nb.n = n;
  nb.flags = flags;
  const uint8_t flat = rng.Byte();
  // Fill positions along the edge, as if the samples lay in a picture.
  nb.corner = FillByte(fill, -1, -1, flat, rng);
  for (int i = 0; i < 16; ++i) {
    nb.top[i] = FillByte(fill, i, -1, flat, rng);
    nb.left[i] = FillByte(fill, -1, i, flat, rng);
  }
  return nb;
}

// The flags are printed as a decimal sum of the bits: 7 means left, top and top-right.
std::string CaseText(const char* mode, uint32_t flags, Fill fill, int pitch, int blockRow,
                     GuardedSpan::Side side) {
  std::ostringstream s;
  s << mode << ", flags " << flags << ", fill " << FillName(fill) << ", left pitch " << pitch
    << ", block row " << blockRow << ", guard "
    << (side == GuardedSpan::kBefore ? "before" : "after");
  return s.str();
}

// Longer than the widest destination row, 16 samples plus a margin of 3 on each side, or 22 bytes.
// It also serves as the step between left samples in the block tests.
constexpr int32_t kStride = 37;

// Runs `predict` into a canary-guarded destination and compares with
// `expected` (w bytes by h rows).
void ExpectPrediction(const std::function<void(uint8_t* dst)>& predict, const Block& expected,
                      int w, int h, Rng& rng) {
  // The order matters: the snapshot has to be taken after the random fill and before the call, as
  // it is what the surroundings of the block are compared with afterwards.
  Surface dst(w, h, kStride, 3);
  dst.FillRandom(rng);
  const Surface before = dst;
  predict(dst.At(0, 0));
  ExpectBlockEquals(expected, dst, 0, 0, w, h);
  ExpectOnlyBlockChanged(before, dst, 0, 0, w, h);
}

// There is no field for the mode number: the position in the list is the number given to the
// reference, so entries must not be reordered.
struct BlockMode {
  const char* name;
  AvcIntraBlockPred fn;
  uint32_t required;  // availability the mode needs
};

// All flag sets the decoder can pass with a mode's requirements met (never
// top-right without top).
std::vector<uint32_t> FlagSets(uint32_t required) {
  // With no requirement 12 of the 16 combinations remain, since four have top-right without top. A
  // mode that needs top, left and top-left keeps just two, with and without top-right.
  std::vector<uint32_t> sets;
  for (uint32_t f = 0; f < 16; ++f) {
    if ((f & required) != required) continue;
    if ((f & kTopRight) && !(f & kTop)) continue;
    sets.push_back(f);
  }
  return sets;
}

// 4x4 (n = 4) and 8x8 (n = 8) kernels: the neighbours laid out with only the
// available samples readable, the top-left sample from the top line for block
// row 0 and from one step above the left samples otherwise.
void CheckBlockModes(int n, const std::vector<BlockMode>& modes,
                     Block (*reference)(int, Neighbours)) {
  // The generator is seeded from the block size, so the 4x4 and 8x8 tests have their own sequences
  // and each repeats for the same base seed.
  Rng rng = Rng::ForCase("intra" + std::to_string(n));
  const std::vector<Fill> fills = {Fill::kRandom, Fill::kFlat, Fill::kZero, Fill::kMax,
                                   Fill::kExtremes};
  for (size_t mode = 0; mode < modes.size(); ++mode) {
    for (uint32_t flags : FlagSets(modes[mode].required)) {
      for (Fill fill : fills) {
        for (int pitch : {1, static_cast<int>(kStride)}) {
          for (int blockRow : {0, 1}) {
            for (GuardedSpan::Side side : {GuardedSpan::kBefore, GuardedSpan::kAfter}) {
              SCOPED_TRACE(CaseText(modes[mode].name, flags, fill, pitch, blockRow, side));
              const Neighbours nb = RandomNeighbours(n, flags, fill, rng);
              // The corner is laid out in one place only. With the guard before the spans, a
              // kernel that takes it from the wrong line for this block row touches an
              // inaccessible page.
              const bool cornerOnTop = (flags & kTopLeft) && blockRow == 0;
              const bool cornerOnLeft = (flags & kTopLeft) && blockRow > 0;
              // For n = 8 the last readable index is 15 with top-right, 7 without it, and -1 when
              // there is no top line. The last case leaves the span empty or holding the corner
              // alone.
              const int topEnd = (flags & kTop) ? ((flags & kTopRight) ? 2 * n : n) - 1 : -1;
              NeighbourLine top(cornerOnTop ? -1 : 0, topEnd, side, rng);
              // With a pitch of 37, n = 8 and the corner on this side, the line runs from -37 to
              // 259, or 297 bytes. If only the corner is available, it ends at -1.
              NeighbourLine left(cornerOnLeft ? -pitch : 0, (flags & kLeft) ? (n - 1) * pitch : -1,
                                 side, rng);
              for (int i = 0; i <= topEnd; ++i) top.Set(i, nb.top[i]);
              if (flags & kLeft) {
                for (int i = 0; i < n; ++i) left.Set(i * pitch, nb.left[i]);
              }
              if (cornerOnTop) top.Set(-1, nb.corner);
              if (cornerOnLeft) left.Set(-pitch, nb.corner);
              // The kernel gets the flags as they are, without top-right substitution or
              // filtering, so it has to do both itself to match the reference.
              ExpectPrediction(
                  [&](uint8_t* dst) {
                    modes[mode].fn(dst, left.Ptr(), top.Ptr(), flags, kStride, pitch, blockRow);
                  },
                  reference(static_cast<int>(mode), nb), n, n, rng);
              // Stops at the first failing case. The check also catches failures from Set and from
              // the reference, which do not end this function on their own.
              if (::testing::Test::HasFailure()) return;
            }
          }
        }
      }
    }
  }
}

// Listed in the order of mode numbers 0 to 8, as RefNxN switches on them. The down-left and
// vertical-left modes require only the top line, because missing top-right samples are
// substituted.
std::vector<BlockMode> Modes4x4() {
  return {
      {"Pred4x4Vertical", AvcIntra_Pred4x4Vertical, kTop},
      {"Pred4x4Horizontal", AvcIntra_Pred4x4Horizontal, kLeft},
      {"Pred4x4Dc", AvcIntra_Pred4x4Dc, 0},
      {"Pred4x4DiagDownLeft", AvcIntra_Pred4x4DiagDownLeft, kTop},
      {"Pred4x4DiagDownRight", AvcIntra_Pred4x4DiagDownRight, kTop | kLeft | kTopLeft},
      {"Pred4x4VerticalRight", AvcIntra_Pred4x4VerticalRight, kTop | kLeft | kTopLeft},
      {"Pred4x4HorizontalDown", AvcIntra_Pred4x4HorizontalDown, kTop | kLeft | kTopLeft},
      {"Pred4x4VerticalLeft", AvcIntra_Pred4x4VerticalLeft, kTop},
      {"Pred4x4HorizontalUp", AvcIntra_Pred4x4HorizontalUp, kLeft},
  };
}

// Same order and requirements as for 4x4. The top-left sample is not required by the vertical or
// horizontal mode, although the filter uses it when it is there.
std::vector<BlockMode> Modes8x8() {
  return {
      {"Pred8x8Vertical", AvcIntra_Pred8x8Vertical, kTop},
      {"Pred8x8Horizontal", AvcIntra_Pred8x8Horizontal, kLeft},
      {"Pred8x8Dc", AvcIntra_Pred8x8Dc, 0},
      {"Pred8x8DiagDownLeft", AvcIntra_Pred8x8DiagDownLeft, kTop},
      {"Pred8x8DiagDownRight", AvcIntra_Pred8x8DiagDownRight, kTop | kLeft | kTopLeft},
      {"Pred8x8VerticalRight", AvcIntra_Pred8x8VerticalRight, kTop | kLeft | kTopLeft},
      {"Pred8x8HorizontalDown", AvcIntra_Pred8x8HorizontalDown, kTop | kLeft | kTopLeft},
      {"Pred8x8VerticalLeft", AvcIntra_Pred8x8VerticalLeft, kTop},
      {"Pred8x8HorizontalUp", AvcIntra_Pred8x8HorizontalUp, kLeft},
  };
}

TEST(IntraPred4x4, EveryModeMatchesStandard) { CheckBlockModes(4, Modes4x4(), Ref4x4); }

TEST(IntraPred8x8, EveryModeMatchesStandard) { CheckBlockModes(8, Modes8x8(), Ref8x8); }

// Unlike BlockMode, this carries the mode number for the reference, so the order of a list is
// free.
struct MbMode {
  const char* name;
  AvcIntraMbPred fn;
  int standardMode;  // the mode number the reference takes
  uint32_t required;
};

// 16x16 and chroma kernels: top line with the top-left sample (pair) in front,
// left samples contiguous.
void CheckMbModes(bool chroma, const std::vector<MbMode>& modes) {
  Rng rng = Rng::ForCase(chroma ? "intraChroma" : "intra16x16");
  const std::vector<Fill> fills = {Fill::kRandom, Fill::kFlat, Fill::kZero, Fill::kMax,
                                   Fill::kExtremes};
  // Chroma has two interleaved components of 8 samples, luma one of 16. Either way an edge line is
  // 16 bytes and the destination 16 bytes wide.
  const int components = chroma ? 2 : 1;
  const int n = chroma ? 8 : 16;  // samples per component along an edge
  for (const MbMode& mode : modes) {
    // Top-left appears only together with both edges, and top-right not at all, as these
    // predictions do not use it.
    for (uint32_t flags :
         std::vector<uint32_t>{0, kLeft, kTop, kTop | kLeft, kTop | kLeft | kTopLeft}) {
      if ((flags & mode.required) != mode.required) continue;
      for (Fill fill : fills) {
        for (GuardedSpan::Side side : {GuardedSpan::kBefore, GuardedSpan::kAfter}) {
          SCOPED_TRACE(CaseText(mode.name, flags, fill, 1, 0, side));
          Neighbours nb[2];
          for (int c = 0; c < components; ++c) nb[c] = RandomNeighbours(n, flags, fill, rng);
          // The corner takes one byte per component, so for chroma the pair lies at indices -2 and
          // -1.
          const int before = (flags & kTopLeft) ? -components : 0;
          NeighbourLine top(before, (flags & kTop) ? 16 - 1 : -1, side, rng);
          NeighbourLine left(0, (flags & kLeft) ? 16 - 1 : -1, side, rng);
          // The block is 16 bytes wide and n rows high: 256 bytes for luma, 128 for chroma.
          Block expected(16 * n);
          for (int c = 0; c < components; ++c) {
            for (int i = 0; i < n && (flags & kTop); ++i) top.Set(components * i + c, nb[c].top[i]);
            for (int i = 0; i < n && (flags & kLeft); ++i)
              left.Set(components * i + c, nb[c].left[i]);
            if (flags & kTopLeft) top.Set(-components + c, nb[c].corner);
            const Block one =
                chroma ? RefChroma(mode.standardMode, nb[c]) : Ref16x16(mode.standardMode, nb[c]);
            // Because a row of n samples becomes exactly 16 bytes, the raster index can simply be
            // scaled. Chroma sample 9 (x = 1, y = 1) of component 1 lands at 2 * 9 + 1 = 19, row
            // 1, byte 3.
            for (int i = 0; i < n * n; ++i) expected[components * i + c] = one[i];
          }
          ExpectPrediction(
              [&](uint8_t* dst) { mode.fn(dst, left.Ptr(), top.Ptr(), flags, kStride); }, expected,
              16, n, rng);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

// The table order of the 16x16 kernels is DC, horizontal, vertical, plane;
// the reference takes the standard's mode numbers.
std::vector<MbMode> Modes16x16() {
  // The third field holds the reference's number, so DC carries 2 and vertical 0 here.
  return {
      {"Pred16x16Dc", AvcIntra_Pred16x16Dc, 2, 0},
      {"Pred16x16Horizontal", AvcIntra_Pred16x16Horizontal, 1, kLeft},
      {"Pred16x16Vertical", AvcIntra_Pred16x16Vertical, 0, kTop},
      {"Pred16x16Plane", AvcIntra_Pred16x16Plane, 3, kTop | kLeft | kTopLeft},
  };
}

// Here the order of the list and the reference's mode numbers agree, 0 to 3.
std::vector<MbMode> ModesChroma() {
  return {
      {"PredChromaDc", AvcIntra_PredChromaDc, 0, 0},
      {"PredChromaHorizontal", AvcIntra_PredChromaHorizontal, 1, kLeft},
      {"PredChromaVertical", AvcIntra_PredChromaVertical, 2, kTop},
      {"PredChromaPlane", AvcIntra_PredChromaPlane, 3, kTop | kLeft | kTopLeft},
  };
}

TEST(IntraPred16x16, EveryModeMatchesStandard) { CheckMbModes(false, Modes16x16()); }

TEST(IntraPredChroma, EveryModeMatchesStandard) { CheckMbModes(true, ModesChroma()); }

// Plane prediction at every gradient residue: the first weighted top and
// left samples sweep a range, so the rounding of b and c meets every case.
TEST(IntraPredPlane, RoundsEveryGradient) {
  Rng rng = Rng::ForCase("planeSweep");
  for (bool chroma : {false, true}) {
    const int components = chroma ? 2 : 1;
    const int n = chroma ? 8 : 16;
    const int firstWeighted = n / 2;  // p[n/2, -1] and p[-1, n/2] carry weight 1
    for (int d = -100; d <= 100; ++d) {
      SCOPED_TRACE(std::string(chroma ? "chroma" : "16x16") + ", gradient step " +
                   std::to_string(d));
      Neighbours nb[2];
      // Two bytes in front of the top line leave room for the chroma corner pair at top[-2] and
      // top[-1]. Luma uses top[-1] only.
      uint8_t topLine[2 + 16], left[16];
      uint8_t* top = topLine + 2;
      Block expected(16 * n);
      for (int c = 0; c < components; ++c) {
        nb[c] = RandomNeighbours(n, kTop | kLeft | kTopLeft, Fill::kFlat, rng);
        // In a flat neighbourhood every other pair cancels, so h becomes 128 + d minus the flat
        // value. With a flat value of 100 and d = 10, h is 38 and the luma b is (190 + 32) >> 6 =
        // 3. The samples stay within 28..228.
        nb[c].top[firstWeighted] = 128 + d;
        // Moves the other way at half the rate, so the vertical gradient differs from the
        // horizontal one. The values lie in 78..178.
        nb[c].left[firstWeighted] = 128 - d / 2;
        top[-components + c] = static_cast<uint8_t>(nb[c].corner);
        for (int i = 0; i < n; ++i) {
          top[components * i + c] = static_cast<uint8_t>(nb[c].top[i]);
          left[components * i + c] = static_cast<uint8_t>(nb[c].left[i]);
        }
        const Block one = chroma ? RefChroma(3, nb[c]) : Ref16x16(3, nb[c]);
        for (int i = 0; i < n * n; ++i) expected[components * i + c] = one[i];
      }
      ExpectPrediction(
          [&](uint8_t* dst) {
            (chroma ? AvcIntra_PredChromaPlane : AvcIntra_Pred16x16Plane)(
                dst, left, top, kTop | kLeft | kTopLeft, kStride);
          },
          expected, 16, n, rng);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Every kernel with all neighbours available, predicting into one block.
void RegisterIntraBenchmarks() {
  struct Buffers {
    uint8_t top[48];
    uint8_t left[48];
    uint8_t dst[16 * kStride];
  };
  // Each registered call holds a reference to the buffers, which keeps them alive after this
  // function returns.
  auto b = std::make_shared<Buffers>();
  Rng rng = Rng::ForCase("intraBench");
  for (uint8_t& v : b->top) v = rng.Byte();
  for (uint8_t& v : b->left) v = rng.Byte();
  const uint32_t all = kLeft | kTop | kTopRight | kTopLeft;
  for (const std::vector<BlockMode>& modes : {Modes4x4(), Modes8x8()}) {
    for (const BlockMode& m : modes) {
      // Copied out because m refers to a list that is gone once the loop ends, while the call runs
      // later.
      const AvcIntraBlockPred fn = m.fn;
      BenchRegistry::Get().Add(m.name, kPlain, [b, fn, all](uint32_t) {
        // The offset of 8 leaves room for samples before index 0. Left samples are contiguous, and
        // block row 0 makes the kernel take the corner from the top line.
        fn(b->dst, b->left + 8, b->top + 8, all, kStride, 1, 0);
      });
    }
  }
  for (const std::vector<MbMode>& modes : {Modes16x16(), ModesChroma()}) {
    for (const MbMode& m : modes) {
      const AvcIntraMbPred fn = m.fn;
      BenchRegistry::Get().Add(m.name, kPlain, [b, fn, all](uint32_t) {
        fn(b->dst, b->left + 8, b->top + 8, all, kStride);
      });
    }
  }
}
// Initialising this constant registers the setup function. The buffers and entries are not created
// until BenchRegistry::Run calls it.
const int kIntraBench = BenchRegistry::Get().AddSetup(RegisterIntraBenchmarks);

}  // namespace
}  // namespace kernel_test
