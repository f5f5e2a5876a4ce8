// Shared pieces of the video wrappers.
#include "core/video_wrapper_support.h"

#include <cstring>
#include <utility>

#include "plat.h"

PicturePlanes PlanesOf(uint8_t* picture, int32_t size) {
  const int64_t s = size;
  return {picture, picture + s * 2 / 3, picture + s * 5 / 6};
}

bool PictureFits(int32_t size, int32_t width, int32_t height) {
  if (size <= 0 || width <= 0 || height <= 0) return false;
  const int64_t s = size, luma = int64_t{width} * height, chroma = int64_t{width / 2} * (height / 2);
  return s * 2 / 3 >= luma && s * 5 / 6 - s * 2 / 3 >= chroma && s - s * 5 / 6 >= chroma;
}

int32_t CheckDecodeArguments(const VDEC_DECODE_INPUT* input, const DECODE_OUTPUT_INFO* info,
                             const int32_t* pictures) {
  if (!input || !info || !pictures || !input->data || !input->picture || input->dataLength <= 0 ||
      input->pictureSize <= 0) {
    return VDEC_ERR_ARGUMENT;
  }
  return VDEC_OK;
}

int32_t CodecMemory::AllocateOne(size_t size, bool fill) {
  Release();
  sizes_[0] = static_cast<uint32_t>(size);
  blocks_[0] = Plat_AlignedAlloc(size, 64);
  if (!blocks_[0]) return VDEC_ERR_MEMORY;
  if (fill) Plat_MemSet(blocks_[0], 0xC9, size);
  return VDEC_OK;
}

int32_t CodecMemory::AllocateTable(bool fill) {
  for (int i = 0; i < kMaxBlocks; ++i) {
    Plat_AlignedFree(blocks_[i]);
    blocks_[i] = nullptr;
  }
  for (int i = 0; i < kMaxBlocks; ++i) {
    if (sizes_[i] == 0) continue;
    blocks_[i] = Plat_AlignedAlloc(sizes_[i], 64);
    if (!blocks_[i]) return VDEC_ERR_MEMORY;
    if (fill) Plat_MemSet(blocks_[i], 0xC9, sizes_[i]);
  }
  return VDEC_OK;
}

void CodecMemory::Swap(CodecMemory& other) {
  for (int i = 0; i < kMaxBlocks; ++i) {
    std::swap(blocks_[i], other.blocks_[i]);
    std::swap(sizes_[i], other.sizes_[i]);
  }
}

void CodecMemory::Release() {
  for (int i = 0; i < kMaxBlocks; ++i) {
    Plat_AlignedFree(blocks_[i]);
    blocks_[i] = nullptr;
    sizes_[i] = 0;
  }
}

namespace {

struct ParkedTables {
  PlatLock lock;
  CodecMemory memory[static_cast<int>(ParkedKind::kCount)];
  ParkedTables() { Plat_InitLock(&lock); }
};

ParkedTables& Parked() {
  static ParkedTables* parked = new ParkedTables;  // lives as long as the process: wrappers close at exit too
  return *parked;
}

}  // namespace

void ParkCodecMemory(ParkedKind kind, CodecMemory& memory) {
  if (!memory.Pointers()[0]) return;
  ParkedTables& p = Parked();
  PlatScopedLock hold(&p.lock);
  CodecMemory& slot = p.memory[static_cast<int>(kind)];
  slot.Release();
  slot.Swap(memory);
}

bool TakeParkedCodecMemory(ParkedKind kind, CodecMemory& memory, bool atLeast) {
  ParkedTables& p = Parked();
  PlatScopedLock hold(&p.lock);
  CodecMemory& slot = p.memory[static_cast<int>(kind)];
  if (!slot.Pointers()[0]) return false;
  const uint32_t* want = memory.Sizes();
  const uint32_t* have = slot.Sizes();
  bool serves = true;
  for (int i = 0; i < CodecMemory::kMaxBlocks && serves; ++i) {
    serves = atLeast ? (i == 0 ? have[0] >= want[0] : have[i] == 0 && want[i] == 0) : have[i] == want[i];
  }
  if (!serves) {
    slot.Release();
    return false;
  }
  memory.Release();
  memory.Swap(slot);
  return true;
}

