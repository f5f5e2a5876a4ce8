// The own container: the 40-byte media header that opens a stream file, and
// the block stream of groups (a 48-byte group header, then blocks of a 20-byte
// block header and its payload). All fields are little-endian.
//
// The structs mirror the on-disk layout field by field; Read* and Write*
// convert between the structs and file bytes independent of the host's byte
// order and alignment.
#ifndef STUDIO_FORMATS_OWN_CONTAINER_H
#define STUDIO_FORMATS_OWN_CONTAINER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/byte_order.h"

namespace formats {

// ---------------------------------------------------------------------------
// Media header

// Magic values, as little-endian 32-bit reads of the first four bytes.
constexpr uint32_t kMediaHeaderMagic = FourCCLE('I', 'M', 'T', 'V');
// Older header variants of the own devices.
constexpr uint32_t kOldHeader4HTV = FourCCLE('4', 'H', 'T', 'V');
constexpr uint32_t kOldHeader4MTV = FourCCLE('4', 'M', 'T', 'V');
constexpr uint32_t kOldHeader2MSH = FourCCLE('2', 'M', 'S', 'H');
constexpr uint32_t kOldHeader4MSH = FourCCLE('4', 'M', 'S', 'H');

constexpr size_t kMediaHeaderSize = 40;

struct OwnMediaHeader {
  uint32_t magic;         // kMediaHeaderMagic
  uint32_t reserved;      // 0
  uint16_t systemFormat;  // container code (media_codes.h)
  uint16_t videoCodec;    // low 16 bits of the video codec
  uint16_t audioCodec;    // low 16 bits of the audio codec
  uint8_t channels;
  uint8_t bitsPerSample;
  uint32_t sampleRate;    // Hz
  uint32_t audioBitrate;  // bit/s
  uint8_t reserved2[16];  // 0
};
static_assert(sizeof(OwnMediaHeader) == kMediaHeaderSize, "the media header is 40 bytes");
static_assert(offsetof(OwnMediaHeader, systemFormat) == 8 && offsetof(OwnMediaHeader, videoCodec) == 10 &&
                  offsetof(OwnMediaHeader, audioCodec) == 12 && offsetof(OwnMediaHeader, channels) == 14 &&
                  offsetof(OwnMediaHeader, bitsPerSample) == 15 && offsetof(OwnMediaHeader, sampleRate) == 16 &&
                  offsetof(OwnMediaHeader, audioBitrate) == 20 && offsetof(OwnMediaHeader, reserved2) == 24,
              "media header layout");

inline void ReadMediaHeader(const uint8_t* p, OwnMediaHeader* h) {
  h->magic = LoadLE32(p);
  h->reserved = LoadLE32(p + 4);
  h->systemFormat = LoadLE16(p + 8);
  h->videoCodec = LoadLE16(p + 10);
  h->audioCodec = LoadLE16(p + 12);
  h->channels = p[14];
  h->bitsPerSample = p[15];
  h->sampleRate = LoadLE32(p + 16);
  h->audioBitrate = LoadLE32(p + 20);
  std::memcpy(h->reserved2, p + 24, sizeof h->reserved2);
}

inline void WriteMediaHeader(const OwnMediaHeader& h, uint8_t* p) {
  StoreLE32(p, h.magic);
  StoreLE32(p + 4, h.reserved);
  StoreLE16(p + 8, h.systemFormat);
  StoreLE16(p + 10, h.videoCodec);
  StoreLE16(p + 12, h.audioCodec);
  p[14] = h.channels;
  p[15] = h.bitsPerSample;
  StoreLE32(p + 16, h.sampleRate);
  StoreLE32(p + 20, h.audioBitrate);
  std::memcpy(p + 24, h.reserved2, sizeof h.reserved2);
}

// ---------------------------------------------------------------------------
// Block stream

constexpr size_t kGroupHeaderSize = 48;
constexpr size_t kBlockHeaderSize = 20;

constexpr uint32_t kGroupStart = 1;           // first word of every group header
constexpr uint32_t kGroupVideo = 0x1000;      // group kinds
constexpr uint32_t kGroupAudio = 0x1001;
constexpr uint32_t kGroupCountBase = 0x1000;  // block count field = base + count
constexpr uint32_t kMaxVideoGroupBlocks = 3;
constexpr uint32_t kMaxAudioGroupBlocks = 6;
constexpr uint32_t kFrameNumberBase = 0x1000;  // frame number field = base + number
constexpr uint32_t kFrameRateBase = 0x1000;    // frame-rate field = base + frames per second

// Block types.
enum OwnBlockType : uint16_t {
  kBlockAudio = 0x1001,
  kBlockAudio2 = 0x1002,
  kBlockPictureI = 0x1003,
  kBlockPictureP = 0x1004,
  kBlockPictureB = 0x1005,
};

struct OwnGroupHeader {
  uint32_t start;         // kGroupStart
  uint32_t frameNumber;   // frame number + kFrameNumberBase
  uint32_t timeStamp;     // 1/64 s
  uint32_t kind;          // kGroupVideo or kGroupAudio
  uint32_t blockCount;    // kGroupCountBase + blocks that follow
  uint32_t resolution;    // a resolution code 0x1001-0x1008, or width | height << 16
  uint32_t frameType;     // 0x1001 I, ...
  uint32_t frameRate;     // frames per second + kFrameRateBase
  uint8_t reserved[12];
  uint32_t absoluteTime;  // PackAbsoluteTime
};
static_assert(sizeof(OwnGroupHeader) == kGroupHeaderSize, "the group header is 48 bytes");
static_assert(offsetof(OwnGroupHeader, kind) == 12 && offsetof(OwnGroupHeader, resolution) == 20 &&
                  offsetof(OwnGroupHeader, frameRate) == 28 && offsetof(OwnGroupHeader, absoluteTime) == 44,
              "group header layout");

struct OwnBlockHeader {
  uint16_t type;          // OwnBlockType or another data type
  uint8_t reserved[14];
  uint32_t length;        // payload bytes that follow the header
};
static_assert(sizeof(OwnBlockHeader) == kBlockHeaderSize, "the block header is 20 bytes");
static_assert(offsetof(OwnBlockHeader, length) == 16, "block header layout");

inline void ReadGroupHeader(const uint8_t* p, OwnGroupHeader* g) {
  g->start = LoadLE32(p);
  g->frameNumber = LoadLE32(p + 4);
  g->timeStamp = LoadLE32(p + 8);
  g->kind = LoadLE32(p + 12);
  g->blockCount = LoadLE32(p + 16);
  g->resolution = LoadLE32(p + 20);
  g->frameType = LoadLE32(p + 24);
  g->frameRate = LoadLE32(p + 28);
  std::memcpy(g->reserved, p + 32, sizeof g->reserved);
  g->absoluteTime = LoadLE32(p + 44);
}

inline void WriteGroupHeader(const OwnGroupHeader& g, uint8_t* p) {
  StoreLE32(p, g.start);
  StoreLE32(p + 4, g.frameNumber);
  StoreLE32(p + 8, g.timeStamp);
  StoreLE32(p + 12, g.kind);
  StoreLE32(p + 16, g.blockCount);
  StoreLE32(p + 20, g.resolution);
  StoreLE32(p + 24, g.frameType);
  StoreLE32(p + 28, g.frameRate);
  std::memcpy(p + 32, g.reserved, sizeof g.reserved);
  StoreLE32(p + 44, g.absoluteTime);
}

inline void ReadBlockHeader(const uint8_t* p, OwnBlockHeader* b) {
  b->type = LoadLE16(p);
  std::memcpy(b->reserved, p + 2, sizeof b->reserved);
  b->length = LoadLE32(p + 16);
}

inline void WriteBlockHeader(const OwnBlockHeader& b, uint8_t* p) {
  StoreLE16(p, b.type);
  std::memcpy(p + 2, b.reserved, sizeof b.reserved);
  StoreLE32(p + 16, b.length);
}

// The absolute time of a group header: year - 2000 in bits 31-26, month 25-22,
// day 21-17, hour 16-12, minute 11-6, second 5-0.
struct OwnAbsoluteTime {
  uint16_t year;  // full year, 2000..2063
  uint8_t month, day, hour, minute, second;
};

inline uint32_t PackAbsoluteTime(const OwnAbsoluteTime& t) {
  return static_cast<uint32_t>((t.year - 2000) & 0x3F) << 26 | static_cast<uint32_t>(t.month & 0xF) << 22 |
         static_cast<uint32_t>(t.day & 0x1F) << 17 | static_cast<uint32_t>(t.hour & 0x1F) << 12 |
         static_cast<uint32_t>(t.minute & 0x3F) << 6 | (t.second & 0x3Fu);
}

inline OwnAbsoluteTime UnpackAbsoluteTime(uint32_t v) {
  OwnAbsoluteTime t;
  t.year = static_cast<uint16_t>(2000 + (v >> 26));
  t.month = static_cast<uint8_t>(v >> 22 & 0xF);
  t.day = static_cast<uint8_t>(v >> 17 & 0x1F);
  t.hour = static_cast<uint8_t>(v >> 12 & 0x1F);
  t.minute = static_cast<uint8_t>(v >> 6 & 0x3F);
  t.second = static_cast<uint8_t>(v & 0x3F);
  return t;
}

}  // namespace formats

#endif  // STUDIO_FORMATS_OWN_CONTAINER_H
