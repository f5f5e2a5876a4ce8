// Byte builders of the own container and of MPEG-2 program and transport
// streams with the own devices' private descriptors, for files that no
// outside tool writes.
#ifndef MEDIA_CONTAINER_TESTS_STREAM_BUILDERS_H
#define MEDIA_CONTAINER_TESTS_STREAM_BUILDERS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "container/tests/box_builders.h"
#include "formats/byte_order.h"
#include "formats/own_container.h"
#include "formats/private_descriptors.h"

namespace container_test {


// ---------------------------------------------------------------------------
// Own container

inline Bytes OwnHeader(uint16_t format, uint16_t video, uint16_t audio, uint8_t channels, uint8_t bits,
                       uint32_t rate, uint32_t bitRate) {
  formats::OwnMediaHeader h{};
  h.magic = formats::kMediaHeaderMagic;
  h.systemFormat = format;
  h.videoCodec = video;
  h.audioCodec = audio;
  h.channels = channels;
  h.bitsPerSample = bits;
  h.sampleRate = rate;
  h.audioBitrate = bitRate;
  Bytes b(formats::kMediaHeaderSize);
  formats::WriteMediaHeader(h, b.data());
  return b;
}

// An older header variant: magic, video standard, resolution code (or width),
// height, and the audio fields.
inline Bytes OldHeader(uint32_t magic, uint16_t standard, uint16_t code, uint16_t height, uint32_t audioType) {
  Bytes b(formats::kMediaHeaderSize, 0);
  formats::StoreLE32(&b[0], magic);
  formats::StoreLE16(&b[18], standard);
  b[20] = 1;   // channels
  b[22] = 16;  // bits per sample
  formats::StoreLE32(&b[24], 8000);
  formats::StoreLE16(&b[28], code);
  formats::StoreLE16(&b[30], height);
  formats::StoreLE32(&b[32], audioType);
  return b;
}

struct OwnBlock {
  uint16_t type;
  Bytes payload;
};

inline Bytes OwnGroup(uint32_t kind, uint32_t frameType, uint16_t width, uint16_t height,
                      const std::vector<OwnBlock>& blocks) {
  formats::OwnGroupHeader g{};
  g.start = formats::kGroupStart;
  g.frameNumber = formats::kFrameNumberBase + 1;
  g.kind = kind;
  g.blockCount = formats::kGroupCountBase + static_cast<uint32_t>(blocks.size());
  g.resolution = width | static_cast<uint32_t>(height) << 16;
  g.frameType = frameType;
  g.frameRate = formats::kFrameRateBase + 25;
  Bytes b(formats::kGroupHeaderSize);
  formats::WriteGroupHeader(g, b.data());
  for (const OwnBlock& block : blocks) {
    formats::OwnBlockHeader h{};
    h.type = block.type;
    h.length = static_cast<uint32_t>(block.payload.size());
    Bytes head(formats::kBlockHeaderSize);
    formats::WriteBlockHeader(h, head.data());
    Append(b, head);
    Append(b, block.payload);
  }
  return b;
}

// A picture payload of n bytes beginning with the given four bytes.
inline Bytes Payload(std::vector<uint8_t> start, size_t n) {
  start.resize(n, 0x5A);
  return start;
}

// ---------------------------------------------------------------------------
// MPEG-2 systems

struct EsEntry {
  uint8_t type;
  uint16_t pid;  // transport stream PID, or program stream id
  Bytes descriptors;
};

inline void AppendCrc(Bytes& section, size_t from) {
  uint32_t crc = formats::MpegCrc32(section.data() + from, section.size() - from);
  section.insert(section.end(), {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                                 static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)});
}

inline Bytes VideoDescriptorBytes(uint16_t width, uint16_t height) {
  formats::VideoDescriptor d{};
  d.year = 2015, d.month = 6, d.day = 17;
  d.width = width, d.height = height;
  d.frameInterval = 3600;
  Bytes b(16);
  formats::WriteVideoDescriptor(d, b.data());
  return b;
}

inline Bytes AudioDescriptorBytes(uint8_t channels, uint32_t rate, uint32_t bitRate) {
  Bytes b(12);
  formats::WriteAudioDescriptor(formats::AudioDescriptor{0, channels, rate, bitRate}, b.data());
  return b;
}

inline Bytes TimeDescriptorBytes() {
  formats::TimeDescriptor d{};
  d.year = 2015, d.month = 6, d.day = 17, d.hour = 13, d.minute = 45, d.second = 30;
  Bytes b(16);
  formats::WriteTimeDescriptor(d, b.data());
  return b;
}

