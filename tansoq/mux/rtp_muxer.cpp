// RTP muxer and packetiser.
#include "mux/rtp_muxer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "formats/byte_order.h"
#include "formats/private_descriptors.h"
#include "mjpeg_dec.h"
#include "mux/mpeg_packers.h"
#include "session/rtp_format.h"

namespace {

// Turns one encoded frame at a time into RTP packets, kept in a single buffer as records: a 4-byte
// big-endian length, then the packet. InputFrame empties the buffer, splits a picture into units
// and hands them over in chunks of at most kMaxPacket bytes, or passes a sound frame on whole. The
// codec branches wrap each payload between BeginPacket and EndPacket, so those two calls must stay
// paired. GetOutput then walks the records in the order they were written. The next InputFrame
// overwrites the buffer, so a caller drains all packets of a frame before giving the next one.
constexpr uint32_t kHeaderBytes = 12;
constexpr uint32_t kBudget = CRTPMuxer::kMaxPacket - kHeaderBytes;  // payload bytes of a packet
constexpr uint32_t kDataVideo = 1, kDataAudio = 2, kDataPrivate = 3;

// The RTP JPEG Q (1..99) whose scaled standard luminance table is the
// frame's first quantisation table (64 bytes in zigzag order); 0 when none is.
uint8_t QOfLumaTable(const uint8_t* table) {
  // The receiver rebuilds its tables from Q alone, so all 64 bytes have to match; a near match
  // would decode with wrong coefficients. The search goes upward and stops at the lowest Q that
  // fits.
  for (int32_t q = 1; q <= 99; ++q) {
    uint8_t luma[64];
    MJPEGDEC_ScaledQuantTables(q, luma, nullptr);
    if (std::memcmp(luma, table, 64) == 0) return static_cast<uint8_t>(q);
  }
  return 0;
}

bool IsAudioType(uint32_t t) { return t == TSQ_FRAME_AUDIO || t == TSQ_FRAME_AUDIO2; }
bool IsVideoType(uint32_t t) { return t == TSQ_FRAME_I || t == TSQ_FRAME_P || t == TSQ_FRAME_B; }

// Bytes of the ADTS header in front of an AAC frame (7, or 9 with its CRC);
// 0 when the frame does not start with one.
uint32_t AdtsHeaderBytes(const uint8_t* p, uint32_t len) {
  // The mask 0xF6 tests the rest of the sync word and the two layer bits, which are 0 in ADTS, and
  // lets the MPEG version bit and the CRC bit take either value.
  if (len < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
  const uint32_t bytes = (p[1] & 1) ? 7 : 9;
  return len >= bytes ? bytes : 0;
}

}  // namespace


// Runs once, for the first frame given; the stream types, payload types and clock rates found here
// then hold for the life of the object. The picture size and rate are refreshed later by each key
// frame.
void CRTPMuxer::Initialise(const TsqMuxFrame& f) {
  const uint32_t videoCodec = f.videoCodec == TSQ_VIDEO_H264_OLD ? TSQ_VIDEO_H264 : f.videoCodec;
  videoStreamType_ = StreamTypeOfCodec(videoCodec);
  audioStreamType_ = StreamTypeOfCodec(f.audioCodec);
  payloadType_[kVideo] = static_cast<uint8_t>(TsqRtpPayloadType(videoCodec));
  payloadType_[kAudio] = static_cast<uint8_t>(TsqRtpPayloadType(f.audioCodec));
  payloadType_[kPrivate] = kPrivatePayloadType;
  clockRate_[kVideo] = 90000;
  clockRate_[kAudio] = TsqRtpClockRate(f.audioCodec, f.sampleRate);
  clockRate_[kPrivate] = 90000;
  // Each stream's sequence numbers start at a random value.
  for (uint16_t& s : sequence_) s = static_cast<uint16_t>(std::rand());
  width_ = f.width;
  height_ = f.height;
  frameRate_ = f.frameRate;
  initialised_ = true;
}

// The returned pointer is past the 4 bytes left for the record's length. outLen_ does not move
// until EndPacket, so a packet begun and not ended is simply overwritten by the next one. The
// sequence number is used up here, even if the frame is dropped afterwards.
uint8_t* CRTPMuxer::BeginPacket(Stream stream, bool marker, bool extension, uint32_t timeStamp) {
  // Asks for room for a full-size packet whatever the real length will be, so the callers can copy
  // up to kBudget payload bytes without a check of their own.
  if (outLen_ + 4 + kMaxPacket + 4 > out_.size()) return nullptr;
  packetStart_ = outLen_;
  uint8_t* p = out_.data() + outLen_ + 4;
  // 0x80 is RTP version 2; 0x10 on top of it announces a header extension.
  p[0] = extension ? 0x90 : 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType_[stream] & 0x7F));
  formats::StoreBE16(p + 2, sequence_[stream]++);
  formats::StoreBE32(p + 4, timeStamp);
  formats::StoreBE32(p + 8, ssrc_[stream]);
  return p;
}

