// RTP splitter and depacketiser.
#include "session/rtp_splitter.h"

#include <cstring>
#include <ctime>
#include <new>

#include "container/mpeg2_pieces.h"
#include "es_parse.h"
#include "formats/byte_order.h"
#include "formats/private_descriptors.h"
#include "mjpeg_dec.h"
#include "session/rtp_format.h"
#include "session/tsq_plat.h"
#include "session/tsq_records.h"
#include "tansoq.h"

namespace {

constexpr uint32_t kHeaderBytes = 12;
constexpr uint8_t kPrivatePayloadType = 112;

constexpr uint32_t Name(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}
constexpr uint32_t kH264 = Name("H264"), kJpeg = Name("JPEG"), kMp4v = Name("MP4V"), kMpa = Name("MPA ");
constexpr uint32_t kAac = Name("AAC\0"), kPcmu = Name("PCMU"), kPcma = Name("PCMA"), kG722 = Name("G722");
constexpr uint32_t kG726 = Name("G726"), kG723 = Name("G723"), kG729 = Name("G729");

uint32_t EncodingOfCodec(uint32_t codec) {
  switch (codec) {
    case TSQ_VIDEO_MPEG4: return kMp4v;
    case TSQ_VIDEO_MJPEG: return kJpeg;
    case TSQ_VIDEO_H264_OLD:
    case TSQ_VIDEO_H264: return kH264;
    case TSQ_AUDIO_MPEG: return kMpa;
    case TSQ_AUDIO_AAC: return kAac;
    case TSQ_AUDIO_G711U: return kPcmu;
    case TSQ_AUDIO_G711A: return kPcma;
    case TSQ_AUDIO_G7221: return kG722;
    case TSQ_AUDIO_G726_A:
    case TSQ_AUDIO_G726_B:
    case TSQ_AUDIO_G726: return kG726;
    case TSQ_AUDIO_G7231: return kG723;
    case TSQ_AUDIO_G729: return kG729;
    default: return 0;
  }
}

// The sampling-frequency index of an ADTS header (4 for 44100 Hz); 8 for a
// rate that is not in the table.
uint32_t AdtsRateIndex(uint32_t rate) {
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
  for (uint32_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i) {
    if (kRates[i] == rate) return i;
  }
  return 8;
}

// A place where a record can start: a length of an RTP packet and the
// version bits of one after it.
bool RecordStartsAt(const uint8_t* p, uint32_t avail) {
  if (avail < 5) return true;  // cannot tell yet
  const uint32_t length = formats::LoadLE32(p);
  return length >= kHeaderBytes && length <= CRtpDepacketiser::kMaxRecord && (p[4] >> 6) == 2;
}

}  // namespace

// ---------------------------------------------------------------------------
// Depacketiser

void CRtpDepacketiser::SetTracks(const RtpTrackInfo& video, const RtpTrackInfo& audio) {
  tracks_[0] = video;
  tracks_[1] = audio;
}

uint32_t CRtpDepacketiser::Parse(const uint8_t* data, uint32_t len, RtpParsed* out, bool* damaged) {
  out->track = -1;
  out->pieces.clear();
  *damaged = false;
  if (len < 4) return 0;
  if (!RecordStartsAt(data, len)) {
    // No record starts here: drop bytes up to the next place where one can.
    uint32_t skip = 1;
    while (skip < len && !RecordStartsAt(data + skip, len - skip)) ++skip;
    *damaged = true;
    return skip;
  }
  const uint32_t length = formats::LoadLE32(data);
  if (len - 4 < length) return 0;
  gap_ = false;
  if (!ParsePacket(data + 4, length, out)) {
    out->track = -1;
    out->pieces.clear();
    *damaged = true;
  }
  *damaged = *damaged || gap_;
  return 4 + length;
}