// One 188-byte packet; the payload is padded with 0xFF.
inline Bytes TsPacket(uint16_t pid, bool start, const Bytes& payload) {
  Bytes p = {0x47, static_cast<uint8_t>((start ? 0x40 : 0) | pid >> 8), static_cast<uint8_t>(pid), 0x10};
  Append(p, payload);
  p.resize(188, 0xFF);
  return p;
}

// A transport stream of one program (number 1, PMT on PID 0x100): PAT, PMT,
// then null packets up to 2048 bytes.
inline Bytes TransportStream(const Bytes& programInfo, const std::vector<EsEntry>& entries) {
  Bytes pat = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00};
  AppendCrc(pat, 1);
  Bytes pmt = {0x00, 0x02, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x01,
               static_cast<uint8_t>(0xF0 | programInfo.size() >> 8), static_cast<uint8_t>(programInfo.size())};
  Append(pmt, programInfo);
  for (const EsEntry& e : entries) {
    pmt.insert(pmt.end(), {e.type, static_cast<uint8_t>(0xE0 | e.pid >> 8), static_cast<uint8_t>(e.pid),
                           static_cast<uint8_t>(0xF0 | e.descriptors.size() >> 8),
                           static_cast<uint8_t>(e.descriptors.size())});
    Append(pmt, e.descriptors);
  }
  size_t sectionLength = pmt.size() - 4 + 4;  // after the length field, CRC included
  pmt[2] = static_cast<uint8_t>(0xB0 | sectionLength >> 8);
  pmt[3] = static_cast<uint8_t>(sectionLength);
  AppendCrc(pmt, 1);
  Bytes ts = TsPacket(0, true, pat);
  Append(ts, TsPacket(0x100, true, pmt));
  while (ts.size() < 2048) Append(ts, TsPacket(0x1FFF, false, {}));
  return ts;
}

inline Bytes PackHeader() {
  return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8,
          0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x01, 0x01, 0x04, 0xE1, 0xFF,
          0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};
}

inline Bytes ProgramStreamMap(const Bytes& programInfo, const std::vector<EsEntry>& entries) {
  Bytes m = {0x00, 0x00, 0x01, 0xBC, 0x00, 0x00, 0xE0, 0xFF, static_cast<uint8_t>(programInfo.size() >> 8),
             static_cast<uint8_t>(programInfo.size())};
  Append(m, programInfo);
  Bytes es;
  for (const EsEntry& e : entries) {
    es.insert(es.end(), {e.type, static_cast<uint8_t>(e.pid), static_cast<uint8_t>(e.descriptors.size() >> 8),
                         static_cast<uint8_t>(e.descriptors.size())});
    Append(es, e.descriptors);
  }
  m.insert(m.end(), {static_cast<uint8_t>(es.size() >> 8), static_cast<uint8_t>(es.size())});
  Append(m, es);
  size_t length = m.size() - 6 + 4;
  m[4] = static_cast<uint8_t>(length >> 8);
  m[5] = static_cast<uint8_t>(length);
  AppendCrc(m, 0);
  return m;
}

// A PES packet of n payload bytes.
inline Bytes Pes(uint8_t id, size_t n) {
  Bytes p = {0x00, 0x00, 0x01, id, static_cast<uint8_t>((n + 3) >> 8), static_cast<uint8_t>(n + 3), 0x81, 0x00, 0x00};
  p.resize(p.size() + n, 0x33);
  return p;
}

// Pack, map and a video PES packet, up to 2048 bytes.
inline Bytes ProgramStream(const Bytes& programInfo, const std::vector<EsEntry>& entries) {
  Bytes ps = PackHeader();
  Append(ps, ProgramStreamMap(programInfo, entries));
  Append(ps, Pes(0xE0, 2048));
  return ps;
}

// The media set's plain program streams are ffmpeg's output behind a pack
// and a map put in front: this gives ffmpeg's own stream back, without a map
// (empty when the file does not begin that way).
inline Bytes WithoutLeadingMap(const Bytes& file) {
  const size_t mapAt = 14, mapEnd = mapAt + 6 + (file.size() > mapAt + 6 ? file[mapAt + 4] << 8 | file[mapAt + 5] : 0);
  if (file.size() <= mapEnd + 4 || file[mapAt + 3] != 0xBC || file[mapEnd + 3] != 0xBA) return {};
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(mapEnd), file.end());
}

}  // namespace container_test

#endif  // MEDIA_CONTAINER_TESTS_STREAM_BUILDERS_H
