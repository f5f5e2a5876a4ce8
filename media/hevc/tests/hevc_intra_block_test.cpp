// Intra block prediction (slot 0 of the intra table) in a small picture: its
// reference samples against the standard's per-sample availability,
// substitution and filtering, with and without constrained intra prediction,
// and hand-made neighbourhoods whose reference samples can be read off the
// prediction.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hevc/hevc_decoder.h"
#include "hevc/tests/hevc_guard.h"
#include "hevc/tests/hevc_kernel_ref.h"

namespace {

using hevc_test::GuardedBytes;

constexpr int kCtbLog2 = 5;

// A picture of one slice with 32x32 coding-tree blocks in raster order, a
// motion field and a decoder context set up as the coding tree leaves it
// for one block.
class World {
 public:
  World(int width, int height, int bitDepth, GuardedBytes::Side side)
      : w_(width), h_(height), b_(bitDepth), bytes_(bitDepth > 8 ? 2 : 1) {
    ctx_ = std::make_unique<HevcContext>();
    pic_ = std::make_unique<HevcPicture>();
    sps_.width = width;
    sps_.height = height;
    sps_.bitDepth = bitDepth;
    ctx_->cap.w4 = width / 4;
    ctx_->cap.h4 = height / 4;
    zscan_.resize(static_cast<size_t>(width / 4) * (height / 4));
    for (int y = 0; y < height / 4; ++y) {
      for (int x = 0; x < width / 4; ++x) zscan_[y * (width / 4) + x] = Z(x * 4, y * 4);
    }
    pps_.tables.zscan4 = zscan_.data();
    motion_.assign(zscan_.size(), HevcMotionRecord{});
    for (int c = 0; c < 3; ++c) {
      const int pw = c ? width / 2 : width, ph = c ? height / 2 : height;
      planes_[c] = std::make_unique<GuardedBytes>(static_cast<size_t>(pw) * ph * bytes_, side);
      pic_->planes.plane[c] = planes_[c]->data();
      pic_->planes.stride[c] = pw * bytes_;
    }
    pic_->motion = reinterpret_cast<uint8_t*>(motion_.data());
    ctx_->sps = &sps_;
    ctx_->pps = &pps_;
    ctx_->current = pic_.get();
    ctx_->ctu = &ctu_;
    HevcDsp_InitIntraPredTable(&ctx_->intraPred, bitDepth, 0);
  }

  int Z(int x, int y) const {  // z-scan order of the 4x4 block holding luma (x, y)
    const int ctbs = (w_ + 31) >> kCtbLog2;
    int z = ((y >> kCtbLog2) * ctbs + (x >> kCtbLog2)) << (2 * (kCtbLog2 - 2));
    const int xi = (x & 31) >> 2, yi = (y & 31) >> 2;
    for (int i = 0; i < kCtbLog2 - 2; ++i) {
      z += (((xi >> i) & 1) << (2 * i)) | (((yi >> i) & 1) << (2 * i + 1));
    }
    return z;
  }

  int Sample(int c, int x, int y) const {
    const int pw = c ? w_ / 2 : w_;
    const uint8_t* p = planes_[c]->data() + (static_cast<size_t>(y) * pw + x) * bytes_;
    return bytes_ == 1 ? p[0] : p[0] | (p[1] << 8);
  }
  void SetSample(int c, int x, int y, int v) {
    const int pw = c ? w_ / 2 : w_;
    uint8_t* p = planes_[c]->data() + (static_cast<size_t>(y) * pw + x) * bytes_;
    p[0] = static_cast<uint8_t>(v);
    if (bytes_ == 2) p[1] = static_cast<uint8_t>(v >> 8);
  }
  void FillRandom(std::mt19937& rng) {
    for (int c = 0; c < 3; ++c) {
      const int pw = c ? w_ / 2 : w_, ph = c ? h_ / 2 : h_;
      for (int y = 0; y < ph; ++y) {
        for (int x = 0; x < pw; ++x) SetSample(c, x, y, static_cast<int>(rng() % (1u << b_)));
      }
    }
  }
  // Marks the 8x8 coding block holding luma (x, y) intra or inter.
  void SetIntra(int x, int y, bool intra) {
    for (int j = 0; j < 2; ++j) {
      for (int i = 0; i < 2; ++i) {
        motion_[((y & ~7) / 4 + j) * (w_ / 4) + (x & ~7) / 4 + i].predFlags = intra ? 0 : 1;
      }
    }
  }
  bool Intra(int x, int y) const { return motion_[(y / 4) * (w_ / 4) + x / 4].predFlags == 0; }

