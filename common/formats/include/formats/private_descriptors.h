// The own devices' private descriptors of MPEG-2 program stream maps and
// transport stream tables (tags 0x40 to 0x44), and the MPEG CRC-32 that those
// tables carry. Byte offsets count from the tag byte; multi-byte fields are
// big-endian.
//
// Read* checks the tag, the length byte and that the whole descriptor lies in
// the bytes given; a descriptor whose length byte differs from its tag's own
// length is invalid. Write* writes the whole descriptor (tag and length
// included) in the writers' layout, with the fixed marker bits set, and
// returns its size.
#ifndef STUDIO_FORMATS_PRIVATE_DESCRIPTORS_H
#define STUDIO_FORMATS_PRIVATE_DESCRIPTORS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/byte_order.h"

namespace formats {

enum PrivateDescriptorTag : uint8_t {
  kDescriptorTime = 0x40,       // capture date and time of the program
  kDescriptorCompany = 0x41,    // 16 bytes of the maker's parameters
  kDescriptorVideo = 0x42,      // video stream information
  kDescriptorAudio = 0x43,      // audio stream information
  kDescriptorVideoSize = 0x44,  // display size
};

// The length byte that a private descriptor must carry; -1 for other tags.
inline int PrivateDescriptorLength(uint8_t tag) {
  switch (tag) {
    case kDescriptorTime: return 14;
    case kDescriptorCompany: return 18;
    case kDescriptorVideo: return 14;
    case kDescriptorAudio: return 10;
    case kDescriptorVideoSize: return 10;
    default: return -1;
  }
}

// True when p holds a whole descriptor of this tag with its own length.
inline bool IsPrivateDescriptor(const uint8_t* p, size_t avail, uint8_t tag) {
  int length = PrivateDescriptorLength(tag);
  return length >= 0 && avail >= 2 && p[0] == tag && p[1] == length &&
         avail >= static_cast<size_t>(length) + 2;
}

// Tag 0x40, 16 bytes.
struct TimeDescriptor {
  uint16_t mark;  // bytes 2-3
  uint16_t year;  // full year; byte 6 holds year - 2000
  uint8_t month, day, hour, minute, second;
  uint16_t millisecond;
  uint8_t field3;  // the 3-bit value in byte 11
  uint8_t value;   // byte 12
};

inline bool ReadTimeDescriptor(const uint8_t* p, size_t avail, TimeDescriptor* d) {
  if (!IsPrivateDescriptor(p, avail, kDescriptorTime)) return false;
  d->mark = LoadBE16(p + 2);
  d->year = static_cast<uint16_t>(2000 + p[6]);
  d->month = static_cast<uint8_t>(p[7] >> 4);
  d->day = static_cast<uint8_t>((p[7] & 0xF) << 1 | p[8] >> 7);
  d->hour = static_cast<uint8_t>(p[8] >> 2 & 0x1F);
  d->minute = static_cast<uint8_t>((p[8] & 3) << 4 | p[9] >> 4);
  d->second = static_cast<uint8_t>((p[9] & 0xF) << 2 | p[10] >> 6);
  d->millisecond = static_cast<uint16_t>((p[10] & 0x1F) << 5 | p[11] >> 3);
  d->field3 = p[11] & 7;
  d->value = p[12];
  return true;
}

inline size_t WriteTimeDescriptor(const TimeDescriptor& d, uint8_t* p) {
  p[0] = kDescriptorTime;
  p[1] = 14;
  StoreBE16(p + 2, d.mark);
  p[4] = 1;
  p[5] = 0;
  p[6] = static_cast<uint8_t>(d.year - 2000);
  p[7] = static_cast<uint8_t>((d.month & 0xF) << 4 | (d.day & 0x1F) >> 1);
  p[8] = static_cast<uint8_t>((d.day & 1) << 7 | (d.hour & 0x1F) << 2 | (d.minute & 0x3F) >> 4);
  p[9] = static_cast<uint8_t>((d.minute & 0xF) << 4 | (d.second & 0x3F) >> 2);
  p[10] = static_cast<uint8_t>((d.second & 3) << 6 | 0x20 | (d.millisecond & 0x3FF) >> 5);
  p[11] = static_cast<uint8_t>((d.millisecond & 0x1F) << 3 | (d.field3 & 7));
  p[12] = d.value;
  p[13] = p[14] = p[15] = 0xFF;
  return 16;
}

// Tag 0x41, 20 bytes.
struct CompanyDescriptor {
  uint16_t mark;     // bytes 2-3
  uint8_t data[16];  // bytes 4-19
};

inline bool ReadCompanyDescriptor(const uint8_t* p, size_t avail, CompanyDescriptor* d) {
  if (!IsPrivateDescriptor(p, avail, kDescriptorCompany)) return false;
  d->mark = LoadBE16(p + 2);
  std::memcpy(d->data, p + 4, sizeof d->data);
  return true;
}

inline size_t WriteCompanyDescriptor(const CompanyDescriptor& d, uint8_t* p) {
  p[0] = kDescriptorCompany;
  p[1] = 18;
  StoreBE16(p + 2, d.mark);
  std::memcpy(p + 4, d.data, sizeof d.data);
  return 20;
}

// Tag 0x42, 16 bytes.
struct VideoDescriptor {
  uint16_t version;        // bytes 2-3
  uint16_t year;           // full year; 7 bits of year - 2000
  uint8_t month, day;
  uint16_t width, height;  // bytes 6-7, 8-9
  uint8_t flag;            // byte 10 bit 7 (the video flag word; interlaced)
  uint8_t bFrames;         // byte 10 bits 6-5: B pictures between reference pictures
  uint8_t spare;           // byte 10 bit 4
  uint8_t eFrame;          // byte 10 bit 3
  uint8_t low3;            // byte 10 bits 2-0
  uint8_t byte11;          // byte 11 as stored
  uint32_t frameInterval;  // 23 bits, 90 kHz ticks per picture
};

inline bool ReadVideoDescriptor(const uint8_t* p, size_t avail, VideoDescriptor* d) {
  if (!IsPrivateDescriptor(p, avail, kDescriptorVideo)) return false;
  d->version = LoadBE16(p + 2);
  d->year = static_cast<uint16_t>((p[4] >> 1) + 2000);
  d->month = static_cast<uint8_t>((p[4] & 1) << 3 | p[5] >> 5);
  d->day = p[5] & 0x1F;
  d->width = LoadBE16(p + 6);
  d->height = LoadBE16(p + 8);
  d->flag = p[10] >> 7;
  d->bFrames = p[10] >> 5 & 3;
  d->spare = p[10] >> 4 & 1;
  d->eFrame = p[10] >> 3 & 1;
  d->low3 = p[10] & 7;
  d->byte11 = p[11];
  d->frameInterval = static_cast<uint32_t>(p[13]) << 15 | static_cast<uint32_t>(p[14]) << 7 | p[15] >> 1;
  return true;
}

inline size_t WriteVideoDescriptor(const VideoDescriptor& d, uint8_t* p) {
  p[0] = kDescriptorVideo;
  p[1] = 14;
  StoreBE16(p + 2, d.version);
  p[4] = static_cast<uint8_t>(((d.year - 2000) & 0x7F) << 1 | (d.month >> 3 & 1));
  p[5] = static_cast<uint8_t>((d.month & 7) << 5 | (d.day & 0x1F));
  StoreBE16(p + 6, d.width);
  StoreBE16(p + 8, d.height);
  p[10] = static_cast<uint8_t>((d.flag & 1) << 7 | (d.bFrames & 3) << 5 | (d.spare & 1) << 4 |
                               (d.eFrame & 1) << 3 | (d.low3 & 7));
  p[11] = d.byte11;
  p[12] = 0xFF;
  uint32_t interval = d.frameInterval & 0x7FFFFF;
  p[13] = static_cast<uint8_t>(interval >> 15);
  p[14] = static_cast<uint8_t>(interval >> 7);
  p[15] = static_cast<uint8_t>((interval & 0x7F) << 1 | 1);
  return 16;
}

// Tag 0x43, 12 bytes.
struct AudioDescriptor {
  uint16_t word;        // bytes 2-3
  uint8_t channels;     // 1 or 2 (byte 4 bit 0 holds channels - 1)
  uint32_t sampleRate;  // 22 bits, Hz
  uint32_t bitRate;     // 22 bits, bit/s
};

inline bool ReadAudioDescriptor(const uint8_t* p, size_t avail, AudioDescriptor* d) {
  if (!IsPrivateDescriptor(p, avail, kDescriptorAudio)) return false;
  d->word = LoadBE16(p + 2);
  d->channels = static_cast<uint8_t>((p[4] & 1) + 1);
  d->sampleRate = static_cast<uint32_t>(p[5]) << 14 | static_cast<uint32_t>(p[6]) << 6 | p[7] >> 2;
  d->bitRate = static_cast<uint32_t>(p[8]) << 14 | static_cast<uint32_t>(p[9]) << 6 | p[10] >> 2;
  return true;
}

inline size_t WriteAudioDescriptor(const AudioDescriptor& d, uint8_t* p) {
  p[0] = kDescriptorAudio;
  p[1] = 10;
  StoreBE16(p + 2, d.word);
  p[4] = static_cast<uint8_t>(0xFE | ((d.channels - 1) & 1));
  uint32_t rate = (d.sampleRate & 0x3FFFFF) << 2 | 3;
  uint32_t bits = (d.bitRate & 0x3FFFFF) << 2 | 3;
  p[5] = static_cast<uint8_t>(rate >> 16);
  p[6] = static_cast<uint8_t>(rate >> 8);
  p[7] = static_cast<uint8_t>(rate);
  p[8] = static_cast<uint8_t>(bits >> 16);
  p[9] = static_cast<uint8_t>(bits >> 8);
  p[10] = static_cast<uint8_t>(bits);
  p[11] = 0xFF;
  return 12;
}

// Tag 0x44, 12 bytes.
struct VideoSizeDescriptor {
  uint16_t word;           // bytes 2-3
  uint16_t value;          // 14 bits from bytes 4-5
  uint16_t displayWidth;   // bytes 6-7
  uint16_t displayHeight;  // bytes 8-9
};

inline bool ReadVideoSizeDescriptor(const uint8_t* p, size_t avail, VideoSizeDescriptor* d) {
  if (!IsPrivateDescriptor(p, avail, kDescriptorVideoSize)) return false;
  d->word = LoadBE16(p + 2);
  d->value = static_cast<uint16_t>((p[4] << 7 & 0x3FFF) | p[5] >> 1);
  d->displayWidth = LoadBE16(p + 6);
  d->displayHeight = LoadBE16(p + 8);
  return true;
}

inline size_t WriteVideoSizeDescriptor(const VideoSizeDescriptor& d, uint8_t* p) {
  p[0] = kDescriptorVideoSize;
  p[1] = 10;
  StoreBE16(p + 2, d.word);
  p[4] = static_cast<uint8_t>(0x80 | (d.value >> 7 & 0x7F));
  p[5] = static_cast<uint8_t>((d.value & 0x7F) << 1);
  StoreBE16(p + 6, d.displayWidth);
  StoreBE16(p + 8, d.displayHeight);
  p[10] = p[11] = 0xFF;
  return 12;
}

// CRC-32 of ISO/IEC 13818-1 Annex A: polynomial 0x04C11DB7, initial value
// 0xFFFFFFFF, no reflection, no final inversion. Tables store it most
// significant byte first; a table with its CRC appended sums to 0.
inline uint32_t MpegCrc32(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu) {
  static constexpr std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = crc << 8 ^ kTable[(crc >> 24 ^ data[i]) & 0xFF];
  return crc;
}

}  // namespace formats

#endif  // STUDIO_FORMATS_PRIVATE_DESCRIPTORS_H
