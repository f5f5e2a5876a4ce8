// The coded frames of the RTP and AVI tests, cut from the media set's
// tqrtp/ streams: H.264 access units (where ffprobe puts them), AAC frames
// with their ADTS headers, and 20 ms blocks of G.711 A-law.
#ifndef TANSOQ_MUX_TESTS_CODED_MEDIA_H
#define TANSOQ_MUX_TESTS_CODED_MEDIA_H

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "studio_test.h"

namespace codedtest {

using Bytes = std::vector<uint8_t>;

struct CodedFrame {
  Bytes data;
  bool key;
};

// The access units of tqrtp/cif_ip.264 in stream order.
inline std::vector<CodedFrame> H264Units() {
  const Bytes stream = studio_test::ReadBytes(studio_test::MediaPath("tqrtp/cif_ip.264"));
  std::ifstream list(studio_test::MediaPath("tqrtp/cif_ip.264.units"));
  std::vector<CodedFrame> units;
  size_t pos, size;
  int key;
  while (list >> pos >> size >> key) {
    if (pos + size > stream.size()) break;
    units.push_back(CodedFrame{Bytes(stream.begin() + pos, stream.begin() + pos + size), key == 1});
  }
  EXPECT_EQ(units.size(), 30u);
  return units;
}

inline Bytes H264Stream() { return studio_test::ReadBytes(studio_test::MediaPath("tqrtp/cif_ip.264")); }

// The AAC frames of tqrtp/tone.aac, each with its ADTS header.
inline std::vector<Bytes> AacFrames() {
  const Bytes stream = studio_test::ReadBytes(studio_test::MediaPath("tqrtp/tone.aac"));
  std::vector<Bytes> frames;
  for (const auto& f : studio_test::AdtsFrames(stream)) {
    frames.emplace_back(stream.begin() + f.first, stream.begin() + f.first + f.second);
  }
  EXPECT_GT(frames.size(), 40u);
  return frames;
}

inline Bytes AlawStream() { return studio_test::ReadBytes(studio_test::MediaPath("tqrtp/tone.alaw")); }

// The A-law stream in blocks of 160 bytes (20 ms).
inline std::vector<Bytes> AlawBlocks() {
  const Bytes s = AlawStream();
  std::vector<Bytes> blocks;
  for (size_t at = 0; at + 160 <= s.size(); at += 160) blocks.emplace_back(s.begin() + at, s.begin() + at + 160);
  EXPECT_EQ(blocks.size(), 60u);
  return blocks;
}

}  // namespace codedtest

#endif  // TANSOQ_MUX_TESTS_CODED_MEDIA_H
