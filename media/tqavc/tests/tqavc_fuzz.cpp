// Fuzz target over Tansoq's H.264 decoder: the input as access units for a
// decoder of the size its first sequence set names (bounded), then the whole
// input in one call, the pictures still waiting for output, and the stream
// information of every sequence set; then the access units again for a
// decoder whose stores come from the heap, taking each new sequence (of a
// bounded size) as a caller does.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tqavc/tests/tqavc_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tqavc_test::Bytes stream(data, data + size);
  int width = 64, height = 48;
  for (const auto& u : tqavc_test::NalUnits(stream)) {
    if ((stream[u.first] & 31) != 7) continue;
    // An exact-size copy of the unit, so that a read past it is seen.
    const size_t n = u.second - u.first;
    std::vector<uint8_t> sps(stream.begin() + static_cast<ptrdiff_t>(u.first),
                             stream.begin() + static_cast<ptrdiff_t>(u.second));
    TrAvcDecSeqInfo seq;
    TrAvcDecStreamInfo info{0, 0, &seq};
    if (TrAvcDec_GetStreamInfo(sps.data(), static_cast<int32_t>(n), &info) == TRAVCDEC_OK && width == 64 &&
        height == 48) {
      width = info.width;
      height = info.height;
    }
  }
  if (width * height > 352 * 288) return 0;  // larger pictures cost time, not coverage
  tqavc_test::Decoder d(width, height, 1);
  if (d.created() != TRAVCDEC_OK) return 0;
  for (const auto& au : tqavc_test::AccessUnits(stream)) d.Decode(au);
  d.Decode(stream);
  // The pictures still waiting for output; the queue holds fewer than 32.
  for (int i = 0; i < 32 && d.Drain() != TRAVCDEC_NOTHING; ++i) {
  }

  static const TrAvcDecStoreMemory kHeap{
      [](void*, size_t bytes) -> void* { return std::aligned_alloc(64, (bytes + 63) / 64 * 64); },
      [](void*, void* block) { std::free(block); }, nullptr};
  int32_t refs = 1;
  TrAvcDecParam p{nullptr, 0, width, height, &refs, &kHeap};
  if (TrAvcDec_GetMemSize(&p) != TRAVCDEC_OK) return 0;
  tqavc_test::Block block = tqavc_test::AlignedBlock(p.memorySize);
  p.memory = block.get();
  TrAvcDecContext* h = nullptr;
  if (TrAvcDec_Create(&p, &h) != TRAVCDEC_OK) return 0;
  std::vector<uint8_t> planes;
  TrAvcDecFrameInfo info{};
  TrAvcDecFrame f{};
  f.frameInfo = &info;
  auto makePlanes = [&](int32_t w, int32_t hgt) {
    const size_t luma = (size_t(w) * size_t(hgt) + 15) / 16 * 16;
    planes.assign(2 * luma + 128, 0);
    uint8_t* base = planes.data() + (64 - reinterpret_cast<uintptr_t>(planes.data()) % 64) % 64;
    f.plane[0] = base;
    f.plane[1] = base + luma;
    f.plane[2] = base + luma + luma / 2;
  };
  makePlanes(width, height);
  for (const auto& au : tqavc_test::AccessUnits(stream)) {
    f.data = au.data();
    f.length = static_cast<int32_t>(au.size());
    if (TrAvcDec_DecodeFrame(h, &f) != TRAVCDEC_NEW_SEQUENCE) continue;
    for (int i = 0; i < 32 && TrAvcDec_Drain(h, &f) != TRAVCDEC_NOTHING; ++i) {
    }
    TrAvcDecSeqInfo seq;
    TrAvcDecStreamInfo next{0, 0, &seq};
    if (TrAvcDec_GetSequenceInfo(h, &next) != TRAVCDEC_OK || next.width * next.height > 352 * 288) break;
    makePlanes(next.width, next.height);
    f.data = au.data();
    f.length = static_cast<int32_t>(au.size());
    TrAvcDec_DecodeFrame(h, &f);
  }
  for (int i = 0; i < 32 && TrAvcDec_Drain(h, &f) != TRAVCDEC_NOTHING; ++i) {
  }
  TrAvcDec_Release(h);
  return 0;
}
