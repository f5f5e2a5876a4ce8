// The own-container reader of the probe: the media header (current or older
// variants) and the block stream of groups behind it.
#include <cstring>

#include "media_result.h"
#include "container/probe.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"
#include "formats/own_container.h"

namespace media {

using formats::LoadLE16;
using formats::LoadLE32;

namespace {

constexpr size_t kMinBytes = 2048;

// What the block-stream scan found.
struct BlockScan {
  uint32_t videoCodec = 0;
  uint32_t audioCodec = 0;
  uint32_t channels = 0, bitsPerSample = 0, sampleRate = 0, bitRate = 0;
  // The picture groups: the size and rate of the first one, the frame
  // numbers and times (1/64 s) of the first and the last one.
  uint32_t width = 0, height = 0, frameRate = 0;
  bool picturesSeen = false;
  uint32_t firstNumber = 0, lastNumber = 0;
  uint32_t firstTime = 0, lastTime = 0;
  // Every group of the bytes is walked, not only up to the codecs.
  bool walkAll = false;
};

enum GroupResult { kGroupOk, kGroupBad, kGroupTruncated };

bool IsGroupFrameType(uint32_t t) {
  return (t >= 0x1001 && t <= 0x1007) || t == 0x2001 || t == 0x3001 || t == 0x4001 || t == 0x5001 ||
         t == 0x6001;
}

bool IsBlockType(uint32_t t) {
  return (t >= 0x1001 && t <= 0x1005) || t == 0x2001 || t == 0x2002 || (t >= 0x3001 && t <= 0x3005) ||
         t == 0x4001 || (t >= 0x5001 && t <= 0x5003) || (t >= 0x6001 && t <= 0x6003);
}

uint32_t VideoCodecOfPayload(const uint8_t* p) {
  if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xB6 || p[3] == 0xB0)) return formats::kVideoMpeg4;
  if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0x00 || p[3] == 0xB8)) return formats::kVideoMpeg2;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return formats::kVideoH264;
  if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && p[3] == 0xFE) return formats::kVideoMjpeg;
  return formats::kVideoOldH264;
}

// Tests the group at data[0..size) and, when it passes whole, lets it decide
// the codecs still unknown. *end receives the offset behind the group.
GroupResult ScanGroup(const uint8_t* data, size_t size, BlockScan* scan, size_t* end) {
  if (size < formats::kGroupHeaderSize) return kGroupTruncated;
  formats::OwnGroupHeader g;
  formats::ReadGroupHeader(data, &g);
  if (g.start != formats::kGroupStart) return kGroupBad;
  if (g.kind != formats::kGroupVideo && g.kind != formats::kGroupAudio) return kGroupBad;
  bool video = g.kind == formats::kGroupVideo;
  if (g.blockCount < formats::kGroupCountBase) return kGroupBad;
  uint32_t blocks = g.blockCount - formats::kGroupCountBase;
  if (blocks > (video ? formats::kMaxVideoGroupBlocks : formats::kMaxAudioGroupBlocks)) return kGroupBad;
  if (!IsGroupFrameType(g.frameType)) return kGroupBad;
  uint32_t width = g.resolution & 0xFFFF;
  uint32_t height = g.resolution >> 16;
  if (video && (width < 96 || width > 2560 || height < 48 || height > 1920)) return kGroupBad;
  uint64_t pictureLimit = static_cast<uint64_t>(width) * height * 3 / 2;

  BlockScan found = *scan;
  size_t pos = formats::kGroupHeaderSize;
  for (uint32_t i = 0; i < blocks; ++i) {
    if (size - pos < formats::kBlockHeaderSize) return kGroupTruncated;
    formats::OwnBlockHeader b;
    formats::ReadBlockHeader(data + pos, &b);
    if (!IsBlockType(b.type) || b.length < 4) return kGroupBad;
    bool picture = b.type >= formats::kBlockPictureI && b.type <= formats::kBlockPictureB;
    bool audio = b.type == formats::kBlockAudio || b.type == formats::kBlockAudio2;
    uint64_t limit = picture ? pictureLimit : audio ? 1024 : 4096;
    if (b.length > limit) return kGroupBad;
    pos += formats::kBlockHeaderSize;
    if (size - pos < b.length) return kGroupTruncated;
    const uint8_t* payload = data + pos;
    if (video && picture && found.videoCodec == 0) found.videoCodec = VideoCodecOfPayload(payload);
    if (!video && audio && found.audioCodec == 0) {
      if (b.length == 80) {
        found.audioCodec = formats::kAudioG7221;
        found.sampleRate = 16000;
      } else if (b.length == 640) {
        found.audioCodec = formats::kAudioG711U;
        found.sampleRate = 8000;
      }
      if (found.audioCodec) {
        found.channels = 1;
        found.bitsPerSample = 16;
        found.bitRate = 16000;
      }
    }
    pos += b.length;
  }
  if (video) {
    // A size the group states itself (the block-stream muxer writes width
    // and height; resolution codes need a video standard, which the
    // stream does not carry).
    if (!found.width && g.resolution >> 16) {
      found.width = width;
      found.height = height;
    }
    if (!found.frameRate && g.frameRate > formats::kFrameRateBase) {
      found.frameRate = g.frameRate - formats::kFrameRateBase;
    }
    const uint32_t number = g.frameNumber - formats::kFrameNumberBase;
    if (!found.picturesSeen) {
      found.picturesSeen = true;
      found.firstNumber = number;
      found.firstTime = g.timeStamp;
    }
    found.lastNumber = number;
    found.lastTime = g.timeStamp;
  }
  *scan = found;
  *end = pos;
  return kGroupOk;
}