bool CRtpDepacketiser::ParsePacket(const uint8_t* p, uint32_t n, RtpParsed* out) {
  if (n < kHeaderBytes) {
    LogNothing("rtp: not enough data for fixed header\n");
    return false;
  }
  if ((p[0] >> 6) != 2) {
    LogNothing("rtp: not correct version\n");
    return false;
  }
  noHeaderMode_ = 0;
  const uint32_t csrc = (p[0] & 0x0F) * 4u;
  if (kHeaderBytes + csrc > n) {
    LogNothing("rtp: not enough data for dynamic header\n");
    return false;
  }
  uint32_t end = n;
  if (p[0] & 0x20) {
    const uint32_t padding = p[n - 1];
    if (padding == 0 || padding > n - kHeaderBytes - csrc) {
      LogNothing("rtp: padding length is error\n");
      return false;
    }
    end -= padding;
  }
  const uint8_t payloadType = p[1] & 0x7F;
  const bool marker = (p[1] & 0x80) != 0;
  const uint16_t sequence = formats::LoadBE16(p + 2);
  const uint32_t timeStamp = formats::LoadBE32(p + 4);
  uint32_t at = kHeaderBytes + csrc;
  if (at > end) return false;
  if (p[0] & 0x10) {
    if (end - at < 4) {
      LogNothing("rtp: not enough data for extension header\n");
      return false;
    }
    const uint32_t type = formats::LoadBE16(p + at);
    const uint32_t words = formats::LoadBE16(p + at + 2);
    if (words * 4u > end - at - 4) {
      LogNothing("rtp: extension header length is error\n");
      return false;
    }
    const uint8_t* body = p + at + 4;
    const uint32_t bodyLength = words * 4u;
    at += 4 + bodyLength;
    if (payloadType == kPrivatePayloadType && at == end) {
      out->timeStamp = timeStamp;
      if (type == 1 || type == 2) return ParseDescriptors(body, bodyLength);
      if (type == 3 || type == 4 || type == 5 || type == 7 || type == 8 || type == 11 || type == 257) {
        out->track = 2;
        out->extensionType = type;
        out->marker = true;
        out->pieces.push_back(RtpPiece{body, bodyLength, true, true, false, 0, 0});
      }
      return true;
    }
    if (payloadType != kPrivatePayloadType && type == 0x4000 && bodyLength >= 6 && body[0] == 0x80) {
      noHeaderMode_ = body[5] >> 4;
    }
  }
  int track = -1;
  for (int i = 0; i < 2; ++i) {
    if (tracks_[i].codec && tracks_[i].payloadType == payloadType) track = i;
  }
  if (track < 0) return true;  // a packet of no track is ignored
  if (sequenceKnown_[track] && static_cast<uint16_t>(lastSequence_[track] + 1) != sequence && track == 0) {
    gap_ = true;
  }
  lastSequence_[track] = sequence;
  sequenceKnown_[track] = true;
  out->track = track;
  out->timeStamp = timeStamp;
  out->marker = marker;
  const uint8_t* payload = p + at;
  const uint32_t size = end - at;
  const uint32_t encoding = tracks_[track].encoding;
  if (encoding == kH264) return H264(payload, size, out);
  if (encoding == kMpa) {
    if (size < 4) {
      LogNothing("rtp: not enough data for mpeg audio specific header\n");
      return false;
    }
    out->pieces.push_back(RtpPiece{payload + 4, size - 4, true, true, false, 0, 0});
    return true;
  }
  if (encoding == kAac) {
    // One access unit (or a fragment of one) behind a single 16-bit AU header.
    if (size < 4 || payload[0] != 0 || payload[1] < 16 || payload[1] > 23) return false;
    const uint32_t auSize = formats::LoadBE16(payload + 2) >> 3;
    // More than one unit is refused; a unit longer than the packet comes in
    // fragments, each with the whole unit's size.
    if (auSize < size - 4) return false;
    out->pieces.push_back(RtpPiece{payload + 4, size - 4, true, true, false, 0, auSize});
    return true;
  }
  if (encoding == kJpeg) return Jpeg(payload, size, out);
  out->pieces.push_back(RtpPiece{payload, size, true, true, false, 0, 0});
  return true;
}