void CRTPMuxer::EndPacket(uint8_t* end, bool pad) {
  uint8_t* packet = out_.data() + packetStart_ + 4;
  uint32_t length = static_cast<uint32_t>(end - packet);
  // RTP padding counts itself in its last byte. A packet of 42 bytes gets two more, 0 and 2, and
  // the padding bit 0x20 in its first byte. As kMaxPacket is a multiple of 4, padding cannot push
  // a packet above it.
  if (pad && (length & 3)) {
    const uint32_t padding = 4 - (length & 3);
    std::memset(end, 0, padding - 1);
    end[padding - 1] = static_cast<uint8_t>(padding);
    packet[0] |= 0x20;
    length += padding;
  }
  formats::StoreBE32(out_.data() + packetStart_, length);
  outLen_ = static_cast<uint32_t>(packetStart_) + 4 + length;
}

bool CRTPMuxer::PrivatePackets(const TsqMuxFrame& f, uint32_t timeStamp) {
  // Packet 1: the capture time, the stream types with the frame number and
  // the company parameters.
  uint8_t* p = BeginPacket(kPrivate, true, true, timeStamp);
  if (!p) return false;
  uint8_t* e = p + kHeaderBytes;
  formats::StoreBE16(e, 0x0001);
  // The extension's length counts 32-bit words after its own 4-byte head, so 12 stands for 48
  // bytes. It is a constant here, so a change in the size of a descriptor below has to change it
  // too.
  formats::StoreBE16(e + 2, 12);
  uint8_t* d = e + 4;
  formats::TimeDescriptor t{};
  t.mark = kTsqCompanyMark;
  t.year = f.captureTime[0] >= 2000 ? f.captureTime[0] : 2000;
  t.month = static_cast<uint8_t>(f.captureTime[1]);
  // The day is at index 3, index 2 being passed over, which is the order of the Windows SYSTEMTIME
  // fields, where the weekday stands between month and day.
  t.day = static_cast<uint8_t>(f.captureTime[3]);
  t.hour = static_cast<uint8_t>(f.captureTime[4]);
  t.minute = static_cast<uint8_t>(f.captureTime[5]);
  t.second = static_cast<uint8_t>(f.captureTime[6]);
  t.millisecond = f.captureTime[7];
  d += formats::WriteTimeDescriptor(t, d);
  d[0] = 0x45;
  // The count of bytes that follow this one: with the two in front the block takes the 12 bytes
  // that d moves on by.
  d[1] = 10;
  d[2] = static_cast<uint8_t>(videoStreamType_);
  d[3] = static_cast<uint8_t>(audioStreamType_);
  formats::StoreBE32(d + 4, videoStreamType_ ? f.frameNumber : 0);
  formats::StoreBE32(d + 8, 0xFFFFFFFFu);
  d += 12;
  formats::CompanyDescriptor c{};
  c.mark = kTsqCompanyMark;
  for (uint8_t i = 0; i < 16; ++i) c.data[i] = i;
  d += formats::WriteCompanyDescriptor(c, d);
  EndPacket(d, false);

  // Packet 2: the video, display size and sound descriptors.
  p = BeginPacket(kPrivate, true, true, timeStamp);
  if (!p) return false;
  e = p + kHeaderBytes;
  // The extension's head at e is left open until the descriptors are written, since its word count
  // depends on whether the stream has video, sound or both.
  d = e + 4;
  if (videoStreamType_) {
    formats::VideoDescriptor v{};
    v.version = 19800;
    v.year = 2014;
    v.month = 1;
    v.day = 1;
    v.width = static_cast<uint16_t>(width_);
    v.height = static_cast<uint16_t>(height_);
    v.flag = static_cast<uint8_t>(videoFlag_ & 1);
    v.bFrames = static_cast<uint8_t>(reorderFlag_ & 3);
    v.spare = static_cast<uint8_t>(spareFlag_ & 1);
    v.byte11 = 2 << 5;
    // A missing or tiny rate would make the division below useless, so 25 pictures a second stand
    // in for it. The interval is in 90 kHz ticks: 25 gives 3600.
    const float rate = frameRate_ > 0.0625f ? frameRate_ : 25.0f;
    v.frameInterval = static_cast<uint32_t>(90000.0f / rate);
    formats::WriteVideoDescriptor(v, d);
    d[15] &= 0xFE;  // the last bit is 0 in the RTP form of the descriptor
    d += 16;
    formats::VideoSizeDescriptor s{};
    s.displayWidth = static_cast<uint16_t>(width_);
    s.displayHeight = static_cast<uint16_t>(height_);
    d += formats::WriteVideoSizeDescriptor(s, d);
  }
  if (audioStreamType_) {
    formats::AudioDescriptor a{};
    a.channels = static_cast<uint8_t>(f.channels == 2 ? 2 : 1);
    a.sampleRate = f.sampleRate;
    a.bitRate = f.bitrate;
    d += formats::WriteAudioDescriptor(a, d);
  }
  formats::StoreBE16(e, 0x0002);
  formats::StoreBE16(e + 2, static_cast<uint16_t>((d - e - 4) / 4));
  EndPacket(d, false);
  return true;
}