  // The neighbour flags as the coding tree sets them for a block of nl luma
  // samples at (x0, y0): areas inside the picture, in a coding-tree block
  // decoded before this one or in this one.
  void SetFlags(int x0, int y0, int nl) {
    const int ctbs = (w_ + 31) >> kCtbLog2;
    auto ctb = [&](int x, int y) { return (y >> kCtbLog2) * ctbs + (x >> kCtbLog2); };
    const int bottom = std::min(h_, ((y0 >> kCtbLog2) + 1) << kCtbLog2);
    ctu_.availL = x0 > 0;
    ctu_.availA = y0 > 0;
    ctu_.availAL = x0 > 0 && y0 > 0;
    ctu_.availAR = y0 > 0 && x0 + nl < w_ && ctb(x0 + nl, y0 - 1) <= ctb(x0, y0);
    ctu_.availBL = x0 > 0 && y0 + nl < bottom;
  }

  // The prediction the standard gives for the block.
  std::vector<int> Expected(int x0, int y0, int k, int cIdx, int mode) const {
    const int n = 1 << k, s = cIdx ? 1 : 0;
    const int xc = x0 >> s, yc = y0 >> s;
    auto avail = [&](int x, int y) {  // neighbour at component offset (x, y)
      const int xl = (xc + x) * (1 << s), yl = (yc + y) * (1 << s);
      if (xl < 0 || yl < 0 || xl >= w_ || yl >= h_) return false;
      if (Z(xl, yl) >= Z(x0, y0)) return false;
      return !pps_.constrainedIntra || Intra(xl, yl);
    };
    // Scan order: the left column bottom up, the corner, the top row.
    std::vector<std::pair<int, int>> order;
    for (int y = 2 * n - 1; y >= -1; --y) order.push_back({-1, y});
    for (int x = 0; x < 2 * n; ++x) order.push_back({x, -1});
    std::vector<int> v(order.size());
    std::vector<bool> ok(order.size());
    bool any = false;
    for (size_t i = 0; i < order.size(); ++i) {
      ok[i] = avail(order[i].first, order[i].second);
      if (ok[i]) v[i] = Sample(cIdx, xc + order[i].first, yc + order[i].second);
      any = any || ok[i];
    }
    if (!any) {
      for (int& x : v) x = 1 << (b_ - 1);
    } else {
      size_t first = 0;
      while (!ok[first]) ++first;
      for (size_t i = 0; i < first; ++i) v[i] = v[first];
      for (size_t i = first + 1; i < v.size(); ++i) {
        if (!ok[i]) v[i] = v[i - 1];
      }
    }
    hevc_ref::Refs r{n, std::vector<int>(2 * n + 1), std::vector<int>(2 * n + 1)};
    for (int y = -1; y < 2 * n; ++y) r.left[y + 1] = v[2 * n - 1 - y];
    r.top[0] = r.left[0];
    for (int x = 0; x < 2 * n; ++x) r.top[x + 1] = v[2 * n + 1 + x];
    return hevc_ref::Predict(hevc_ref::Filter(r, mode, cIdx, sps_.strongIntraSmoothing != 0, b_),
                             mode, cIdx, b_);
  }