// Position of the next group start (the bytes 01 00 00 00) at or after from.
size_t FindGroupStart(const uint8_t* data, size_t size, size_t from) {
  static const uint8_t kStart[4] = {1, 0, 0, 0};
  for (size_t i = from; i + 4 <= size; ++i) {
    if (data[i] == 1 && std::memcmp(data + i, kStart, 4) == 0) return i;
  }
  return size;
}

int ScanBlocks(const uint8_t* data, size_t size, BlockScan* scan) {
  size_t pos = 0;
  while (pos < size) {
    size_t end = 0;
    GroupResult r = ScanGroup(data + pos, size - pos, scan, &end);
    if (r == kGroupTruncated) break;
    if (r == kGroupOk) {
      pos += end;
      if (!scan->walkAll && scan->videoCodec && scan->audioCodec && (scan->width || !scan->picturesSeen)) return 0;
    } else {
      pos = FindGroupStart(data, size, pos + 1);
    }
  }
  return (scan->videoCodec || scan->audioCodec) ? 0 : 1;
}

// An older header variant of the own devices.
int ReadOldHeader(const uint8_t* h, uint32_t magic, ProbeSystemInfo* sys, ProbeMediaInfo* info) {
  uint32_t codec = magic == formats::kOldHeader4HTV   ? formats::kVideoOldH264
                   : magic == formats::kOldHeader2MSH ? formats::kVideoMpeg2
                   : magic == formats::kOldHeader4MSH ? formats::kVideoMpeg4
                                                      : 0;
  uint16_t standard = LoadLE16(h + 18);
  uint16_t code = LoadLE16(h + 28);
  bool pal = standard == 0x1001, ntsc = standard == 0x1002;
  uint32_t width = 0, height = 0;
  struct Size { uint16_t code, width, pal, ntsc; };
  static const Size kSizes[] = {{0x1001, 352, 288, 240}, {0x1002, 176, 144, 128}, {0x1003, 704, 576, 480},
                                {0x1004, 704, 288, 240}, {0x1005, 96, 80, 64},    {0x1008, 528, 384, 320}};
  bool known = false;
  for (const Size& s : kSizes) {
    if (s.code != code) continue;
    if (!pal && !ntsc) return 1;
    width = s.width;
    height = pal ? s.pal : s.ntsc;
    known = true;
  }
  if (code == 0x1006) {
    width = 320, height = 240, known = true;
  } else if (code == 0x1007) {
    width = 160, height = 128, known = true;
  }
  if (!known) {
    width = code;
    height = LoadLE16(h + 30);
  }
  if (width < 96 || width > 2560 || height < 48 || height > 1920) return 1;

  sys->videoCodec = codec;
  info->videoCount = 1;
  info->video[0].codec = codec;
  info->video[0].width = width;
  info->video[0].height = height;

  uint32_t audioType = LoadLE32(h + 32);
  uint32_t audio = 0;
  if (audioType == formats::kAudioG711U || audioType == formats::kAudioG711A) {
    audio = audioType;
  } else if ((audioType >= 0x1011 && audioType <= 0x1013) || audioType == formats::kAudioG7221) {
    audio = formats::kAudioG7221;
  } else if (audioType == 0x1014) {
    audio = formats::kAudioMpeg;
  }
  sys->audioCodec = audio;
  sys->channels = h[20];
  sys->bitsPerSample = h[22];
  sys->sampleRate = LoadLE32(h + 24);
  return 0;
}

}  // namespace

bool IsOwnGroupAt(const uint8_t* data, size_t size) {
  BlockScan scan;
  size_t end = 0;
  return ScanGroup(data, size, &scan, &end) != kGroupBad;
}