bool CRtpDepacketiser::H264(const uint8_t* p, uint32_t n, RtpParsed* out) {
  if (n < 1) return false;
  const uint8_t type = p[0] & 0x1F;
  const uint32_t skip = noHeaderMode_ ? 1 : 0;
  if (type >= 1 && type <= 23) {
    if (n <= skip) return false;
    out->pieces.push_back(RtpPiece{p + skip, n - skip, true, true, false, 0, 0});
    return true;
  }
  if (type == 24 || type == 25) {
    uint32_t at = 1;
    if (type == 25) {
      if (n < 3) {
        LogNothing("rtp: not enough data for DON\n");
        return false;
      }
      at += 2;
    }
    while (at < n) {
      if (n - at < 2) {
        LogNothing("rtp: not enough data for NALu length\n");
        return false;
      }
      const uint32_t size = formats::LoadBE16(p + at);
      at += 2;
      if (size == 0 || size > n - at) {
        LogNothing("rtp: not enough data for NALu\n");
        return false;
      }
      if (static_cast<int>(out->pieces.size()) < kMaxPieces) {
        out->pieces.push_back(RtpPiece{p + at, size, true, true, false, 0, 0});
      }
      at += size;
    }
    return true;
  }
  if (type == 28 || type == 29) {
    const uint32_t head = type == 28 ? 2 : 4;
    if (n < head) {
      LogNothing(type == 28 ? "rtp: not enough data for FU_indicator and FU_header\n"
                            : "rtp: not enough data for FU_indicator, FU_header and DON\n");
      return false;
    }
    const bool start = (p[1] & 0x80) != 0;
    const bool end = (p[1] & 0x40) != 0;
    RtpPiece piece{p + head, n - head, start, end, false, 0, 0};
    if (start && !noHeaderMode_) {
      piece.prefixed = true;
      piece.prefix = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
    }
    out->pieces.push_back(piece);
    return true;
  }
  if (type == 26 || type == 27) {
    LogNothing("rtp: not support matp package type\n");
  } else {
    LogNothing("rtp: unknown payload\n");
  }
  out->track = -1;
  return true;
}

