// Test-side helpers for MPEG audio files: where each frame lies (from its
// header's version, layer, bit rate, sample rate and padding). Files and
// media paths come from the shared test helpers (studio_test.h).
#ifndef MEDIA_MPADEC_TESTS_MPA_FRAMES_H
#define MEDIA_MPADEC_TESTS_MPA_FRAMES_H

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "studio_test.h"

namespace mpatest {

using studio_test::Bytes;
using studio_test::MediaPath;
using studio_test::ReadBytes;

// Length of the frame whose header starts at h, or 0 when it is no header.
inline size_t FrameLength(const uint8_t* h) {
  static const int kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 Layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 Layers II, III
  };
  static const int kRates[3] = {44100, 48000, 32000};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int layer = 4 - ((h[1] >> 1) & 3);
  const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  const bool mpeg1 = version == 3;
  const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const int bitrate = kBitrates[table][bitrateIndex] * 1000;
  const int rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  if (layer == 1) return static_cast<size_t>((12 * bitrate / rate + padding) * 4);
  if (layer == 3 && !mpeg1) return static_cast<size_t>(72 * bitrate / rate + padding);
  return static_cast<size_t>(144 * bitrate / rate + padding);
}

// (offset, length) of every whole frame of a file that holds frames only.
inline std::vector<std::pair<size_t, size_t>> Frames(const Bytes& file) {
  std::vector<std::pair<size_t, size_t>> frames;
  for (size_t p = 0; p + 4 <= file.size();) {
    const size_t len = FrameLength(&file[p]);
    if (len == 0 || p + len > file.size()) break;
    frames.push_back({p, len});
    p += len;
  }
  return frames;
}

}  // namespace mpatest

#endif  // MEDIA_MPADEC_TESTS_MPA_FRAMES_H