  // Predicts the block through the table and checks it against the standard,
  // and that nothing else of the picture changed; then restores the block.
  void Check(int x0, int y0, int k, int cIdx, int mode) {
    const int n = 1 << k, s = cIdx ? 1 : 0;
    SCOPED_TRACE("block (" + std::to_string(x0) + ", " + std::to_string(y0) + ") log2 " +
                 std::to_string(k) + " cIdx " + std::to_string(cIdx) + " mode " +
                 std::to_string(mode) + " constrained " + std::to_string(pps_.constrainedIntra) +
                 " strong " + std::to_string(sps_.strongIntraSmoothing));
    SetFlags(x0, y0, n << s);
    ctu_.intraPredModeY = mode;
    ctu_.intraPredModeC = static_cast<uint8_t>(mode);
    const std::vector<int> want = Expected(x0, y0, k, cIdx, mode);
    std::vector<uint8_t> before[3];
    for (int c = 0; c < 3; ++c) {
      before[c].assign(planes_[c]->data(), planes_[c]->data() + planes_[c]->size());
    }
    ctx_->intraPred.predictBlock(ctx_.get(), x0, y0, k, cIdx);
    const int xc = x0 >> s, yc = y0 >> s;
    for (int y = 0; y < n && !::testing::Test::HasFailure(); ++y) {
      for (int x = 0; x < n; ++x) {
        if (Sample(cIdx, xc + x, yc + y) != want[y * n + x]) {
          ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << Sample(cIdx, xc + x, yc + y)
                        << ", expected " << want[y * n + x];
          break;
        }
      }
    }
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const size_t i = (static_cast<size_t>(yc + y) * ((cIdx ? w_ / 2 : w_)) + xc + x) * bytes_;
        for (int b = 0; b < bytes_; ++b) planes_[cIdx]->data()[i + b] = before[cIdx][i + b];
      }
    }
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(memcmp(before[c].data(), planes_[c]->data(), before[c].size()), 0)
          << "plane " << c << " changed outside the block";
    }
  }

  HevcSps& sps() { return sps_; }
  HevcPps& pps() { return pps_; }
  HevcCtuState& ctu() { return ctu_; }
  HevcContext* ctx() { return ctx_.get(); }

 private:
  int w_, h_, b_, bytes_;
  HevcSps sps_{};
  HevcPps pps_{};
  HevcCtuState ctu_{};
  std::vector<int32_t> zscan_;
  std::vector<HevcMotionRecord> motion_;
  std::unique_ptr<GuardedBytes> planes_[3];
  std::unique_ptr<HevcPicture> pic_;
  std::unique_ptr<HevcContext> ctx_;
};

// Every block position and size of a 72x56 picture (right-edge blocks whose
// above-right area is cut by the picture, below-left areas later in z-scan
// order, coding-tree block edges), luma and chroma, a spread of modes, with
// and without constrained intra prediction over a random intra/inter mix,
// and with strong smoothing on and off, at 8, 9 and 10 bits.
TEST(HevcIntraPredictBlock, MatchesStandardReferenceSamplesEverywhere) {
  std::mt19937 rng(2154);
  for (const int bitDepth : {8, 9, 10}) {
    World world(72, 56, bitDepth, bitDepth == 9 ? GuardedBytes::kAfter : GuardedBytes::kBefore);
    world.FillRandom(rng);
    int call = 0;
    for (const int constrained : {0, 1}) {
      for (int y = 0; y < 56; y += 8) {
        for (int x = 0; x < 72; x += 8) world.SetIntra(x, y, rng() % 2 == 0);
      }
      world.pps().constrainedIntra = constrained;
      for (int cIdx = 0; cIdx <= 2; ++cIdx) {
        for (int k = 2; k <= (cIdx ? 4 : 5); ++k) {
          const int nl = (1 << k) << (cIdx ? 1 : 0);
          for (int y0 = 0; y0 + nl <= 56; y0 += nl) {
            for (int x0 = 0; x0 + nl <= 72; x0 += nl) {
              // Modes 2 and 34 read the far ends of the left column and the
              // top row; four more cycle through all.
              for (int j = 0; j < 6; ++j, ++call) {
                world.sps().strongIntraSmoothing = call % 3 != 0;
                world.Check(x0, y0, k, cIdx, j == 4 ? 2 : (j == 5 ? 34 : (call * 11 + j * 3) % 35));
                if (HasFailure()) return;
              }
            }
          }
        }
      }
    }
  }
}

