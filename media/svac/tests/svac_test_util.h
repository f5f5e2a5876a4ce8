// A decoder in a block of its own for the SVAC tests, with the macroblock
// records it reads and the picture it writes.
#ifndef MEDIA_SVAC_TESTS_SVAC_TEST_UTIL_H
#define MEDIA_SVAC_TESTS_SVAC_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "svac/svac_internal.h"
#include "svac/tests/svac_stream_writer.h"
#include "svacdec.h"

namespace svac_test {

struct Decoder {
  std::vector<uint8_t> block;
  SvacDecContext* handle = nullptr;
  std::vector<media::svac::MbRecord> mbs;
  std::vector<uint8_t> out;
  uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t fieldFlag = -1;
  SVACDEC_SURVEILLANCE_INFO info{};
  SVACDEC_IO io{};
  int width = 0, height = 0;

  int32_t Create(int w, int h, int scalable = 0) {
    width = w;
    height = h;
    int32_t s = scalable;
    SVACDEC_PARAM p{};
    p.width = w;
    p.height = h;
    p.scalable = &s;
    int32_t r = SVACDEC_GetMemSize(&p);
    if (r != SVACDEC_OK) return r;
    block.assign(p.size, 0);
    p.memory = block.data();
    r = SVACDEC_Create(&p, &handle);
    if (r != SVACDEC_OK) return r;
    media::svac::SetMacroblockHook(handle, &Decoder::Hook, this);
    const size_t luma = size_t(w) * h;
    out.assign(luma * 2 + 64, 0xEE);
    uint8_t* base = out.data() + (16 - reinterpret_cast<uintptr_t>(out.data()) % 16) % 16;
    plane[0] = base;
    plane[1] = base + ((luma + 15) & ~size_t(15));
    plane[2] = plane[1] + ((luma / 4 + 15) & ~size_t(15));
    return r;
  }

  // Decodes a copy of the access unit (the decoder rewrites its input).
  int32_t Decode(const std::vector<uint8_t>& au, int interleaved = 0) {
    std::vector<uint8_t> copy(au);
    io = SVACDEC_IO{};
    for (int i = 0; i < 3; ++i) io.plane[0][i] = plane[i];
    io.data = copy.data();
    io.length = static_cast<int32_t>(copy.size());
    io.fieldFlag = &fieldFlag;
    io.interleaved = interleaved;
    mbs.clear();
    return SVACDEC_Decode(handle, &io, &info);
  }

  static void Hook(SvacDecContext*, const media::svac::MbRecord* mb, void* user) {
    static_cast<Decoder*>(user)->mbs.push_back(*mb);
  }
};

}  // namespace svac_test

#endif  // MEDIA_SVAC_TESTS_SVAC_TEST_UTIL_H
