#include "container/own_group.h"

#include "formats/byte_order.h"
#include "formats/own_container.h"

namespace media {

using formats::LoadLE16;
using formats::LoadLE32;

namespace {

bool ValidFrameType(uint32_t t) { return (t >= 0x1001 && t <= 0x1007) || (t >= 0x2001 && t <= 0x3001); }

bool ValidBlockType(uint32_t t) {
  return (t >= 0x1001 && t <= 0x1005) || t == 0x2001 || t == 0x2002 || (t >= 0x3001 && t <= 0x3003);
}

// The picture size of a video group; false for a code the video standard
// does not have.
bool Resolution(const uint8_t* g, const uint8_t* header, uint32_t* width, uint32_t* height) {
  uint32_t code = LoadLE32(g + 20);
  if (LoadLE32(header + 8) == 0x20020302) code = LoadLE32(header + 28);
  if (code < 0x1001 || code > 0x1008) {
    *width = code & 0xFFFF;
    *height = LoadLE16(g + 22);
    return true;
  }
  struct Size {
    uint16_t width, pal, ntsc;
  };
  static const Size kSizes[8] = {{352, 288, 240}, {176, 144, 128}, {704, 576, 480}, {704, 288, 240},
                                 {96, 80, 64},    {320, 0, 240},   {160, 0, 128},   {528, 384, 320}};
  const Size& s = kSizes[code - 0x1001];
  const uint16_t standard = LoadLE16(header + 18);
  const uint32_t h = standard == 0x1001 ? s.pal : standard == 0x1002 ? s.ntsc : 0;
  if (!h) return false;
  *width = s.width;
  *height = h;
  return true;
}

bool HeaderPasses(const uint8_t* g, const uint8_t* header, uint32_t minWidth, uint32_t minHeight, uint32_t* width,
                  uint32_t* height, OwnGroupView* v) {
  if (LoadLE32(g) != formats::kGroupStart) return false;
  const uint32_t kind = LoadLE32(g + 12);
  const uint32_t count = LoadLE32(g + 16);
  if (kind != formats::kGroupVideo && kind != formats::kGroupAudio) return false;
  v->video = kind == formats::kGroupVideo;
  if (count < formats::kGroupCountBase) return false;
  v->blocks = count - formats::kGroupCountBase;
  if (v->blocks > (v->video ? formats::kMaxVideoGroupBlocks : formats::kMaxAudioGroupBlocks)) return false;
  v->frameType = LoadLE32(g + 24);
  if (!ValidFrameType(v->frameType)) return false;
  if (v->video) {
    uint32_t w = 0, h = 0;
    if (!Resolution(g, header, &w, &h) || w < minWidth || h < minHeight) return false;
    *width = w;
    *height = h;
  }
  v->frameNumber = LoadLE32(g + 4) - formats::kFrameNumberBase;
  v->timeStamp = LoadLE32(g + 8);
  v->frameRate = LoadLE32(g + 28) - formats::kFrameRateBase;
  v->absoluteTime = LoadLE32(g + 44);
  return true;
}

}  // namespace

bool OwnGroupHeaderPasses(const uint8_t* p, const uint8_t* header, uint32_t minWidth, uint32_t minHeight) {
  uint32_t w = 0, h = 0;
  OwnGroupView v;
  return HeaderPasses(p, header, minWidth, minHeight, &w, &h, &v);
}

OwnStep CheckOwnGroup(const uint8_t* p, size_t avail, const uint8_t* header, uint32_t minWidth, uint32_t minHeight,
                      uint32_t* width, uint32_t* height, OwnGroupView* out) {
  if (avail < formats::kGroupHeaderSize) return OwnStep::kNeedData;
  OwnGroupView v;
  if (!HeaderPasses(p, header, minWidth, minHeight, width, height, &v)) return OwnStep::kLostSync;
  const uint64_t pictureLimit = static_cast<uint64_t>(*width) * *height * 3 / 2;
  size_t pos = formats::kGroupHeaderSize;
  for (uint32_t i = 0; i < v.blocks; ++i) {
    if (avail - pos < formats::kBlockHeaderSize) return OwnStep::kNeedData;
    const uint16_t type = LoadLE16(p + pos);
    const uint32_t length = LoadLE32(p + pos + 16);
    if (!ValidBlockType(type)) return OwnStep::kLostSync;
    const uint64_t limit = type >= formats::kBlockPictureI && type <= formats::kBlockPictureB ? pictureLimit
                           : type == formats::kBlockAudio || type == formats::kBlockAudio2  ? 1024
                                                                                             : 5120;
    if (length > limit) return OwnStep::kLostSync;
    if (i == 0) v.firstBlockLength = length;
    pos += formats::kBlockHeaderSize;
    if (avail - pos < length) return OwnStep::kNeedData;
    pos += length;
  }
  v.length = pos;
  *out = v;
  return OwnStep::kGroup;
}

}  // namespace media
