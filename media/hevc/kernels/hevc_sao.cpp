// The sample adaptive offset kernels: band offset and edge offset over one
// block of one component. The edge kernels filter the whole block in one pass
// and then give back the source value to the border samples whose neighbour
// lies across a side that may not be used (the picture edge, or for the
// restricted kernel a block of another slice or tile); the vector members
// share that second step (HevcDsp_SaoEdgeKeepExcluded).
#include <cstddef>

#include "hevc/kernels/hevc_kernels_plain.h"

namespace {

// The stride counts bytes, not samples. For 16-bit samples its low bit is dropped, so a stride of
// 129 steps 128 bytes and a row keeps the base pointer's two-byte alignment. y may be -1 or
// height, which the edge kernels use for the rows just outside the block.
template <class T>
inline T* Row(uint8_t* p, int32_t stride, int y) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<T*>(p + static_cast<ptrdiff_t>(y) * s);
}
template <class T>
inline const T* Row(const uint8_t* p, int32_t stride, int y) {
  const ptrdiff_t s = sizeof(T) == 1 ? stride : (stride & ~1);
  return reinterpret_cast<const T*>(p + static_cast<ptrdiff_t>(y) * s);
}

template <class T, int B>
inline T Clip(int v) {
  return static_cast<T>(v < 0 ? 0 : (v > (1 << B) - 1 ? (1 << B) - 1 : v));
}

// Gives -1, 0 or 1, so the sum for two neighbours stays in -2..2 and sum + 2 is a valid index into
// kEoEntry.
inline int Sign(int v) { return (v > 0) - (v < 0); }

// The two neighbours (dx, dy) of each edge class: horizontal, vertical,
// 135-degree and 45-degree diagonals.
constexpr int kEoNeighbour[4][2][2] = {
    {{-1, 0}, {1, 0}}, {{0, -1}, {0, 1}}, {{-1, -1}, {1, 1}}, {{1, -1}, {-1, 1}}};
// Offset entry by sign sum + 2.
constexpr int kEoEntry[5] = {1, 2, 0, 3, 4};

template <class T, int B>
void HevcDsp_SaoBandOffset(uint8_t* dst, const uint8_t* src, int32_t stride,
                           const HevcSaoParams* params, const int32_t* boundary, int32_t width,
                           int32_t height, int32_t cIdx) {
  (void)boundary;
  if (width <= 0 || height <= 0) return;
  // One entry per band; the 28 bands that get no offset stay at zero, so the row loop needs no
  // test for them.
  int table[32] = {};
  const int pos = params->saoBandPosition[cIdx];
  // The four bands wrap past band 31: position 30 puts offsets 1 to 4 on bands 30, 31, 0 and 1.
  for (int k = 0; k < 4; ++k) table[(pos + k) & 31] = params->SaoOffsetVal[cIdx][k + 1];
  for (int y = 0; y < height; ++y) {
    const T* s = Row<T>(src, stride, y);
    T* d = Row<T>(dst, stride, y);
    // The top five bits of a sample are its band: at 8 bits, sample 100 is in band 100 >> 3 = 12.
    // Samples have to stay below 1 << B, or the index would leave the 32 entries.
    for (int x = 0; x < width; ++x) d[x] = Clip<T, B>(s[x] + table[s[x] >> (B - 5)]);
  }
}

// Filters every sample, borders included, so the source must be readable one sample outside the
// block wherever the class reaches, even on excluded sides. Neighbours are read from src because
// dst already holds filtered samples; the two must be separate buffers.
template <class T, int B>
void EdgeOffsetRows(uint8_t* dst, const uint8_t* src, int32_t stride, const HevcSaoParams* params,
                    int32_t width, int32_t height, int32_t cIdx) {
  const int e = params->saoEoClass[cIdx] & 3;
  const int16_t* off = params->SaoOffsetVal[cIdx];
  const int ax = kEoNeighbour[e][0][0], ay = kEoNeighbour[e][0][1];
  const int bx = kEoNeighbour[e][1][0], by = kEoNeighbour[e][1][1];
  for (int y = 0; y < height; ++y) {
    const T* s = Row<T>(src, stride, y);
    const T* sa = Row<T>(src, stride, y + ay);
    const T* sb = Row<T>(src, stride, y + by);
    T* d = Row<T>(dst, stride, y);
    for (int x = 0; x < width; ++x) {
      const int v = s[x];
      const int sum = Sign(v - sa[x + ax]) + Sign(v - sb[x + bx]);
      // A sample of 10 between two 12s has sum -2 and gets off[1]; between two 8s it has sum 2 and
      // gets off[4]. A sum of 0 reads off[0], where the vector members use a literal zero, so the
      // results agree when that entry is zero.
      d[x] = Clip<T, B>(v + off[kEoEntry[sum + 2]]);
    }
  }
}

