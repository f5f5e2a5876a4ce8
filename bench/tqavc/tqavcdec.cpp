// tqavcdec: decodes an H.264 byte stream (Annex B) with Tansoq's own decoder
// on the calling thread, access unit by access unit, and drains the pictures
// still waiting at the end. Without options the pictures go nowhere (the
// whole process is what a benchmark times); --md5 prints one MD5 per picture
// in output order, of the picture as planar I420 (what ffmpeg's framemd5
// hashes). Exit status 0 when every access unit decoded, 1 otherwise.
//
//   tqavcdec [--md5] <file.264>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avc_file_decoder.h"
#include "media_start_code.h"
#include "studio_test.h"
#include "tqavcdec.h"

namespace {

struct Aligned {
  explicit Aligned(size_t n) : p(static_cast<uint8_t*>(std::aligned_alloc(64, (n + 63) / 64 * 64))) {}
  ~Aligned() { std::free(p); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
  uint8_t* p;
};

// The first sequence parameter set's NAL unit (header byte first) in units.
std::vector<uint8_t> FirstSps(const std::vector<uint8_t>& s, const std::vector<std::pair<size_t, size_t>>& units) {
  for (const auto& u : units) {
    for (size_t p = MediaStartCode_Find(s.data(), u.second, u.first); p + 3 < u.second;
         p = MediaStartCode_Find(s.data(), u.second, p + 3)) {
      if ((s[p + 3] & 31) != 7) continue;
      size_t end = MediaStartCode_Find(s.data(), u.second, p + 3);
      while (end > p + 3 && s[end - 1] == 0) --end;
      return std::vector<uint8_t>(s.begin() + static_cast<ptrdiff_t>(p + 3), s.begin() + static_cast<ptrdiff_t>(end));
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  bool md5 = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--md5") == 0) md5 = true;
    else path = argv[i];
  }
  if (!path) {
    std::fprintf(stderr, "usage: tqavcdec [--md5] <file.264>\n");
    return 2;
  }
  const std::vector<uint8_t> stream = studio_test::ReadBytes(path);
  const auto units = AvcFile_AccessUnits(stream.data(), stream.size());
  const std::vector<uint8_t> sps = FirstSps(stream, units);
  TrAvcDecSeqInfo seq{};
  TrAvcDecStreamInfo info{0, 0, &seq};
  if (sps.empty() || TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(sps.size()), &info) != TRAVCDEC_OK) {
    std::fprintf(stderr, "%s: no sequence parameter set the decoder takes\n", path);
    return 1;
  }
  // The frame stores come from the heap as pictures need them; a new
  // sequence (another size, more references) lays the decoder out anew.
  static const TrAvcDecStoreMemory kHeap{
      [](void*, size_t bytes) -> void* { return std::aligned_alloc(64, (bytes + 63) / 64 * 64); },
      [](void*, void* block) { std::free(block); }, nullptr};
  int32_t refs = seq.numRefFrames;
  TrAvcDecParam param{};
  param.width = info.width;
  param.height = info.height;
  param.refFrames = &refs;
  param.storeMemory = &kHeap;
  if (TrAvcDec_GetMemSize(&param) != TRAVCDEC_OK) return 1;
  Aligned memory(param.memorySize);
  param.memory = memory.p;
  TrAvcDecContext* dec = nullptr;
  if (TrAvcDec_Create(&param, &dec) != TRAVCDEC_OK) return 1;
  std::vector<uint8_t> planeBytes;
  TrAvcDecFrameInfo frameInfo{};
  TrAvcDecFrame frame{};
  auto makePlanes = [&](int32_t width, int32_t height) {
    const size_t luma = (size_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) + 15) / 16 * 16;
    planeBytes.assign(luma * 3 / 2 + 128, 0);
    uint8_t* base = planeBytes.data() + (64 - reinterpret_cast<uintptr_t>(planeBytes.data()) % 64) % 64;
    frame.plane[0] = base;
    frame.plane[1] = base + luma;
    frame.plane[2] = base + luma + (luma / 4 + 15) / 16 * 16;
  };
  makePlanes(info.width, info.height);
  frame.frameInfo = &frameInfo;
  int failures = 0, pictures = 0;
  auto put = [&] {
    ++pictures;
    if (!md5) return;
    // The visible picture, cropped at the bottom, as planar I420.
    const int32_t w = frame.outWidth, h = frame.outHeight - seq.cropBottom - seq.cropTop;
    std::vector<uint8_t> i420;
    i420.reserve(size_t(w) * h * 3 / 2);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = frame.plane[0] + size_t(y + seq.cropTop) * w;
      i420.insert(i420.end(), row, row + w);
    }
    for (int c = 1; c <= 2; ++c) {
      for (int32_t y = 0; y < h / 2; ++y) {
        const uint8_t* row = frame.plane[c] + size_t(y + seq.cropTop / 2) * (w / 2);
        i420.insert(i420.end(), row, row + w / 2);
      }
    }
    std::printf("%s\n", studio_test::Md5Hex(i420.data(), i420.size()).c_str());
  };
  for (const auto& u : units) {
    frame.data = stream.data() + u.first;
    frame.length = static_cast<int32_t>(u.second - u.first);
    int32_t r = TrAvcDec_DecodeFrame(dec, &frame);
    if (frameInfo.written) put();
    if (r == TRAVCDEC_NEW_SEQUENCE) {
      // The old sequence's pictures, then the same unit again.
      while (TrAvcDec_Drain(dec, &frame) != TRAVCDEC_NOTHING && frameInfo.written) put();
      TrAvcDecStreamInfo next{0, 0, &seq};
      if (TrAvcDec_GetSequenceInfo(dec, &next) != TRAVCDEC_OK) return 1;
      makePlanes(next.width, next.height);
      frame.data = stream.data() + u.first;
      frame.length = static_cast<int32_t>(u.second - u.first);
      r = TrAvcDec_DecodeFrame(dec, &frame);
      if (frameInfo.written) put();
    }
    if (r != TRAVCDEC_OK && r != TRAVCDEC_NOTHING) ++failures;
  }
  for (;;) {
    const int32_t r = TrAvcDec_Drain(dec, &frame);
    if (r == TRAVCDEC_NOTHING) break;
    if (r != TRAVCDEC_OK) ++failures;
    if (frameInfo.written) put();
    else break;
  }
  TrAvcDec_Release(dec);
  if (failures) std::fprintf(stderr, "%s: %d access units failed, %d pictures\n", path, failures, pictures);
  return failures ? 1 : 0;
}