// Walks the marker segments from behind the start marker to the scan header and collects what the
// RTP JPEG header needs. It succeeds only if a baseline frame header and a table with a known Q
// came before the scan and at least one byte of scan data follows.
bool CRTPMuxer::JpegHeader(const uint8_t* data, uint32_t len) {
  bool sof = false;
  uint32_t i = 2;
  jpegQ_ = 0;
  if (len < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  while (i + 4 <= len) {
    if (data[i] != 0xFF) return false;
    const uint8_t marker = data[i + 1];
    const uint32_t segment = formats::LoadBE16(data + i + 2);
    // A segment's length includes its own two bytes but not the marker's two. Below 2 it is
    // malformed, and one that runs past the frame would let the reads below leave the buffer.
    if (segment < 2 || i + 2 + segment > len) return false;
    const uint8_t* s = data + i + 4;
    if (marker == 0xDB && !jpegQ_ && segment >= 2 + 65) {
      // The first table: 8-bit values, the luminance table.
      if ((s[0] >> 4) == 0) jpegQ_ = QOfLumaTable(s + 1);
    } else if (marker == 0xC0 && segment >= 2 + 6 + 3 * 3) {
      // The payload header gives each dimension one byte in units of 8 pixels: 352 x 288 becomes
      // 44 x 36.
      jpegHeight8_ = static_cast<uint8_t>(formats::LoadBE16(s + 1) / 8);
      jpegWidth8_ = static_cast<uint8_t>(formats::LoadBE16(s + 3) / 8);
      // Three components; the first sampled 2 x 2 (type 1) or 2 x 1 (type 0).
      if (s[5] != 3 || (s[7] != 0x22 && s[7] != 0x21) || s[10] != 0x11 || s[13] != 0x11) return false;
      jpegType_ = s[7] == 0x22 ? 1 : 0;
      sof = true;
    } else if (marker == 0xDA) {
      jpegScanStart_ = i + 2 + segment;
      return sof && jpegQ_ && jpegScanStart_ < len;
    }
    i += 2 + segment;
  }
  return false;
}

// Writes the packets of one chunk. H.264 and JPEG keep state between calls (savedNalHeader_,
// jpegOffset_), so the chunks of a frame must come in order. True also covers a chunk that needs
// no packet; false means a full buffer or a codec with no case here.
bool CRTPMuxer::VideoChunk(const TsqMuxFrame& f, const Chunk& c) {
  const uint32_t ts = TsqRtpTicksOfMs(f.timeStamp, clockRate_[kVideo]);
  const bool key = f.frameType == TSQ_FRAME_I;
  uint32_t pos = 0;
  switch (videoStreamType_) {
    case 0x1B: {
      if (c.firstFragment) {
        // RTP carries NAL units without their start code, so its 3 or 4 bytes are skipped. A unit
        // with nothing behind the start code yields no packet.
        const uint32_t sc = (c.length >= 3 && c.data[0] == 0 && c.data[1] == 0 && c.data[2] == 1) ? 3 : 4;
        if (c.length <= sc) return true;
        const uint8_t header = c.data[sc];
        const uint32_t rest = c.length - sc;
        if (c.lastFragment && rest <= kBudget) {
          uint8_t* p = BeginPacket(kVideo, c.lastUnit, false, ts);
          if (!p) return false;
          std::memcpy(p + kHeaderBytes, c.data + sc, rest);
          EndPacket(p + kHeaderBytes + rest, true);
          return true;
        }
        // Two payload bytes go to the FU indicator and FU header, which replace the NAL header,
        // hence rest - 1. A first chunk of 1400 bytes with a 4-byte start code sends 1386 bytes
        // here, and its last 9 go out through the loop below.
        uint32_t n = std::min(kBudget - 2, rest - 1);
        // The end fragment must carry at least one byte.
        if (c.lastFragment && n == rest - 1) --n;
        uint8_t* p = BeginPacket(kVideo, false, false, ts);
        if (!p) return false;
        // The indicator keeps the NAL's importance bits with type 28 (FU-A), and the next byte has
        // the start bit and the real type. Header 0x65 gives 0x7C 0x85; later fragments carry 0x7C
        // 0x05 and the final one 0x7C 0x45.
        p[kHeaderBytes] = static_cast<uint8_t>((header & 0xE0) | 28);
        p[kHeaderBytes + 1] = static_cast<uint8_t>(0x80 | (header & 0x1F));
        std::memcpy(p + kHeaderBytes + 2, c.data + sc + 1, n);
        EndPacket(p + kHeaderBytes + 2 + n, true);
        savedNalHeader_ = header;
        pos = sc + 1 + n;
      }
      while (pos < c.length) {
        const uint32_t n = std::min(kBudget - 2, c.length - pos);
        // The end bit closes the NAL unit, while the marker closes the whole picture, so the
        // marker also needs the last unit.
        const bool end = pos + n == c.length && c.lastFragment;
        uint8_t* p = BeginPacket(kVideo, end && c.lastUnit, false, ts);
        if (!p) return false;
        p[kHeaderBytes] = static_cast<uint8_t>((savedNalHeader_ & 0x60) | 28);
        p[kHeaderBytes + 1] = static_cast<uint8_t>((savedNalHeader_ & 0x1F) | (end ? 0x40 : 0));
        std::memcpy(p + kHeaderBytes + 2, c.data + pos, n);
        EndPacket(p + kHeaderBytes + 2 + n, true);
        pos += n;
      }
      return true;
    }
    case 0x02:
    case 0x10: {
      const uint32_t head = videoStreamType_ == 0x02 ? 4 : 0;
      while (pos < c.length) {
        const uint32_t n = std::min(kBudget - head, c.length - pos);
        const bool last = pos + n == c.length;
        uint8_t* p = BeginPacket(kVideo, last && c.lastFragment && c.lastUnit, false, ts);
        if (!p) return false;
        if (head) {
          uint8_t* h = p + kHeaderBytes;
          h[0] = h[1] = 0;
          // Start and end bits are set on the first and last packet of a unit, and the low three
          // bits give the picture type. A key-frame unit that fits one packet gets 0x20 + 0x10 +
          // 0x08 + 1 = 0x39.
          h[2] = static_cast<uint8_t>((key && c.firstFragment && pos == 0 ? 0x20 : 0) |
                                      (c.firstFragment && pos == 0 ? 0x10 : 0) |
                                      (last && c.lastFragment ? 0x08 : 0) | (key ? 1 : 2));
          h[3] = key ? 0x00 : 0x0F;
        }
        std::memcpy(p + kHeaderBytes + head, c.data + pos, n);
        EndPacket(p + kHeaderBytes + head + n, true);
        pos += n;
      }
      return true;
    }
    case 0xB1: {
      // The chunk's bytes lie in the frame at jpegOffset_ (counted from the
      // frame's start); only the scan data travel.
      const uint32_t chunkStart = jpegOffset_;
      // Advanced before the early returns, so that chunks skipped as headers still count and the
      // next chunk knows its place in the frame.
      jpegOffset_ += c.length;
      if (!jpegScanStart_) return true;
      if (chunkStart + c.length <= jpegScanStart_) return true;
      // With scan data from byte 623, the first 1400-byte chunk starts at pos 623 with offset 0
      // and sends 777 bytes; the next chunk then begins at offset 777.
      pos = chunkStart < jpegScanStart_ ? jpegScanStart_ - chunkStart : 0;
      while (pos < c.length) {
        const uint32_t n = std::min(kBudget - 8, c.length - pos);
        const bool last = pos + n == c.length && c.lastFragment;
        uint8_t* p = BeginPacket(kVideo, last && c.lastUnit, false, ts);
        if (!p) return false;
        uint8_t* h = p + kHeaderBytes;
        const uint32_t offset = chunkStart + pos - jpegScanStart_;
        h[0] = 0;
        h[1] = static_cast<uint8_t>(offset >> 16);
        h[2] = static_cast<uint8_t>(offset >> 8);
        h[3] = static_cast<uint8_t>(offset);
        h[4] = jpegType_;
        h[5] = jpegQ_;
        h[6] = jpegWidth8_;
        h[7] = jpegHeight8_;
        std::memcpy(h + 8, c.data + pos, n);
        EndPacket(h + 8 + n, true);
        pos += n;
      }
      return true;
    }
    default:
      return false;
  }
}

bool CRTPMuxer::AudioFrame(const TsqMuxFrame& f, const uint8_t* data, uint32_t len) {
  const uint32_t ts = TsqRtpTicksOfMs(f.timeStamp, clockRate_[kAudio]);
  uint32_t head = 0;
  if (audioStreamType_ == 0x0F) {
    // One access unit: its ADTS header is removed once, and a unit too long
    // for a packet travels in fragments that all state the whole unit's size.
    const uint32_t adts = AdtsHeaderBytes(data, len);
    data += adts;
    len -= adts;
    head = 4;
  } else if (audioStreamType_ == 0x03) {
    // Room for the MPEG audio payload header: two zero bytes and the fragment's byte offset in the
    // frame.
    head = 4;
  }
  uint32_t pos = 0;
  do {
    const uint32_t n = std::min(kBudget - head, len - pos);
    const bool last = pos + n == len;
    uint8_t* p = BeginPacket(kAudio, last, false, ts);
    if (!p) return false;
    uint8_t* h = p + kHeaderBytes;
    if (audioStreamType_ == 0x0F) {
      h[0] = 0x00;
      // The AU header section is 16 bits long: a 13-bit size and a 3-bit index of 0. A unit of 371
      // bytes is stated as 371 << 3 = 0x0B98.
      h[1] = 0x10;
      formats::StoreBE16(h + 2, static_cast<uint16_t>((len & 0x1FFF) << 3));
    } else if (audioStreamType_ == 0x03) {
      h[0] = h[1] = 0;
      formats::StoreBE16(h + 2, static_cast<uint16_t>(pos));
    }
    std::memcpy(h + head, data + pos, n);
    EndPacket(h + head + n, true);
    pos += n;
  } while (pos < len);
  return true;
}

TsqResult CRTPMuxer::InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) {
  if (!frame || !data || len > kMaxFrameBytes) return TSQ_IE_BAD_ARG;
  // The output buffer is made at the first frame and kept, so later frames allocate nothing here.
  if (out_.empty()) {
    try {
      out_.resize(kOutputBytes);
    } catch (const std::bad_alloc&) {
      return TSQ_IE_NO_MEMORY;
    }
  }
  if (!initialised_) Initialise(*frame);
  outLen_ = readPos_ = 0;
  const TsqMuxFrame& f = *frame;
  timeStamp_ = f.timeStamp;
  keyFrame_ = f.frameType == TSQ_FRAME_I ? 1 : 0;
  bool ok = true;
  if (IsVideoType(f.frameType)) {
    dataType_ = kDataVideo;
    TsqFrameUnit units[kTsqMaxFrameUnits];
    int count = 0;
    TsqResult r = SplitFrameUnits(videoStreamType_, units, &count, data, len);
    if (r != TSQ_IE_OK) return r;
    // Done before any picture data are packetised, so that the private packets come first in the
    // buffer and describe the size and flags of this very picture.
    if (f.frameType == TSQ_FRAME_I) {
      width_ = f.width;
      height_ = f.height;
      frameRate_ = f.frameRate;
      videoFlag_ = f.videoFlag;
      reorderFlag_ = f.reorderFlag;
      spareFlag_ = f.thirdVideoFlag;
      ok = PrivatePackets(f, TsqRtpTicksOfMs(f.timeStamp, clockRate_[kPrivate]));
    }
    jpegOffset_ = 0;
    jpegScanStart_ = 0;
    // A JPEG frame whose headers are incomplete, or whose tables no Q of the
    // payload format stands for, cannot be sent.
    if (videoStreamType_ == 0xB1 && !JpegHeader(data, len)) {
      // The private packets of this key frame are already in the buffer; they are dropped so that
      // none goes out without its picture.
      outLen_ = readPos_ = 0;
      return TSQ_IE_UNSUPPORTED;
    }
    for (int u = 0; ok && u < count; ++u) {
      // A unit of 3000 bytes makes chunks of 1400, 1400 and 200 bytes. The chunk size is no packet
      // size: the headers make most full chunks take two packets.
      for (uint32_t at = 0; ok && at < units[u].length; at += kMaxPacket) {
        const uint32_t n = std::min(kMaxPacket, units[u].length - at);
        const Chunk c{units[u].data + at, n, u == 0, u == count - 1, at == 0, at + n == units[u].length};
        ok = VideoChunk(f, c);
      }
    }
  } else if (IsAudioType(f.frameType)) {
    dataType_ = kDataAudio;
    if (!audioStreamType_ || len == 0) return TSQ_IE_UNSUPPORTED;
    ok = AudioFrame(f, data, len);
  } else {
    return TSQ_IE_UNSUPPORTED;
  }
  if (!ok) {
    // A frame is delivered whole or not at all. The sequence numbers it used are not taken back,
    // so a receiver sees a gap.
    outLen_ = readPos_ = 0;
    return TSQ_IE_NO_MUXER;
  }
  return TSQ_IE_OK;
}

// The packet is not copied: *data points into the output buffer and holds until the next
// InputFrame. The read position moves on only when a packet is returned.
TsqResult CRTPMuxer::GetOutput(TsqMuxOutput* out, const uint8_t** data, uint32_t* len) {
  if (!out || !data || !len) return TSQ_IE_BAD_ARG;
  if (outLen_ - readPos_ < 4) return TSQ_IE_NOT_READY;
  const uint32_t length = formats::LoadBE32(out_.data() + readPos_);
  if (length > outLen_ - readPos_ - 4) return TSQ_IE_FULL;
  const uint8_t* packet = out_.data() + readPos_ + 4;
  // Private and video packets of a key frame share the buffer, and the payload type in the packet
  // is what tells them apart.
  out->dataType = (packet[1] & 0x7F) == kPrivatePayloadType ? kDataPrivate : dataType_;
  out->keyFrame = keyFrame_;
  out->timeStamp = timeStamp_;
  *data = packet;
  *len = length;
  readPos_ += 4 + length;
  return TSQ_IE_OK;
}