bool CRtpDepacketiser::Jpeg(const uint8_t* p, uint32_t n, RtpParsed* out) {
  if (n < 8) {
    LogNothing("rtp: not enough data for jpeg header\n");
    return false;
  }
  const uint32_t offset = static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  const uint8_t type = p[4], q = p[5];
  if (offset != 0) {
    out->pieces.push_back(RtpPiece{p + 8, n - 8, false, false, false, 0, 0});
    return true;
  }
  // Types 0 (4:2:2) and 1 (4:2:0) with the scaled standard tables only.
  if (type > 1 || q == 0 || q > 99) return false;
  uint32_t width = p[6] * 8u, height = p[7] * 8u;
  if (!width || !height) {
    width = tracks_[0].width;
    height = tracks_[0].height;
  }
  if (kJpegHeaderBytes + n - 8 > kJpegRebuildBytes) return false;
  if (jpeg_.empty()) {
    try {
      jpeg_.resize(kJpegRebuildBytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // SOI; a comment with our tag; the two quantisation tables of Q; the
  // frame header; the standard Huffman tables; the scan header.
  static const uint8_t kComment[13] = {0xFF, 0xFE, 0x00, 0x0B, 'T', 'a', 'n', 's', 'o', 'q', 'R', 'T', 'P'};
  uint8_t* h = jpeg_.data();
  h[0] = 0xFF, h[1] = 0xD8;
  std::memcpy(h + 2, kComment, sizeof kComment);
  uint8_t* d = h + 15;
  for (uint8_t table = 0; table < 2; ++table) {
    d[0] = 0xFF, d[1] = 0xDB, d[2] = 0x00, d[3] = 0x43, d[4] = table;
    d += 69;
  }
  MJPEGDEC_ScaledQuantTables(q, h + 20, h + 20 + 69);
  const uint8_t sof[19] = {0xFF, 0xC0, 0x00, 0x11, 0x08,
                           static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                           static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                           0x03, 0x00, static_cast<uint8_t>(type == 1 ? 0x22 : 0x21), 0x00,
                           0x01, 0x11, 0x01, 0x02, 0x11, 0x01};
  std::memcpy(d, sof, sizeof sof);
  d += sizeof sof;
  d += MJPEGDEC_WriteDefaultHuffmanTables(d);
  static const uint8_t kScan[14] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x00, 0x00, 0x01, 0x11, 0x02, 0x11, 0x00, 0x3F, 0x00};
  std::memcpy(d, kScan, sizeof kScan);
  d += sizeof kScan;
  std::memcpy(d, p + 8, n - 8);
  out->pieces.push_back(RtpPiece{h, static_cast<uint32_t>(d - h) + n - 8, true, false, false, 0, 0});
  return true;
}

bool CRtpDepacketiser::ParseDescriptors(const uint8_t* p, uint32_t n) {
  uint32_t at = 0;
  while (at < n) {
    if (n - at < 2) {
      // The words of an extension end in filler bytes.
      return true;
    }
    const uint8_t tag = p[at];
    const uint32_t length = p[at + 1];
    if (tag == 0xFF) return true;  // filler
    if (n - at - 2 < length) {
      LogNothing("rtp: not enough data for descriptor\n");
      return false;
    }
    const uint8_t* d = p + at;
    const size_t avail = n - at;
    if (tag == formats::kDescriptorTime && length == 14) {
      formats::TimeDescriptor t;
      if (formats::ReadTimeDescriptor(d, avail, &t)) {
        privateSeen_ = true;
        absoluteTime_[0] = t.year;
        absoluteTime_[1] = t.month;
        absoluteTime_[3] = t.day;
        absoluteTime_[4] = t.hour;
        absoluteTime_[5] = t.minute;
        absoluteTime_[6] = t.second;
        absoluteTime_[7] = t.millisecond;
      }
    } else if (tag == formats::kDescriptorCompany && length == 18) {
      formats::CompanyDescriptor c;
      if (formats::ReadCompanyDescriptor(d, avail, &c)) {
        privateSeen_ = true;
        std::memcpy(company_, c.data, sizeof company_);
      }
    } else if (tag == formats::kDescriptorVideo && length == 14) {
      formats::VideoDescriptor v;
      if (!tracks_[0].codec) {
        LogNothing("rtp: not include video track\n");
      } else if (formats::ReadVideoDescriptor(d, avail, &v)) {
        RtpTrackInfo& t = tracks_[0];
        t.described = true;
        t.width = v.width;
        t.height = v.height;
        t.interlaced = v.flag;
        t.bFrames = v.bFrames;
        t.value3 = static_cast<uint8_t>(v.byte11 >> 5);
        // A picture period of 0 leaves the rate unknown.
        t.frameRate = v.frameInterval ? 90000.0f / static_cast<float>(v.frameInterval) : 0.0f;
      }
    } else if (tag == formats::kDescriptorVideoSize && length == 10) {
      formats::VideoSizeDescriptor v;
      if (!tracks_[0].codec) {
        LogNothing("rtp: not include video track\n");
      } else if (formats::ReadVideoSizeDescriptor(d, avail, &v)) {
        RtpTrackInfo& t = tracks_[0];
        t.sizeSeen = true;
        t.sizeValues[0] = v.word;
        t.sizeValues[1] = v.value;
        t.sizeValues[2] = v.displayWidth;
        t.sizeValues[3] = v.displayHeight;
      }
    } else if (tag == formats::kDescriptorAudio && length == 10) {
      formats::AudioDescriptor a;
      if (!tracks_[1].codec) {
        LogNothing("rtp: not include audio track\n");
      } else if (formats::ReadAudioDescriptor(d, avail, &a)) {
        RtpTrackInfo& t = tracks_[1];
        t.described = true;
        t.channels = a.channels;
        t.sampleRate = a.sampleRate;
        t.bitrate = a.bitRate;
      }
    } else if (tag < 0x40 || tag > 0x45) {
      // Another tag: the list is damaged (data of other kinds are not read).
      return n - at > 11;
    }
    at += 2 + length;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Splitter

void CRTPSplitter::Begin(const TsqStreamDesc& desc) {
  desc_ = desc;
  RtpTrackInfo video, audio;
  if (desc.videoCodec && EncodingOfCodec(desc.videoCodec)) {
    video.codec = desc.videoCodec == TSQ_VIDEO_H264_OLD ? TSQ_VIDEO_H264 : desc.videoCodec;
    video.encoding = EncodingOfCodec(desc.videoCodec);
    video.payloadType = desc.videoPayloadType;
    video.clockRate = TsqRtpClockRate(video.codec, 0);
  }
  if (desc.audioCodec && EncodingOfCodec(desc.audioCodec)) {
    audio.codec = desc.audioCodec;
    if (audio.codec == TSQ_AUDIO_G726_A || audio.codec == TSQ_AUDIO_G726_B) audio.codec = TSQ_AUDIO_G726_A;
    audio.encoding = EncodingOfCodec(desc.audioCodec);
    audio.payloadType = desc.audioPayloadType;
    audio.clockRate = TsqRtpClockRate(desc.audioCodec, desc.sampleRate);
  }
  depack_.SetTracks(video, audio);
  begun_ = true;
}

bool CRTPSplitter::Append(const RtpParsed& p) {
  const RtpTrackInfo& track = depack_.Track(p.track < 2 ? p.track : 0);
  for (const RtpPiece& piece : p.pieces) {
    if (piece.length > kMaxPiece) return false;
    const uint32_t need = length_ + piece.length + 16;
    if (need > buffer_.size()) {
      try {
        buffer_.resize(need + 1024, 0xAC);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    uint8_t* at = buffer_.data() + length_;
    if (p.track == 0 && track.encoding == kH264 && piece.start) {
      static const uint8_t kStartCode[4] = {0, 0, 0, 1};
      std::memcpy(at, kStartCode, 4);
      at += 4;
    } else if (p.track == 1 && track.encoding == kAac && length_ == 0) {
      // One ADTS header in front of each access unit (a frame holds one),
      // stating the whole unit's size.
      const uint32_t frameLength = (piece.total + 7) & 0x1FFF;
      const uint32_t channels = desc_.channels ? desc_.channels : 2;
      at[0] = 0xFF;
      at[1] = 0xF1;
      at[2] = static_cast<uint8_t>(1 << 6 | AdtsRateIndex(desc_.sampleRate) << 2 | (channels >> 2 & 1));
      at[3] = static_cast<uint8_t>((channels & 3) << 6 | frameLength >> 11);
      at[4] = static_cast<uint8_t>(frameLength >> 3);
      at[5] = static_cast<uint8_t>((frameLength & 7) << 5 | 0x1F);
      at[6] = 0xFC;
      at += 7;
    }
    if (piece.prefixed) *at++ = piece.prefix;
    std::memcpy(at, piece.data, piece.length);
    at += piece.length;
    length_ = static_cast<uint32_t>(at - buffer_.data());
  }
  return true;
}

uint32_t CRTPSplitter::InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) {
  if (remainder) *remainder = len > 0 ? len : 0;
  if (!data) return TSQ_IE_BAD_ARG;
  if (!begun_) {
    if (!desc) return TSQ_IE_BAD_ARG;
    Begin(*desc);
  }
  if (complete_) {
    length_ = 0;
    pendingTrack_ = -1;
    complete_ = false;
  }
  if (len <= 0) return TSQ_IE_MORE_DATA;
  uint32_t used = 0;
  uint32_t lastTaken = 0;
  const uint32_t total = static_cast<uint32_t>(len);
  RtpParsed parsed;
  while (!complete_) {
    bool damaged = false;
    const uint32_t taken = depack_.Parse(data + used, total - used, &parsed, &damaged);
    lastTaken = taken;
    if (taken == 0) break;
    if (parsed.track < 0 || parsed.pieces.empty()) {
      used += taken;
      continue;
    }
    if (length_ && (parsed.track != pendingTrack_ || parsed.timeStamp != pendingTime_)) {
      // A new frame begins: the pending one is done, this record waits.
      Finish();
      break;
    }
    used += taken;
    if (parsed.track == 2) {
      // Private data of the extension kinds other than descriptor lists.
      pendingExtension_ = parsed.extensionType;
    }
    if (!Append(parsed)) {
      length_ = 0;
      pendingTrack_ = -1;
      continue;
    }
    pendingTrack_ = parsed.track;
    pendingTime_ = parsed.timeStamp;
    if (parsed.marker) Finish();
  }
  if (remainder) *remainder = static_cast<int>(total - used);
  if (complete_) return TSQ_IE_OK;
  return lastTaken == 0 ? TSQ_IE_MORE_DATA : TSQ_IE_OK;
}

void CRTPSplitter::Finish() {
  complete_ = true;
  std::memset(&frame_, 0, sizeof frame_);
  const int track = pendingTrack_;
  const uint32_t length = length_;
  frame_.kind = 0xFFFFFFFFu;
  if (!length || track < 0) return;
  if (track == 0) {
    const RtpTrackInfo& t = depack_.Track(0);
    const uint32_t esCodec = t.codec == TSQ_VIDEO_H264 ? ES_CODEC_H264
                             : t.codec == TSQ_VIDEO_MPEG4 ? ES_CODEC_MPEG4
                                                          : ES_CODEC_MJPEG;
    ES_FRAME_INFO info{};
    if (ESParse_GetFrameInfo(esCodec, buffer_.data(), length, &info) != ES_OK) return;
    if (!keySeen_ && info.frameType != ES_FRAME_I) {
      // The sound held so far came with a picture that will not be shown.
      early_.clear();
      firstAudioSet_ = false;
    }
    if (info.frameType == ES_FRAME_I) keySeen_ = true;
    if (!firstVideoSet_) {
      firstVideo_ = pendingTime_;
      firstVideoSet_ = true;
    }
    uint32_t type = info.frameType;
    if (!keySeen_) type = lastVideoType_;
    lastVideoType_ = type;
    float rate = 0;
    if (t.described) {
      width_ = t.width;
      height_ = t.height;
      interlaced_ = t.interlaced;
      rate = t.frameRate < 0.0625f ? 25.0f : t.frameRate;
    } else {
      if (info.frameType == ES_FRAME_I && info.width && info.height) {
        width_ = info.width;
        height_ = info.height;
        interlaced_ = info.interlaced;
      }
      rate = info.frameRate > 0 ? info.frameRate : desc_.frameRate;
    }
    frame_.kind = 0;
    frame_.frameType = type;
    frame_.codec = t.codec;
    frame_.numberOrFormat = frameCounter_++;
    std::memcpy(&frame_.rateBits, &rate, sizeof rate);
    frame_.width = width_;
    frame_.height = height_;
    frame_.field = interlaced_;
    if (t.sizeSeen) std::memcpy(frame_.sizeValues, t.sizeValues, sizeof frame_.sizeValues);
    frame_.timeStamp = TsqRtpMsBetween(firstVideo_, pendingTime_, t.clockRate);
    if (depack_.HasPrivate() && keySeen_) {
      if (info.frameType == ES_FRAME_I) {
        std::memcpy(captureTime_, depack_.AbsoluteTime(), sizeof captureTime_);
        captureSet_ = true;
      } else if (captureSet_ && frame_.timeStamp > latestVideoMs_) {
        media::AdvanceCaptureTime(captureTime_, frame_.timeStamp - latestVideoMs_);
      }
    }
    if (frame_.timeStamp > latestVideoMs_ || info.frameType == ES_FRAME_I) latestVideoMs_ = frame_.timeStamp;
  } else if (track == 1) {
    const RtpTrackInfo& t = depack_.Track(1);
    if (!firstAudioSet_) {
      firstAudio_ = pendingTime_;
      firstAudioSet_ = true;
    }
    const uint32_t channels = t.described ? t.channels : desc_.channels;
    const uint32_t bits = desc_.bitsPerSample ? desc_.bitsPerSample : 16;
    frame_.kind = 1;
    frame_.frameType = TSQ_FRAME_AUDIO;
    frame_.codec = t.codec;
    frame_.numberOrFormat = (channels & 0xFFFF) | bits << 16;
    frame_.rateBits = t.described && t.sampleRate ? t.sampleRate : desc_.sampleRate;
    frame_.extraOrBitrate = t.described && t.bitrate ? t.bitrate : desc_.audioBitrate;
    // The audio description's frame-duration word (offset 60) is 40.
    frame_.width = 40;
    frame_.timeStamp = TsqRtpMsBetween(firstAudio_, pendingTime_, t.clockRate);
    if (!keySeen_) {
      // Held for the first I picture (a bounded number).
      constexpr size_t kMaxEarlySound = 256;
      if (early_.size() >= kMaxEarlySound) early_.pop_front();
      frame_.fromStream = 1;
      try {
        early_.push_back(EarlySound{frame_, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + length)});
      } catch (const std::bad_alloc&) {
        early_.clear();
      }
      frame_.kind = 0xFFFFFFFFu;
      return;
    }
  } else {
    // Private data travel on the video clock.
    if (!keySeen_) return;
    const uint32_t type = pendingExtension_;
    if (type == 3 || type == 4 || type == 5) {
      if (length < 8) return;
      frame_.relativeNumber = formats::LoadLE16(buffer_.data());
      frame_.numberOrFormat = static_cast<uint32_t>(buffer_[3]) | static_cast<uint32_t>(buffer_[4]) << 8 |
                              static_cast<uint32_t>(buffer_[6]) << 16 | static_cast<uint32_t>(buffer_[7]) << 24;
      length_ = length - 8;
      std::memmove(buffer_.data(), buffer_.data() + 8, length_);
    } else if (type != 8) {
      return;
    }
    frame_.kind = 2;
    frame_.frameType = 0x2001;
    frame_.codec = 0xBDBF;
    frame_.timeStamp = TsqRtpMsBetween(firstVideo_, pendingTime_, 90000);
  }
  frame_.fromStream = 1;
  if (depack_.HasPrivate()) {
    std::memcpy(frame_.captureTime, captureSet_ ? captureTime_ : depack_.AbsoluteTime(), sizeof frame_.captureTime);
  }
}

uint32_t CRTPSplitter::GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) {
  if (!frame) return TSQ_IE_BAD_ARG;
  if (data) *data = nullptr;
  if (len) *len = 0;
  const bool ready = complete_ && frame_.kind <= 2 && length_;
  if (!ready && keySeen_ && !early_.empty()) {
    // The sound held for the first I picture, behind it.
    earlyOut_.swap(early_.front().data);
    *frame = early_.front().frame;
    early_.pop_front();
    if (data) *data = earlyOut_.data();
    if (len) *len = static_cast<int>(earlyOut_.size());
    return TSQ_IE_OK;
  }
  if (!complete_ || frame_.kind > 2 || !length_) {
    if (complete_) length_ = 0;
    return TSQ_IE_STREAM;
  }
  *frame = frame_;
  if (data) *data = buffer_.data();
  if (len) *len = static_cast<int>(length_);
  frame_.kind = 0xFFFFFFFFu;  // handed out
  return TSQ_IE_OK;
}