// Neighbourhoods whose reference samples show in the prediction: a chroma
// block in mode 10 copies left[y] into row y, in mode 26 top[x] into column x,
// in mode 34 top[x + y + 1] into (x, y).
TEST(HevcIntraPredictBlock, SubstitutesMissingSamplesAsHandWorked) {
  for (const int bitDepth : {8, 10}) {
    SCOPED_TRACE("depth " + std::to_string(bitDepth));
    World world(64, 64, bitDepth, GuardedBytes::kBefore);
    std::mt19937 rng(bitDepth);
    world.FillRandom(rng);
    HevcContext* ctx = world.ctx();
    HevcCtuState& ctu = world.ctu();
    auto predict = [&](int x0, int y0, int cIdx, int mode, int k) {
      world.SetFlags(x0, y0, (1 << k) << (cIdx ? 1 : 0));
      ctu.intraPredModeY = mode;
      ctu.intraPredModeC = static_cast<uint8_t>(mode);
      ctx->intraPred.predictBlock(ctx, x0, y0, k, cIdx);
    };
    const int mid = 1 << (bitDepth - 1);
    // The top-left block: nothing available, DC gives the middle value at
    // every size, edge filter included.
    for (int k = 2; k <= 5; ++k) {
      world.ctu().intraPredModeY = 1;
      predict(0, 0, 0, 1, k);
      for (int y = 0; y < (1 << k); ++y) {
        for (int x = 0; x < (1 << k); ++x) ASSERT_EQ(world.Sample(0, x, y), mid) << k;
      }
    }
    world.pps().constrainedIntra = 1;
    for (int y = 0; y < 64; y += 8) {
      for (int x = 0; x < 64; x += 8) world.SetIntra(x, y, false);
    }
    // Constrained: inter below-left, left and above-left, intra above: the
    // left column and the corner take top[0].
    world.SetIntra(16, 8, true);
    predict(16, 16, 1, 10, 2);  // chroma 4x4 at (8, 8)
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) ASSERT_EQ(world.Sample(1, 8 + x, 8 + y), world.Sample(1, 8, 7));
    }
    // Constrained: only above-right intra: top[0 .. N-1] take top[N].
    world.SetIntra(16, 8, false);
    world.SetIntra(24, 8, true);
    predict(16, 16, 2, 26, 2);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) ASSERT_EQ(world.Sample(2, 8 + x, 8 + y), world.Sample(2, 12, 7));
    }
    // Constrained with every neighbour inter: the middle value.
    world.SetIntra(24, 8, false);
    predict(16, 16, 1, 34, 2);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) ASSERT_EQ(world.Sample(1, 8 + x, 8 + y), mid);
    }
    // Without constraint, at the right picture edge: above-right missing,
    // top[N .. 2N-1] repeat top[N-1].
    world.pps().constrainedIntra = 0;
    predict(56, 16, 1, 34, 2);  // chroma 4x4 at (28, 8)
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const int t = std::min(x + y + 1, 3);
        ASSERT_EQ(world.Sample(1, 28 + x, 8 + y), world.Sample(1, 28 + t, 7)) << x << "," << y;
      }
    }
  }
}

// Strong smoothing of 32x32 luma references: a straight ramp from the corner
// takes the bilinear references when enabled, the [1 2 1] filter when not; a
// deviation of 2^(B-5) from the line at either array's end falls back to
// [1 2 1], one less does not.
TEST(HevcIntraPredictBlock, StrongSmoothingThresholds) {
  for (const int bitDepth : {8, 9, 10}) {
    // The block at (32, 32): the row above (with its above-right half) ramps
    // up from the corner; the left column stays at the corner (its
    // below-left half, in the next coding-tree row, repeats left[31]).
    World world(96, 64, bitDepth, GuardedBytes::kAfter);
    const int lim = 1 << (bitDepth - 5);
    const int corner = 1 << (bitDepth - 2);
    struct Case {
      bool enabled;
      int devTop, devLeft;
      bool strong;
    };
    const Case cases[] = {{true, 0, 0, true},       {false, 0, 0, false},
                          {true, lim, 0, false},    {true, 0, -lim, false},
                          {true, lim - 1, 0, true}, {true, 0, 1 - lim, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE("depth " + std::to_string(bitDepth) + " deviation " + std::to_string(c.devTop) +
                   "/" + std::to_string(c.devLeft) + " enabled " + std::to_string(c.enabled));
      world.SetSample(0, 31, 31, corner);
      // A ripple off the line between the ends tells the filters apart.
      for (int i = 0; i < 64; ++i) {
        world.SetSample(0, 32 + i, 31, corner + i + 1 + (i == 31 || i == 63 ? 0 : (i & 1) * 3));
      }
      for (int i = 0; i < 32; ++i) {
        world.SetSample(0, 31, 32 + i, corner + (i == 31 ? 0 : (i & 1) * 3));
      }
      world.SetSample(0, 95, 31, world.Sample(0, 95, 31) + c.devTop);   // top[63]
      world.SetSample(0, 31, 63, world.Sample(0, 31, 63) + c.devLeft);  // left[31], left[63]
      world.sps().strongIntraSmoothing = 0;
      world.SetFlags(32, 32, 32);
      const std::vector<int> plain = world.Expected(32, 32, 5, 0, 0);
      world.sps().strongIntraSmoothing = c.enabled;
      EXPECT_EQ(world.Expected(32, 32, 5, 0, 0) != plain, c.strong);
      world.Check(32, 32, 5, 0, 0);
    }
  }
}

}  // namespace
