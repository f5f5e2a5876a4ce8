#include "photo_range.h"

#include <cstring>
#include <new>

namespace {

// Rounds n / 255 to nearest, halves away from zero, for either sign.
constexpr int DivideRounded(int n) { return n >= 0 ? (n + 127) / 255 : -((127 - n) / 255); }

struct RangeTables {
  uint8_t luma[256] = {}, chroma[256] = {};
  constexpr RangeTables() {
    for (int v = 0; v < 256; ++v) {
      luma[v] = static_cast<uint8_t>(16 + DivideRounded(v * 219));
      chroma[v] = static_cast<uint8_t>(128 + DivideRounded((v - 128) * 224));
    }
  }
};

constexpr RangeTables kTables;
static_assert(kTables.luma[0] == 16 && kTables.luma[255] == 235, "luma ends at 16 and 235");
static_assert(kTables.chroma[0] == 16 && kTables.chroma[128] == 128 && kTables.chroma[255] == 240,
              "chroma ends at 16 and 240 around 128");

void MapPlane(uint8_t* p, size_t n, const uint8_t* table) {
  for (size_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

}  // namespace

void KstPhotoToVideoRange(uint8_t* picture, size_t width, size_t height) {
  if (!picture) return;
  const size_t luma = width * height, chroma = (width / 2) * (height / 2);
  MapPlane(picture, luma, kTables.luma);
  MapPlane(picture + luma, 2 * chroma, kTables.chroma);
}

const uint8_t* KstBlackPicture(size_t width, size_t height, std::vector<uint8_t>* black) {
  const size_t luma = width * height, size = luma + 2 * ((width / 2) * (height / 2));
  if (luma == 0) return nullptr;
  if (black->size() != size) {
    try {
      black->assign(size, 128);
    } catch (const std::bad_alloc&) {
      black->clear();
      return nullptr;
    }
    std::memset(black->data(), 16, luma);
  }
  return black->data();
}
