// What the media-processing tests share: a handle that is destroyed with the
// test's scope and 4:2:0 pictures in test-owned buffers.
#ifndef KESTRIN_MPROC_TESTS_MPROC_TEST_UTIL_H
#define KESTRIN_MPROC_TESTS_MPROC_TEST_UTIL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mproc.h"

namespace mproc_test {

struct MprocHandle {
  MPROC_CONTEXT* h = nullptr;
  MprocHandle() { EXPECT_EQ(MPROC_Create(&h), MPROC_OK); }
  ~MprocHandle() { MPROC_Destroy(h); }
  MprocHandle(const MprocHandle&) = delete;
  MprocHandle& operator=(const MprocHandle&) = delete;
};

// The record of a w x h picture in buf, with the box size bw x bh.
inline MPROC_PICTURE MprocPictureRecord(std::vector<uint8_t>* buf, int w, int h, int bw = 0, int bh = 0) {
  MPROC_PICTURE p{};
  p.data = buf->data();
  p.size = static_cast<int32_t>(buf->size());
  p.width = w;
  p.height = h;
  p.boxWidth = bw;
  p.boxHeight = bh;
  return p;
}

// A w x h picture of one colour (luma y, then the V and U planes), with its
// record and access to single samples.
struct MprocPicture {
  int w, h;
  std::vector<uint8_t> buf;
  MPROC_PICTURE rec;
  MprocPicture(int width, int height, uint8_t y, uint8_t v, uint8_t u)
      : w(width), h(height), buf(static_cast<size_t>(width) * height * 3 / 2) {
    const size_t a = static_cast<size_t>(w) * h;
    std::fill(buf.begin(), buf.begin() + a, y);
    std::fill(buf.begin() + a, buf.begin() + a * 5 / 4, v);
    std::fill(buf.begin() + a * 5 / 4, buf.end(), u);
    rec = MprocPictureRecord(&buf, w, h);
  }
  uint8_t& Y(int x, int y) { return buf[static_cast<size_t>(y) * w + x]; }
  uint8_t& V(int x, int y) { return buf[static_cast<size_t>(w) * h + (y / 2) * (w / 2) + x / 2]; }
  uint8_t& U(int x, int y) { return buf[static_cast<size_t>(w) * h * 5 / 4 + (y / 2) * (w / 2) + x / 2]; }
};

}  // namespace mproc_test

#endif  // KESTRIN_MPROC_TESTS_MPROC_TEST_UTIL_H