int ScanOwnBlockStream(const uint8_t* data, size_t size, ProbeSystemInfo* sys) {
  BlockScan scan;
  if (ScanBlocks(data, size, &scan)) return 1;
  if (scan.videoCodec) sys->videoCodec = scan.videoCodec;
  sys->width = scan.width;
  sys->height = scan.height;
  if (scan.audioCodec) {
    sys->audioCodec = scan.audioCodec;
    sys->channels = scan.channels;
    sys->bitsPerSample = scan.bitsPerSample;
    sys->sampleRate = scan.sampleRate;
    sys->bitRate = scan.bitRate;
  }
  return 0;
}

int ScanOwnContainer(const uint8_t* data, size_t size, ProbeSystemInfo* sys, ProbeMediaInfo* info) {
  int result = 1;
  uint32_t magic = size >= 4 ? LoadLE32(data) : 0;
  bool header = size >= formats::kMediaHeaderSize;
  if (header && magic == formats::kMediaHeaderMagic) {
    formats::OwnMediaHeader h;
    formats::ReadMediaHeader(data, &h);
    sys->systemFormat = h.systemFormat;
    sys->videoCodec = h.videoCodec;
    sys->audioCodec = h.audioCodec;
    sys->channels = h.channels;
    sys->bitsPerSample = h.bitsPerSample;
    sys->sampleRate = h.sampleRate;
    sys->bitRate = h.audioBitrate;
    BlockScan scan;
    if (ScanBlocks(data + formats::kMediaHeaderSize, size - formats::kMediaHeaderSize, &scan) == 0) {
      if (scan.videoCodec) sys->videoCodec = scan.videoCodec;
      sys->width = scan.width;
      sys->height = scan.height;
      result = 0;
    }
  } else if (header && (magic == formats::kOldHeader4HTV || magic == formats::kOldHeader4MTV ||
                        magic == formats::kOldHeader2MSH || magic == formats::kOldHeader4MSH)) {
    if (ReadOldHeader(data, magic, sys, info) == 0) {
      BlockScan scan;
      if (ScanBlocks(data + formats::kMediaHeaderSize, size - formats::kMediaHeaderSize, &scan) == 0 &&
          scan.videoCodec) {
        sys->videoCodec = scan.videoCodec;
      }
      result = 0;
    }
  } else {
    result = ScanOwnBlockStream(data, size, sys);
  }
  if (result) {
    sys->systemFormat = 0;
    return 1;
  }
  sys->systemFormat = formats::kContainerOwn;
  info->container = formats::kContainerOwn;
  return 0;
}

int ReadOwnContainerInfo(CMediaFile& file, ProbeSystemInfo* sys, uint8_t* work, size_t workSize,
                         ProbeMediaInfo* info) {
  if (!work || workSize < kProbeWorkSize) return 1;
  size_t n = file.Read(work, kProbeWorkSize);
  if (n < kMinBytes) return 1;
  if (ScanOwnContainer(work, n, sys, info) != 0) return 1;
  // The picture groups of the head of the file and of its last
  // kProbeWorkSize bytes: the size the groups state, their rate, and from
  // the first and the last picture's frame number and time the count and
  // the duration.
  BlockScan head;
  head.walkAll = true;
  const size_t skip = n >= formats::kMediaHeaderSize && LoadLE32(work) == formats::kMediaHeaderMagic
                          ? formats::kMediaHeaderSize
                          : 0;
  ScanBlocks(work + skip, n - skip, &head);
  BlockScan tail = head;
  const int64_t size = file.Size();
  if (head.picturesSeen && size > static_cast<int64_t>(n)) {
    const uint64_t from = static_cast<uint64_t>(size) > kProbeWorkSize ? static_cast<uint64_t>(size) - kProbeWorkSize
                                                                       : n;
    const size_t m = file.Seek(from) ? file.Read(work, kProbeWorkSize) : 0;
    BlockScan last;
    last.walkAll = true;
    ScanBlocks(work, m, &last);
    if (last.picturesSeen) {
      tail.lastNumber = last.lastNumber;
      tail.lastTime = last.lastTime;
    }
  }
  ProbeVideoEntry& v = info->video[0];
  if (!v.width && !v.height) {
    v.width = head.width;
    v.height = head.height;
  }
  if (head.picturesSeen && tail.lastNumber >= head.firstNumber) {
    v.frames = tail.lastNumber - head.firstNumber + 1;
    if (head.frameRate) {
      // Whole frames per second, as the groups state them: the rate is exact.
      v.timescale = head.frameRate;
      v.mediaDuration = v.frames;
      v.durationMs = static_cast<uint32_t>(uint64_t{v.frames} * 1000 / head.frameRate);
    } else if (tail.lastTime > head.firstTime && v.frames > 1) {
      // The time span holds one picture less than the count.
      const uint64_t span = uint64_t{tail.lastTime - head.firstTime} * 1000 / 64;
      v.durationMs = static_cast<uint32_t>(span * v.frames / (v.frames - 1));
    }
  }
  return 0;
}

}  // namespace media
