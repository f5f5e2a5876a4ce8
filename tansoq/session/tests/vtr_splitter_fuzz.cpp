// The own block-stream splitter over bytes from outside, fed as the push
// worker feeds it: in pieces, the bytes it takes dropped, every frame of a
// group taken. Half the inputs are used as they are; the other half are read
// as a recipe of groups with headers and blocks near the valid ones (any kind,
// count, frame type, size, block type and length, one byte spoilt), so that
// the group rules, truncated groups and the resynchronisation are reached.
// Every answer is one of the splitter's codes, every remainder lies inside the
// bytes given, and every frame handed out is read whole (the sanitizers watch
// the reads).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats/own_container.h"
#include "session/vtr_splitter.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
};

std::vector<uint8_t> Recipe(Reader r) {
  static const uint32_t kTypes[] = {0x1001, 0x1003, 0x1006, 0x1001, 0x1003, 0x2001, 0x6001, 0x7001};
  static const uint16_t kBlocks[] = {0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x2001, 0x3003, 0x4001, 0x6002, 0x9999};
  static const uint32_t kSizes[] = {0x1001, 0x1003, 0x1006, 352 | 288u << 16, 352 | 288u << 16, 96 | 64u << 16,
                                    95 | 64u << 16, 4000 | 4000u << 16};
  std::vector<uint8_t> s;
  if (r.Byte() & 1) {
    s.resize(40);
    std::memcpy(s.data(), (r.Byte() & 1) ? "IMTV" : "4HTV", 4);
    formats::StoreLE32(s.data() + 8, (r.Byte() & 1) ? 0x20020302u : 0x20040309u);
    formats::StoreLE32(s.data() + 28, kSizes[r.Byte() % 8]);
  }
  while (r.n) {
    const uint8_t kind = r.Byte();
    const size_t start = s.size();
    s.resize(start + 48);
    formats::OwnGroupHeader g{};
    g.start = 1;
    g.frameNumber = 0x1000 + r.Byte();
    g.timeStamp = r.Word() + ((kind & 0x40) ? 0x1000u : 0u);
    g.kind = (kind & 1) ? formats::kGroupAudio : formats::kGroupVideo;
    // Mostly counts the group kind allows, sometimes more.
    const uint32_t blocks = (kind & 0x20) ? (kind >> 1) & 7 : 1 + ((kind >> 1) & 1);
    g.blockCount = 0x1000 + blocks;
    g.resolution = kSizes[r.Byte() % 8];
    g.frameType = kTypes[r.Byte() % 8];
    g.frameRate = 0x1000 + r.Byte() % 64;
    formats::WriteGroupHeader(g, s.data() + start);
    const uint32_t written = (kind & 0x90) == 0x90 ? blocks / 2 : blocks;  // some groups cut short
    for (uint32_t b = 0; b < written && r.n; ++b) {
      const size_t at = s.size();
      const uint32_t length = r.Byte() * 3u;
      s.resize(at + 20);
      const uint8_t pick = r.Byte();
      formats::StoreLE16(s.data() + at, (pick & 0x80) ? kBlocks[pick % 10] : kBlocks[(g.kind & 1) ? 0 : 2 + pick % 2]);
      formats::StoreLE32(s.data() + at + 8, r.Byte());
      formats::StoreLE32(s.data() + at + 16, length);
      for (uint32_t i = 0; i < length && r.n; ++i) s.push_back(r.Byte());
    }
    const uint16_t spoil = r.Word();
    if ((spoil & 0xF) == 0 && s.size() > start) s[start + (spoil >> 4) % (s.size() - start)] ^= 0x5A;
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  TsqStreamDesc desc{};
  desc.systemFormat = TSQ_FORMAT_BLOCK;
  static const uint16_t kVideo[] = {TSQ_VIDEO_H264_OLD, TSQ_VIDEO_H264, TSQ_VIDEO_MPEG4, TSQ_VIDEO_MJPEG};
  static const uint16_t kAudio[] = {TSQ_AUDIO_G711A, TSQ_AUDIO_AAC, TSQ_AUDIO_G7221, TSQ_AUDIO_PCM};
  desc.videoCodec = kVideo[data[0] & 3];
  desc.audioCodec = kAudio[(data[0] >> 2) & 3];
  desc.reserved = (data[0] & 0x10) ? 0x1001u + ((data[0] >> 5) & 1) : 0u;
  desc.sampleRate = 8000;
  const size_t piece = 1 + data[1] * 37u;
  const std::vector<uint8_t> stream =
      (data[2] & 3) ? Recipe(Reader{data + 3, size - 3}) : std::vector<uint8_t>(data + 3, data + size);

  CVTRSplitter s;
  std::vector<uint8_t> pending;
  size_t fed = 0;
  uint64_t delivered = 0;
  for (int guard = 0; guard < 100000; ++guard) {
    const size_t n = std::min(piece, stream.size() - fed);
    pending.insert(pending.end(), stream.begin() + fed, stream.begin() + fed + n);
    fed += n;
    if (pending.empty()) break;  // the whole stream was taken
    int remainder = -1;
    const uint32_t r = s.InputData(&desc, pending.data(), static_cast<int>(pending.size()), &remainder);
    if (remainder < 0 || static_cast<size_t>(remainder) > pending.size()) abort();
    if (r != TSQ_IE_OK && r != TSQ_IE_MORE_DATA) abort();
    const size_t taken = pending.size() - static_cast<size_t>(remainder);
    pending.erase(pending.begin(), pending.begin() + taken);
    if (r == TSQ_IE_MORE_DATA) {
      if (fed == stream.size()) break;
      continue;
    }
    if (taken == 0) abort();  // a group was taken, so bytes were
    for (int k = 0; k < 16; ++k) {
      TsqSplitFrame f;
      uint8_t* d = nullptr;
      int len = -1;
      const uint32_t g = s.GetFrame(&f, &d, &len);
      if (g == TSQ_IE_NOT_READY) break;
      if (g == TSQ_IE_UNSUPPORTED) continue;
      if (g != TSQ_IE_OK || len < 0 || static_cast<size_t>(len) > stream.size() || (len && !d)) abort();
      volatile uint8_t sum = 0;
      for (int i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + d[i]);
      delivered += static_cast<uint64_t>(len);
    }
  }
  if (delivered > uint64_t{stream.size()} * 2) abort();
  return 0;
}
