// Motion vector prediction and the motion search of P macroblocks: start
// candidates from the neighbours and the previous picture's motion field, a
// hexagon pattern search at integer positions, then half- and
// quarter-sample refinement. Every cost is the SAD of the whole 16x16 luma
// block plus lambda times the code length of the vector difference.
#include <cstdint>
#include <cstring>

#include "avcenc/avcenc_internal.h"

namespace media {

namespace {

constexpr int32_t kGiveUp = 0x40000000;

struct Vec {
  int32_t x, y;
};

inline bool operator==(Vec a, Vec b) { return a.x == b.x && a.y == b.y; }

inline int32_t Median(int32_t a, int32_t b, int32_t c) {
  const int32_t lo = a < b ? a : b, hi = a < b ? b : a;
  return c < lo ? lo : c > hi ? hi : c;
}

// The search of one macroblock: the source block, the co-located reference
// position, the window and the two cost views.
struct Search {
  const AvcEncKernelTable* k;
  const uint8_t* src;
  const uint8_t* ref;  // co-located position in the padded luma plane
  int stride;
  int32_t left, right, top, bottom;
  const uint16_t* costX;
  const uint16_t* costY;

  bool Inside(int32_t x, int32_t y) const { return left < x && x < right && top < y && y < bottom; }
  int32_t VecCost(int32_t qx, int32_t qy) const { return costX[qx] + costY[qy]; }
  int32_t Cost(int32_t x, int32_t y) const {
    return VecCost(4 * x, 4 * y) + static_cast<int32_t>(k->sad16(src, ref + y * stride + x, stride));
  }
};

// Tests (x, y) when it lies inside the window; moves the best on a strictly
// smaller cost. Returns whether it moved.
inline bool Try(const Search& s, int32_t x, int32_t y, Vec* best, int32_t* bestCost) {
  if (!s.Inside(x, y)) return false;
  const int32_t cost = s.Cost(x, y);
  if (cost >= *bestCost) return false;
  *bestCost = cost;
  *best = {x, y};
  return true;
}

// The four neighbours of centre: with all four inside, one four-position
// SAD call in the order left, right, up, down; else one by one in the order
// up, down, left, right.
void SmallDiamond(const Search& s, Vec centre, Vec* best, int32_t* bestCost) {
  const int32_t x = centre.x, y = centre.y;
  if (s.Inside(x - 1, y) && s.Inside(x + 1, y) && s.Inside(x, y - 1) && s.Inside(x, y + 1)) {
    uint32_t sad[4];  // down, right, up, left
    s.k->sad16x4(s.src, s.ref + y * s.stride + x, sad, s.stride);
    const struct {
      int32_t dx, dy;
      uint32_t sad;
    } order[4] = {{-1, 0, sad[3]}, {1, 0, sad[1]}, {0, -1, sad[2]}, {0, 1, sad[0]}};
    for (const auto& o : order) {
      const int32_t cost = s.VecCost(4 * (x + o.dx), 4 * (y + o.dy)) + static_cast<int32_t>(o.sad);
      if (cost < *bestCost) {
        *bestCost = cost;
        *best = {x + o.dx, y + o.dy};
      }
    }
    return;
  }
  Try(s, x, y - 1, best, bestCost);
  Try(s, x, y + 1, best, bestCost);
  Try(s, x - 1, y, best, bestCost);
  Try(s, x + 1, y, best, bestCost);
}

// The six hexagon points in cyclic order.
constexpr Vec kHex[6] = {{-1, -2}, {-2, 0}, {-1, 2}, {1, 2}, {2, 0}, {1, -2}};

int32_t HexagonSearch(const Search& s, int preset, Vec* v, int32_t startCost) {
  Vec best = *v;
  int32_t bestCost = startCost;
  SmallDiamond(s, *v, &best, &bestCost);
  bool pattern = true;
  if (preset <= 1) {
    const int32_t gain = startCost - bestCost;
    if (gain < 100) {
      *v = best;
      return bestCost;
    }
    if (gain < 500) pattern = false;
  }
  if (pattern) {
    // The large hexagon around the best, in the order of points 2, 3, 4, 5,
    // 6, 1; then steps of three points around the last move's direction.
    const Vec centre = best;
    int last = -1;
    for (int i = 0; i < 6; ++i) {
      const int k = (i + 1) % 6;
      if (Try(s, centre.x + kHex[k].x, centre.y + kHex[k].y, &best, &bestCost)) last = k;
    }
    for (int step = 0; step < 7 && last >= 0; ++step) {
      const Vec c = best;
      int moved = -1;
      for (int d = -1; d <= 1; ++d) {
        const int k = (last + d + 6) % 6;
        if (Try(s, c.x + kHex[k].x, c.y + kHex[k].y, &best, &bestCost)) moved = k;
      }
      last = moved;
    }
  }
  // The final square: the four neighbours, then the corners.
  const Vec c = best;
  SmallDiamond(s, c, &best, &bestCost);
  Try(s, c.x - 1, c.y + 1, &best, &bestCost);
  Try(s, c.x + 1, c.y + 1, &best, &bestCost);
  Try(s, c.x + 1, c.y - 1, &best, &bestCost);
  Try(s, c.x - 1, c.y - 1, &best, &bestCost);
  *v = best;
  return bestCost;
}

// Half- and (presets 4 to 6) quarter-sample refinement around the integer
// vector v (quarter samples).
int32_t SubsampleRefine(const Search& s, int preset, Vec* v, int32_t startCost) {
  alignas(16) uint8_t l[256], r[256], u[256], d[256], g[256];
  const uint8_t* at = s.ref + (v->y >> 2) * s.stride + (v->x >> 2);
  s.k->halfH(at, l, r, s.stride);
  s.k->halfV(at, u, d, s.stride);
  int32_t bestCost = startCost;
  int32_t bx = 0, by = 0;
  auto test = [&](int32_t dx, int32_t dy, uint32_t sad) {
    const int32_t cost = static_cast<int32_t>(sad) + s.VecCost(v->x + dx, v->y + dy);
    if (cost < bestCost) {
      bestCost = cost;
      bx = dx;
      by = dy;
    }
  };
  test(-2, 0, s.k->sad16Avg(s.src, l, l));
  test(2, 0, s.k->sad16Avg(s.src, r, r));
  test(0, -2, s.k->sad16Avg(s.src, u, u));
  test(0, 2, s.k->sad16Avg(s.src, d, d));
  if (preset >= 4) {
    s.k->copy16(at, g, s.stride);
    test(-1, -1, s.k->sad16Avg(s.src, l, u));
    test(-1, 1, s.k->sad16Avg(s.src, l, d));
    test(1, -1, s.k->sad16Avg(s.src, r, u));
    test(1, 1, s.k->sad16Avg(s.src, r, d));
    test(0, -1, s.k->sad16Avg(s.src, g, u));
    test(0, 1, s.k->sad16Avg(s.src, g, d));
    test(-1, 0, s.k->sad16Avg(s.src, g, l));
    test(1, 0, s.k->sad16Avg(s.src, g, r));
  }
  v->x += bx;
  v->y += by;
  return bestCost;
}

// Truncation toward zero of a quarter-sample component.
inline int32_t ToInteger(int32_t q) { return q < 0 ? -((-q) >> 2) : q >> 2; }

}  // namespace

int AvcEnc_MvdBits(int d) {
  const int a = d < 0 ? -d : d;
  if (a >= 2048) return 0;
  const uint32_t codeNum = d > 0 ? 2u * static_cast<uint32_t>(d) - 1 : 2u * static_cast<uint32_t>(a);
  int len = 1;
  for (uint32_t v = codeNum + 1; v > 1; v >>= 1) len += 2;
  return len;
}

void AvcEnc_FillMvCost(AvcEncContext* c) {
  for (int d = -4096; d <= 4096; ++d)
    c->mvCost[4096 + d] = static_cast<uint16_t>(c->lambda * AvcEnc_MvdBits(d));
}

void AvcEnc_PredictMv(const AvcEncContext* c, int16_t* pred) {
  const int32_t mbW = static_cast<int32_t>(c->mbW);
  const int32_t x = c->mbX, y = c->mbY, at = y * mbW + x;
  const uint8_t* flags = c->ref->flags;
  const int16_t* motion = c->ref->motion;
  // A left, B above, C above right (D above left where C does not exist).
  int32_t nb[3] = {-1, -1, -1};
  if (x > 0) nb[0] = at - 1;
  if (y > 0) nb[1] = at - mbW;
  if (y > 0 && x + 1 < mbW)
    nb[2] = at - mbW + 1;
  else if (y > 0 && x > 0)
    nb[2] = at - mbW - 1;
  int32_t vx[3] = {0, 0, 0}, vy[3] = {0, 0, 0};
  int usable = 0, which = 0;
  for (int i = 0; i < 3; ++i) {
    if (nb[i] < 0 || flags[nb[i]] != 0) continue;
    vx[i] = motion[2 * nb[i]];
    vy[i] = motion[2 * nb[i] + 1];
    ++usable;
    which = i;
  }
  if (usable == 1) {
    pred[0] = static_cast<int16_t>(vx[which]);
    pred[1] = static_cast<int16_t>(vy[which]);
    return;
  }
  pred[0] = static_cast<int16_t>(Median(vx[0], vx[1], vx[2]));
  pred[1] = static_cast<int16_t>(Median(vy[0], vy[1], vy[2]));
}

void AvcEnc_SetWindow(AvcEncContext* c) {
  const int32_t x = 16 * c->mbX, y = 16 * c->mbY;
  const int32_t W = static_cast<int32_t>(c->W), H = static_cast<int32_t>(c->H);
  auto maxOf = [](int32_t a, int32_t b) { return a > b ? a : b; };
  auto minOf = [](int32_t a, int32_t b) { return a < b ? a : b; };
  // The block and its interpolation taps stay inside the 16-sample padding;
  // vertically the vector also stays within the level's range, a
  // half-sample refinement included (the limits are exclusive).
  c->winLeft = maxOf(-512, -x - 14);
  c->winRight = minOf(511, W - x - 3);
  c->winTop = maxOf(maxOf(-512, -c->maxVmv), -y - 14);
  c->winBottom = minOf(minOf(511, c->maxVmv), H - y - 3);
}

int32_t AvcEnc_MotionSearch(AvcEncContext* c, const uint8_t* src, int16_t* pred, int16_t* mv, int32_t intraCost) {
  const int32_t mbW = static_cast<int32_t>(c->mbW), mbH = static_cast<int32_t>(c->mbH);
  const int32_t x = c->mbX, y = c->mbY, at = y * mbW + x;
  const int stride = static_cast<int>(c->W) + 32;
  AvcEnc_PredictMv(c, pred);
  c->mvCostX = c->mvCost + 4096 - pred[0];
  c->mvCostY = c->mvCost + 4096 - pred[1];
  Search s;
  s.k = c->kernels;
  s.src = src;
  s.ref = c->refY + (16 * y) * stride + 16 * x;
  s.stride = stride;
  s.left = c->winLeft;
  s.right = c->winRight;
  s.top = c->winTop;
  s.bottom = c->winBottom;
  s.costX = c->mvCostX;
  s.costY = c->mvCostY;

  // The start candidates (quarter samples): zero, the predictor, the
  // co-located vector of the previous picture coded with this set, A, B, C
  // (or D), and the previous picture's vector below right.
  const uint8_t* flags = c->ref->flags;
  const int16_t* motion = c->ref->motion;
  auto neighbour = [&](bool exists, int32_t index) -> Vec {
    if (!exists || flags[index] != 0) return {0, 0};
    return {motion[2 * index], motion[2 * index + 1]};
  };
  Vec cand[7];
  cand[0] = {0, 0};
  cand[1] = {pred[0], pred[1]};
  cand[2] = {motion[2 * at], motion[2 * at + 1]};
  cand[3] = neighbour(x > 0, at - 1);
  cand[4] = neighbour(y > 0, at - mbW);
  if (y > 0 && x + 1 < mbW)
    cand[5] = neighbour(true, at - mbW + 1);
  else
    cand[5] = neighbour(y > 0 && x > 0, at - mbW - 1);
  cand[6] = (x + 1 < mbW && y + 1 < mbH) ? Vec{motion[2 * (at + mbW + 1)], motion[2 * (at + mbW + 1) + 1]}
                                         : Vec{0, 0};
  for (int i = 1; i < 7; ++i) {
    int32_t cx = ToInteger(cand[i].x), cy = ToInteger(cand[i].y);
    cx = cx < s.left + 1 ? s.left + 1 : cx > s.right - 1 ? s.right - 1 : cx;
    cy = cy < s.top + 1 ? s.top + 1 : cy > s.bottom - 1 ? s.bottom - 1 : cy;
    cand[i] = {cx, cy};
  }
  Vec best = {0, 0};
  int32_t bestCost = s.Cost(0, 0);
  if (c->sliceType == 1 && c->secondFieldMarker == 0) bestCost -= 16 * c->lambda;
  for (int i = 1; i < 7; ++i) {
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) seen = cand[j] == cand[i];
    if (seen) continue;
    const int32_t cost = s.Cost(cand[i].x, cand[i].y);
    if (cost < bestCost) {
      bestCost = cost;
      best = cand[i];
    }
  }
  if (c->preset <= 1 && 3 * static_cast<int64_t>(intraCost) < 2 * static_cast<int64_t>(bestCost)) return kGiveUp;
  bestCost = HexagonSearch(s, c->preset, &best, bestCost);
  best.x *= 4;
  best.y *= 4;
  if (c->preset >= 3) bestCost = SubsampleRefine(s, c->preset, &best, bestCost);
  mv[0] = static_cast<int16_t>(best.x);
  mv[1] = static_cast<int16_t>(best.y);
  return bestCost;
}

}  // namespace media
