// The own H.264 encoder on a raw 4:2:0 file (yuv420p, no header): one IDR
// picture every `idr` pictures, P pictures between, the stream written with
// start codes. Used by avcenc_bench.sh for its speed and quality tables.
//   avcenc_tool <in.yuv> <width> <height> <fps> <bit/s> <preset> <idr> <out.264>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "avcenc.h"

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr, "usage: %s in.yuv width height fps bitrate preset idr out.264\n", argv[0]);
    return 2;
  }
  const uint32_t w = static_cast<uint32_t>(std::atoi(argv[2])), h = static_cast<uint32_t>(std::atoi(argv[3]));
  AvcEncParam p{};
  p.rateMode = 1;
  p.minQp = 1;
  p.frameRate = static_cast<float>(std::atof(argv[4]));
  p.bitRate = static_cast<uint32_t>(std::atol(argv[5]));
  p.bufferSeconds = 2;
  p.preset = static_cast<uint32_t>(std::atoi(argv[6]));
  p.idrInterval = static_cast<uint32_t>(std::atoi(argv[7]));
  AvcEncSetup s{};
  s.width = w;
  s.height = h;
  s.param = &p;
  if (AvcEnc_GetMemSize(&s) != AVCENC_OK) return 1;
  std::vector<uint8_t> block(s.memorySize);
  s.memory = block.data();
  AvcEncHandle enc = nullptr;
  if (AvcEnc_Create(&s, &enc) != AVCENC_OK) return 1;
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[8], "wb");
  if (!in || !out) return 1;
  const uint32_t W = (w + 15) & ~15u, H = (h + 15) & ~15u, cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> raw(w * h + 2 * cw * ch), pic(W * H * 3 / 2), stream(8u << 20);
  // The input padded to whole macroblocks by repeating the last column and row.
  auto pad = [](const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh) {
    for (uint32_t y = 0; y < dh; ++y) {
      const uint8_t* row = src + (y < sh ? y : sh - 1) * sw;
      std::memcpy(dst + y * dw, row, sw);
      std::memset(dst + y * dw + sw, row[sw - 1], dw - sw);
    }
  };
  const uint32_t idr = p.idrInterval ? p.idrInterval : 1;
  for (uint32_t n = 0; std::fread(raw.data(), 1, raw.size(), in) == raw.size(); ++n) {
    pad(raw.data(), w, h, pic.data(), W, H);
    pad(raw.data() + w * h, cw, ch, pic.data() + W * H, W / 2, H / 2);
    pad(raw.data() + w * h + cw * ch, cw, ch, pic.data() + W * H * 5 / 4, W / 2, H / 2);
    const uint8_t* planes[3] = {pic.data(), pic.data() + W * H, pic.data() + W * H * 5 / 4};
    AvcEncResult r{};
    r.request = n % idr == 0 ? AVCENC_REQ_IDR : AVCENC_REQ_P;
    AvcEncFrameIo io{};
    io.pictures = planes;
    io.output = stream.data();
    io.capacity = static_cast<uint32_t>(stream.size());
    io.result = &r;
    int32_t rc = AvcEnc_EncodeFrame(enc, &io);
    while (rc == AVCENC_OVERFLOW) rc = AvcEnc_EncodeFrame(enc, &io);  // the QP rises at each attempt
    if (rc != AVCENC_OK) return 1;
    std::fwrite(stream.data(), 1, io.bytesWritten, out);
  }
  std::fclose(in);
  std::fclose(out);
  return 0;
}