void ExtractWatermark(const uint8_t* block, int32_t length, const uint8_t** payload, int32_t* payloadLength) {
  *payload = nullptr;
  *payloadLength = 0;
  if (!block || length < 7) return;
  if (std::memcmp(block, "RIZE", 4) != 0 && std::memcmp(block, "RARU", 4) != 0) return;
  *payload = block + 6;
  *payloadLength = length - 6;
}

namespace {

// Moves the first rows x width bytes of each of `fields` stacked fields of a
// plane (source pitch srcPitch, srcRows rows per field) to a packed plane of
// the same number of fields at dst. Every destination row lies at or before
// its source row, so moving rows in order never overwrites unread bytes.
void MovePlane(uint8_t* dst, const uint8_t* src, int32_t srcPitch, int32_t srcRows, int32_t width, int32_t rows,
               int fields) {
  for (int f = 0; f < fields; ++f) {
    for (int32_t r = 0; r < rows; ++r) {
      const int64_t from = (int64_t{f} * srcRows + r) * srcPitch;
      const int64_t to = (int64_t{f} * rows + r) * width;
      if (dst + to != src + from) std::memmove(dst + to, src + from, static_cast<size_t>(width));
    }
  }
}

}  // namespace

int32_t PictureDeinterlacer::Prepare(int32_t width, int32_t height) {
  if (width != width_ || height != height_ || !handle_) {
    handle_ = nullptr;
    memory_.Release();
    width_ = width;
    height_ = height;
    DEINTERLACE_PARAM param{static_cast<uint32_t>(width), static_cast<uint32_t>(height), nullptr, 0};
    if (DEINTERLACE_GetMemSize(&param) != DEINTERLACE_OK) return VDEC_ERR_CODEC;
    if (!memory_.Reserve(param.size)) {
      width_ = height_ = 0;
      return VDEC_ERR_MEMORY;
    }
    param.memory = memory_.data();
    DeinterlaceContext* handle = nullptr;
    if (DEINTERLACE_Create(&param, &handle) != DEINTERLACE_OK || !handle) return VDEC_ERR_CODEC;
    handle_ = handle;
  }
  return VDEC_OK;
}

int32_t PictureDeinterlacer::Run(uint8_t* picture, int32_t size, int32_t width, int32_t height, bool interleaved) {
  if (!picture || !PictureFits(size, width, height)) return VDEC_ERR_ARGUMENT;
  if (!scratch_.data() || scratch_.size() != static_cast<size_t>(size)) {
    scratch_.Release();
    if (!scratch_.Reserve(static_cast<size_t>(size))) return VDEC_ERR_MEMORY;
  }
  const int32_t prepared = Prepare(width, height);
  if (prepared != VDEC_OK) return prepared;

  const PicturePlanes src = PlanesOf(picture, size), dst = PlanesOf(scratch_.data(), size);
  const int64_t w = width, cw = width / 2;
  DEINTERLACE_IO io{};
  io.topY = src.y;
  io.topC1 = src.u;
  io.topC2 = src.v;
  if (interleaved) {
    io.bottomY = src.y + w;
    io.bottomC1 = src.u + cw;
    io.bottomC2 = src.v + cw;
    io.fieldPitch = static_cast<int32_t>(2 * w);
    io.chromaFieldPitch = static_cast<int32_t>(w);
  } else {
    // The top field has the extra line of a plane with an odd line count.
    const int64_t chromaTopLines = (height / 2 + 1) / 2;
    io.bottomY = src.y + w * (height / 2);
    io.bottomC1 = src.u + cw * chromaTopLines;
    io.bottomC2 = src.v + cw * chromaTopLines;
    io.fieldPitch = static_cast<int32_t>(w);
    io.chromaFieldPitch = static_cast<int32_t>(cw);
  }
  io.dstY = dst.y;
  io.dstC1 = dst.u;
  io.dstC2 = dst.v;
  io.dstStride = static_cast<int32_t>(w);
  io.dstChromaStride = static_cast<int32_t>(cw);
  io.mode = 0;
  io.strength = 3;
  if (DEINTERLACE_Process(handle_, &io) != DEINTERLACE_OK) return VDEC_ERR_CODEC;
  const size_t luma = static_cast<size_t>(w * height), chroma = static_cast<size_t>(cw * (height / 2));
  Plat_MemCopy(src.y, dst.y, luma);
  Plat_MemCopy(src.u, dst.u, chroma);
  Plat_MemCopy(src.v, dst.v, chroma);
  return VDEC_OK;
}

