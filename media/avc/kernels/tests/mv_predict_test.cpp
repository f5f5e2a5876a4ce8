// Motion-vector prediction against the standard's neighbour rules: for every
// partition width, every availability of A, B, C and D, every neighbour being
// unavailable, intra (index -1), matching or not matching, the kernel on the
// decoder's grids gives what the standard derives from the neighbours.
#include <algorithm>
#include <memory>
#include <sstream>

#include "avc/kernels/tests/kernel_harness.h"

namespace kernel_test {
namespace {

enum class State { kUnavailable, kIntra, kMatch, kOther };
const State kStates[] = {State::kUnavailable, State::kIntra, State::kMatch, State::kOther};

struct Neighbour {
  State state;
  int8_t ref;  // the neighbour's reference index (-1 when not inter in this list)
  AvcMotionVector mv;
};

int16_t Median(int a, int b, int c) {
  int v[3] = {a, b, c};
  std::sort(v, v + 3);
  return static_cast<int16_t>(v[1]);
}

// The standard's prediction from neighbours A, B, C and D: C is replaced by D
// when C is not available; an unavailable or intra neighbour has index -1 and
// a zero vector; when B and C (after that replacement) are both unavailable
// and A is available, B and C take A's index and vector; then the vector of
// the one neighbour whose index equals the partition's, or the median.
AvcMotionVector Standard(int8_t ref, Neighbour a, Neighbour b, Neighbour c, const Neighbour& d) {
  if (c.state == State::kUnavailable) c = d;
  auto normalise = [](Neighbour& n) {
    if (n.state == State::kUnavailable || n.state == State::kIntra) {
      n.ref = -1;
      n.mv = {0, 0};
    }
  };
  normalise(a);
  normalise(b);
  normalise(c);
  if (b.state == State::kUnavailable && c.state == State::kUnavailable &&
      a.state != State::kUnavailable) {
    b = a;
    c = a;
  }
  const int matches = (a.ref == ref) + (b.ref == ref) + (c.ref == ref);
  if (matches == 1) return a.ref == ref ? a.mv : b.ref == ref ? b.mv : c.mv;
  return {Median(a.mv.x, b.mv.x, c.mv.x), Median(a.mv.y, b.mv.y, c.mv.y)};
}

// The decoder's grids: 8 entries a row; the partition's top-left entry at row
// 1, column 1, so A is column 0, the row above is row 0 and C lies `width`
// entries right of B.
struct Grids {
  int8_t ref[3 * 8];
  AvcMotionVector mv[3 * 8];
  static constexpr int kOrigin = 8 + 1;
};

AvcMotionVector RandomVector(Rng& rng) {
  // Mostly small, sometimes at the ends of the 16-bit range.
  auto component = [&]() -> int16_t {
    switch (rng.Range(0, 5)) {
      case 0: return -32768;
      case 1: return 32767;
      default: return static_cast<int16_t>(rng.Range(-300, 300));
    }
  };
  return {component(), component()};
}

TEST(AvcDec_PredictMv_C, MatchesStandardForEveryNeighbourhood) {
  Rng rng = Rng::ForCase("AvcDec_PredictMv_C");
  for (int width : {1, 2, 4}) {
    for (int combo = 0; combo < 4 * 4 * 4 * 4; ++combo) {
      Neighbour n[4];  // A, B, C, D
      for (int i = 0; i < 4; ++i) n[i].state = kStates[(combo >> (2 * i)) & 3];
      for (int repeat = 0; repeat < 8; ++repeat) {
        const int8_t ref = static_cast<int8_t>(rng.Range(0, 31));
        Grids g;
        // Entries nobody should read hold what an unrelated block would: a
        // random index (sometimes the partition's own) and vector.
        for (int i = 0; i < 24; ++i) {
          g.ref[i] = static_cast<int8_t>(rng.Range(0, 3) == 0 ? ref : rng.Range(-1, 31));
          g.mv[i] = RandomVector(rng);
        }
        uint32_t flags = static_cast<uint32_t>(rng.Range(0, 0xfff)) << 4;  // ignored bits
        const int offsets[4] = {-1, -8, -8 + width, -9};
        for (int i = 0; i < 4; ++i) {
          Neighbour& nb = n[i];
          nb.mv = RandomVector(rng);
          nb.ref = nb.state == State::kMatch   ? ref
                   : nb.state == State::kOther ? static_cast<int8_t>((ref + rng.Range(1, 31)) % 32)
                                               : -1;
          if (nb.state != State::kUnavailable) flags |= 1u << i;
          // Unavailable and intra neighbours hold -1 and (0, 0), as the
          // decoder stores them -- except an unavailable C or an unused D,
          // whose entries are never to be read and keep their random contents.
          const bool unread = (i == 2 && nb.state == State::kUnavailable) ||
                              (i == 3 && n[2].state != State::kUnavailable);
          if (unread) continue;
          const bool inter = nb.state == State::kMatch || nb.state == State::kOther;
          g.ref[Grids::kOrigin + offsets[i]] = inter ? nb.ref : -1;
          g.mv[Grids::kOrigin + offsets[i]] = inter ? nb.mv : AvcMotionVector{0, 0};
        }
        g.ref[Grids::kOrigin] = ref;
        const AvcMotionVector expected = Standard(ref, n[0], n[1], n[2], n[3]);
        AvcMotionVector out{123, -123};
        AvcDec_PredictMv_C(&g.ref[Grids::kOrigin], &g.mv[Grids::kOrigin], &out, flags, width);
        if (out.x != expected.x || out.y != expected.y) {
          std::ostringstream s;
          s << "width " << width << ", flags 0x" << std::hex << flags << std::dec << ", states";
          for (const Neighbour& nb : n) s << " " << static_cast<int>(nb.state);
          ADD_FAILURE() << s.str() << ": got (" << out.x << ", " << out.y << "), expected ("
                        << expected.x << ", " << expected.y << ")";
          return;
        }
      }
    }
  }
}

// Worked examples with every neighbour available and inter.
TEST(AvcDec_PredictMv_C, WorkedExamples) {
  struct Case {
    const char* what;
    int8_t refA, refB, refC;
    AvcMotionVector a, b, c, expected;
  };
  const Case cases[] = {
      {"three matches: median", 0, 0, 0, {1, 5}, {3, -2}, {2, 9}, {2, 5}},
      {"only A matches", 0, 1, 2, {7, 7}, {-1, 0}, {100, 100}, {7, 7}},
      {"only B matches", 3, 0, 2, {7, 7}, {-1, 0}, {100, 100}, {-1, 0}},
      {"only C matches", 3, 2, 0, {7, 7}, {-1, 0}, {100, 100}, {100, 100}},
      {"two matches: median", 0, 0, 5, {-4, 8}, {6, -8}, {1, 1}, {1, 1}},
      {"no match: median", 1, 2, 3, {-4, 8}, {6, -8}, {1, 1}, {1, 1}},
      {"median at the ends of the range", 0, 0, 0, {-32768, 32767}, {32767, -32768}, {0, 0},
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grids g{};
    g.ref[Grids::kOrigin] = 0;
    g.ref[Grids::kOrigin - 1] = c.refA;
    g.mv[Grids::kOrigin - 1] = c.a;
    g.ref[Grids::kOrigin - 8] = c.refB;
    g.mv[Grids::kOrigin - 8] = c.b;
    g.ref[Grids::kOrigin - 8 + 2] = c.refC;
    g.mv[Grids::kOrigin - 8 + 2] = c.c;
    AvcMotionVector out{};
    AvcDec_PredictMv_C(&g.ref[Grids::kOrigin], &g.mv[Grids::kOrigin], &out, 0xf, 2);
    EXPECT_EQ(out.x, c.expected.x);
    EXPECT_EQ(out.y, c.expected.y);
  }
}

void RegisterMvPredictBenchmarks() {
  auto g = std::make_shared<Grids>();
  Rng rng = Rng::ForCase("AvcDec_PredictMv_C/bench");
  for (int i = 0; i < 24; ++i) {
    g->ref[i] = static_cast<int8_t>(rng.Range(0, 2));
    g->mv[i] = RandomVector(rng);
  }
  BenchRegistry::Get().Add("AvcDec_PredictMv_C", kPlain, [g](uint32_t i) {
    AvcMotionVector out;
    g->ref[Grids::kOrigin] = static_cast<int8_t>(i % 3);
    AvcDec_PredictMv_C(&g->ref[Grids::kOrigin], &g->mv[Grids::kOrigin], &out, 0xf & (i | 1), 4);
    g->mv[0] = out;
  });
}
const int kMvPredictBench = BenchRegistry::Get().AddSetup(RegisterMvPredictBenchmarks);

}  // namespace
}  // namespace kernel_test