template <class T>
void KeepExcluded(uint8_t* dst, const uint8_t* src, int32_t stride, int e, int32_t width,
                  int32_t height, const bool (&excluded)[3][3]) {
  const int ax = kEoNeighbour[e][0][0], ay = kEoNeighbour[e][0][1];
  const int bx = kEoNeighbour[e][1][0], by = kEoNeighbour[e][1][1];
  // Only border samples have neighbours outside the block.
  auto region = [](int c, int n) { return c < 0 ? 0 : (c >= n ? 2 : 1); };
  auto repair = [&](int x, int y) {
    // The first index is the row region, the second the column region. For class 2 at (0, 0) the
    // first neighbour is (-1, -1) and reads excluded[0][0]; at (5, 0) it is (4, -1) and reads
    // excluded[0][1].
    const bool keep = excluded[region(y + ay, height)][region(x + ax, width)] ||
                      excluded[region(y + by, height)][region(x + bx, width)];
    if (keep) Row<T>(dst, stride, y)[x] = Row<T>(src, stride, y)[x];
  };
  // The first and last rows are done with their corners, then the side columns without them. The
  // height and width tests keep a block one sample high or wide from being repaired twice.
  for (int x = 0; x < width; ++x) {
    repair(x, 0);
    if (height > 1) repair(x, height - 1);
  }
  for (int y = 1; y + 1 < height; ++y) {
    repair(0, y);
    if (width > 1) repair(width - 1, y);
  }
}

template <class T, int B>
void HevcDsp_SaoEdgeOffset(uint8_t* dst, const uint8_t* src, int32_t stride,
                           const HevcSaoParams* params, const int32_t* boundary, int32_t width,
                           int32_t height, int32_t cIdx) {
  if (width <= 0 || height <= 0) return;
  // Filtering has to come first: the repair copies source samples over the results, and a later
  // filter pass would overwrite them.
  EdgeOffsetRows<T, B>(dst, src, stride, params, width, height, cIdx);
  HevcDsp_SaoEdgeKeepExcluded(dst, src, stride, sizeof(T), params->saoEoClass[cIdx], width, height,
                              boundary, nullptr, nullptr, nullptr);
}

template <class T, int B>
void HevcDsp_SaoEdgeOffsetRestricted(uint8_t* dst, const uint8_t* src, int32_t stride,
                                     const HevcSaoParams* params, const int32_t* boundary,
                                     int32_t width, int32_t height, int32_t cIdx,
                                     const uint8_t* sideFlags, const uint8_t* rowFlags,
                                     const uint8_t* cornerFlags) {
  if (width <= 0 || height <= 0) return;
  EdgeOffsetRows<T, B>(dst, src, stride, params, width, height, cIdx);
  HevcDsp_SaoEdgeKeepExcluded(dst, src, stride, sizeof(T), params->saoEoClass[cIdx], width, height,
                              boundary, sideFlags, rowFlags, cornerFlags);
}

// Sets the three offset slots for one sample type and bit depth, leaving the table's other members
// alone.
template <class T, int B>
void Fill(HevcTransformFilterTable* t) {
  t->saoBandOffset = HevcDsp_SaoBandOffset<T, B>;
  t->saoEdgeOffset = HevcDsp_SaoEdgeOffset<T, B>;
  t->saoEdgeOffsetRestricted = HevcDsp_SaoEdgeOffsetRestricted<T, B>;
}

}  // namespace

void HevcDsp_FillSaoPlain(HevcTransformFilterTable* table, int32_t bitDepth) {
  // The bit depth reaches the lambda as a type, so its Sample and kBits can serve as template
  // arguments.
  HevcDsp_ForBitDepth(bitDepth, [table](auto depth) {
    Fill<typename decltype(depth)::Sample, decltype(depth)::kBits>(table);
  });
}

void HevcDsp_SaoEdgeKeepExcluded(uint8_t* dst, const uint8_t* src, int32_t stride,
                                 int32_t bytesPerSample, int32_t eoClass, int32_t width,
                                 int32_t height, const int32_t* boundary, const uint8_t* sideFlags,
                                 const uint8_t* rowFlags, const uint8_t* cornerFlags) {
  if (width <= 0 || height <= 0) return;
  // The order is left, top, right, bottom. A side that is set also excludes the two corners
  // touching it: boundary[1] alone marks the whole first row of ex.
  const bool l = boundary[0] != 0, t = boundary[1] != 0, r = boundary[2] != 0, b = boundary[3] != 0;
  // excluded[ry + 1][rx + 1]: the region at (rx, ry) in -1..1 relative to
  // the block (0 = inside) may not be used as a neighbour.
  bool ex[3][3] = {{l || t, t, t || r}, {l, false, r}, {l || b, b, r || b}};
  // This one pointer decides for all three flag arrays, so rowFlags and cornerFlags must be valid
  // whenever it is given. The flags only add exclusions. Unlike boundary, a side or row flag
  // leaves the corners alone; those have their own flags, clockwise from the top left.
  if (sideFlags != nullptr) {
    ex[1][0] = ex[1][0] || sideFlags[0] != 0;
    ex[1][2] = ex[1][2] || sideFlags[1] != 0;
    ex[0][1] = ex[0][1] || rowFlags[0] != 0;
    ex[2][1] = ex[2][1] || rowFlags[1] != 0;
    ex[0][0] = ex[0][0] || cornerFlags[0] != 0;
    ex[0][2] = ex[0][2] || cornerFlags[1] != 0;
    ex[2][2] = ex[2][2] || cornerFlags[2] != 0;
    ex[2][0] = ex[2][0] || cornerFlags[3] != 0;
  }
  bool any = false;
  for (const auto& row : ex) {
    for (const bool e : row) any = any || e;
  }
  // With nothing excluded, the walk round the border would change no sample.
  if (!any) return;
  if (bytesPerSample == 1) {
    KeepExcluded<uint8_t>(dst, src, stride, eoClass & 3, width, height, ex);
  } else {
    KeepExcluded<uint16_t>(dst, src, stride, eoClass & 3, width, height, ex);
  }
}