int32_t PictureDeinterlacer::RunFrom(const uint8_t* const plane[3], const int32_t stride[3], uint8_t* picture,
                                     int32_t size, int32_t width, int32_t height) {
  if (!plane || !stride || !plane[0] || !plane[1] || !plane[2] || !picture || !PictureFits(size, width, height)) {
    return VDEC_ERR_ARGUMENT;
  }
  // The deinterlacer reads a field's rows at most two rows of its output
  // apart: the frame's rows must be packed.
  if (stride[0] != width || stride[1] != width / 2 || stride[2] != width / 2) return VDEC_ERR_ARGUMENT;
  const int32_t prepared = Prepare(width, height);
  if (prepared != VDEC_OK) return prepared;
  const PicturePlanes dst = PlanesOf(picture, size);
  DEINTERLACE_IO io{};
  io.topY = plane[0];
  io.topC1 = plane[1];
  io.topC2 = plane[2];
  io.bottomY = plane[0] + stride[0];
  io.bottomC1 = plane[1] + stride[1];
  io.bottomC2 = plane[2] + stride[2];
  io.fieldPitch = 2 * stride[0];
  io.chromaFieldPitch = 2 * stride[1];
  io.dstY = dst.y;
  io.dstC1 = dst.u;
  io.dstC2 = dst.v;
  io.dstStride = width;
  io.dstChromaStride = width / 2;
  io.mode = 0;
  io.strength = 3;
  return DEINTERLACE_Process(handle_, &io) == DEINTERLACE_OK ? VDEC_OK : VDEC_ERR_CODEC;
}

CropResult CropPicture(uint8_t* picture, int32_t pictureSize, const CropGeometry& g) {
  CropResult none{false, g.openWidth, g.openHeight};
  if (!picture || g.cropLeft != 0 || g.cropTop != 0 || g.openWidth <= 0 || g.openHeight <= 0) return none;
  const int32_t rows = g.codedHeight >= g.openHeight ? g.cropBottom - (g.codedHeight - g.openHeight) : 0;
  const int32_t cols = g.codedWidth >= g.openWidth ? g.cropRight - (g.codedWidth - g.openWidth) : 0;
  if (rows <= 0 && cols <= 0) return none;

  const int32_t w = g.openWidth, h = g.openHeight;
  const int fields = g.fieldSeparated ? 2 : 1;
  const int32_t newWidth = cols > 0 ? (w - cols) & ~1 : w;
  // A frame keeps an even height; each field of a pair keeps an even height.
  const int32_t fieldHeight = ((rows > 0 ? h - rows : h) / fields) & ~1;
  const int32_t newHeight = fieldHeight * fields;
  if (newWidth <= 0 || fieldHeight <= 0) return none;

  // The codec wrote the planes where the facade's layout puts them; the crop
  // reads them there, so the buffer must hold all three at the open size.
  if (!PictureFits(pictureSize, w, h)) return none;
  const PicturePlanes src = PlanesOf(picture, pictureSize);

  const int64_t newLuma = int64_t{newWidth} * newHeight;
  uint8_t* dstU = picture + newLuma;
  uint8_t* dstV = dstU + newLuma / 4;
  MovePlane(picture, src.y, w, h / fields, newWidth, fieldHeight, fields);
  MovePlane(dstU, src.u, w / 2, h / 2 / fields, newWidth / 2, fieldHeight / 2, fields);
  MovePlane(dstV, src.v, w / 2, h / 2 / fields, newWidth / 2, fieldHeight / 2, fields);
  return {true, newWidth, newHeight};
}
