#include "container/ts_packet.h"

#include <cstring>
#include <new>

#include "es_parse.h"
#include "formats/byte_order.h"
#include "formats/private_descriptors.h"

namespace media {

bool CFrameCollector::Append(const uint8_t* data, size_t n) {
  if (n > kMaxFramePayload - length_) return false;
  const uint32_t need = length_ + static_cast<uint32_t>(n);
  if (need > capacity_) {
    // Doubling keeps a large frame from being copied once per packet.
    uint32_t size = capacity_ ? capacity_ : 65536;
    while (size < need) size = size > kMaxFramePayload / 2 ? kMaxFramePayload : size * 2;
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[size]);
    if (!grown) return false;
    if (length_) std::memcpy(grown.get(), data_.get(), length_);
    data_ = std::move(grown);
    capacity_ = size;
  }
  if (n) std::memcpy(data_.get() + length_, data, n);
  length_ = need;
  return true;
}

void CFrameCollector::Free() {
  data_.reset();
  length_ = capacity_ = 0;
}

bool FindTsPacketLayout(const uint8_t* data, size_t n, size_t* packet, size_t* prefix) {
  for (size_t front : {size_t{0}, kM2tsTimeCodeSize}) {
    const size_t size = kTsPacketSize + front;
    size_t k = 0;
    while (k < 4 && front + k * size < n && data[front + k * size] == 0x47) ++k;
    if (k == 4 || (k >= 1 && front + k * size >= n)) {
      *packet = size;
      *prefix = front;
      return true;
    }
  }
  return false;
}

size_t DropM2tsTimeCodes(uint8_t* data, size_t n) {
  const size_t packets = n / kM2tsPacketSize;
  for (size_t i = 0; i < packets; ++i) {
    std::memmove(data + i * kTsPacketSize, data + i * kM2tsPacketSize + kM2tsTimeCodeSize, kTsPacketSize);
  }
  return packets * kTsPacketSize;
}

bool WalkPrivateDescriptors(const uint8_t* p, size_t len, PrivateDescriptorValues* v, bool* privateSeen) {
  while (len >= 2) {
    const size_t total = 2 + static_cast<size_t>(p[1]);
    if (total > len) return false;
    switch (p[0]) {
      case formats::kDescriptorTime: {
        formats::TimeDescriptor d;
        if (formats::ReadTimeDescriptor(p, total, &d)) {
          v->absTime = KeyFrameTime{d.year, d.month, 0, d.day, d.hour, d.minute, d.second, d.millisecond};
          v->timeSeen = true;
          if (privateSeen) *privateSeen = true;
        }
        break;
      }
      case formats::kDescriptorCompany: {
        formats::CompanyDescriptor d;
        if (formats::ReadCompanyDescriptor(p, total, &d)) {
          std::memcpy(v->company, d.data, sizeof v->company);
          if (privateSeen) *privateSeen = true;
        }
        break;
      }
      case formats::kDescriptorVideo: {
        formats::VideoDescriptor d;
        if (formats::ReadVideoDescriptor(p, total, &d)) {
          v->width = d.width;
          v->height = d.height;
          v->interlaced = d.flag;
          v->bFrames = d.bFrames;
          v->eFrame = d.eFrame;
          v->frameInterval = d.frameInterval & 0x3FFFFF;
          v->sizeSeen = false;  // a new video description drops the display size
          v->sizeWord = v->sizeValue = 0;
          v->displayWidth = v->displayHeight = 0;
        }
        break;
      }
      case formats::kDescriptorAudio: {
        formats::AudioDescriptor d;
        if (formats::ReadAudioDescriptor(p, total, &d)) {
          v->channels = static_cast<uint8_t>(d.channels - 1);
          v->sampleRate = d.sampleRate;
          v->bitRate = d.bitRate;
        }
        break;
      }
      case formats::kDescriptorVideoSize: {
        formats::VideoSizeDescriptor d;
        if (formats::ReadVideoSizeDescriptor(p, total, &d)) {
          v->sizeSeen = true;
          v->sizeWord = d.word;
          v->sizeValue = d.value;
          v->displayWidth = d.displayWidth;
          v->displayHeight = d.displayHeight;
        }
        break;
      }
      default:
        break;
    }
    p += total;
    len -= total;
  }
  return true;
}

bool IsTsVideoStreamType(uint8_t t) {
  return t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24 || t == 0xB0 || t == 0xB1;
}

bool IsTsAudioStreamType(uint8_t t) {
  return t == 0x03 || t == 0x04 || t == 0x90 || t == 0x91 || t == 0x92 || t == 0x96 || t == 0x99 || t == 0x9C ||
         t == 0x0F;
}

uint32_t TsVideoCodec(uint8_t type) {
  switch (type) {
    case 0x02: return ES_CODEC_MPEG2;
    case 0x10: return ES_CODEC_MPEG4;
    case 0x1B: return ES_CODEC_H264;
    case 0x24: return ES_CODEC_HEVC;
    case 0xB0: return ES_CODEC_VTR264;
    case 0xB1: return ES_CODEC_MJPEG;
    default: return 0;
  }
}

uint32_t PesStampHalf(const uint8_t* pes) {
  const uint64_t pts = static_cast<uint64_t>(pes[9] >> 1 & 7) << 30 | static_cast<uint64_t>(pes[10]) << 22 |
                       static_cast<uint64_t>(pes[11] >> 1) << 15 | static_cast<uint64_t>(pes[12]) << 7 | pes[13] >> 1;
  return static_cast<uint32_t>(pts >> 1);
}

void CTsFrameCutter::Clear() {
  patDone_ = pmtDone_ = false;
  pmtPid_ = program_ = 0;
  streamFlags_ = 0;
  videoType_ = audioType_ = 0;
  videoPid_ = audioPid_ = 0;
  privatePid_ = 0;
  privateId_ = 0;
  desc_ = PrivateDescriptorValues();
  frame_.Empty();
  framePid_ = 0;
  frameStamp_ = 0;
}

namespace {

// The section behind a pointer field, or null when the field points out of
// the packet.
const uint8_t* SectionStart(const uint8_t* pkt, size_t off, bool unitStart, size_t* len) {
  if (unitStart) {
    if (off >= kTsPacketSize) return nullptr;
    off += 1 + static_cast<size_t>(pkt[off]);
  }
  if (off >= kTsPacketSize) return nullptr;
  *len = kTsPacketSize - off;
  return pkt + off;
}

// The common checks of PAT and PMT: the bit after section_syntax_indicator
// is 0 and the whole section (at least minimum bytes) is present.
bool SectionFits(const uint8_t* s, size_t len, size_t minimum, size_t* sectionLength) {
  if (len < 3 || (s[1] & 0x40)) return false;
  *sectionLength = static_cast<size_t>(s[1] & 0x0F) << 8 | s[2];
  return *sectionLength + 3 <= len && *sectionLength + 3 >= minimum;
}

}  // namespace

bool CTsFrameCutter::ParsePat(const uint8_t* s, size_t len) {
  size_t sl = 0;
  if (!SectionFits(s, len, 12, &sl)) return false;
  size_t e = 8;
  do {
    const uint16_t number = formats::LoadBE16(s + e);
    if (number) {
      program_ = number;
      pmtPid_ = formats::LoadBE16(s + e + 2) & 0x1FFF;
    }
    e += 4;
  } while (e + 1 < sl && e + 4 <= sl + 3);
  if (s[6] == s[7]) patDone_ = true;
  return true;
}

bool CTsFrameCutter::ParsePmt(const uint8_t* s, size_t len) {
  size_t sl = 0;
  if (!SectionFits(s, len, 12, &sl)) return false;
  if (formats::LoadBE16(s + 3) != program_) return true;  // another program
  const size_t end = sl + 3;
  const size_t infoLength = static_cast<size_t>(s[10] & 0x0F) << 8 | s[11];
  if (12 + infoLength > end) return false;
  if (!WalkPrivateDescriptors(s + 12, infoLength, &desc_)) return false;
  size_t e = 12 + infoLength;
  bool privateListed = false;
  while (e + 1 < sl) {
    if (e + 5 > end) return false;
    const uint8_t type = s[e];
    const uint16_t pid = formats::LoadBE16(s + e + 1) & 0x1FFF;
    const size_t esInfo = static_cast<size_t>(s[e + 3] & 0x0F) << 8 | s[e + 4];
    if (e + 5 + esInfo > end) return false;
    if (IsTsVideoStreamType(type)) {
      videoPid_ = pid;
      videoType_ = type;
      streamFlags_ |= 1;
    } else if (IsTsAudioStreamType(type) || (speechTypes_ && (type == 0x93 || type == 0x98))) {
      audioPid_ = pid;
      audioType_ = type;
      streamFlags_ |= 2;
    } else if (followPrivate_ && !privateListed) {
      privatePid_ = pid;
      privateListed = true;
    }
    e += 5 + esInfo;
  }
  if (s[6] == s[7]) pmtDone_ = true;
  return true;
}

TsStep CTsFrameCutter::Step(const uint8_t* p, size_t avail) {
  if (avail < kTsPacketSize) return TsStep::kNeedData;
  if (p[0] != 0x47) return TsStep::kLostSync;
  const bool unitStart = p[1] & 0x40;
  const uint16_t pid = static_cast<uint16_t>((p[1] & 0x1F) << 8 | p[2]);
  size_t off;
  switch (p[3] >> 4 & 3) {
    case 1:
      off = 4;
      break;
    case 3:
      // An adaptation field longer than the packet can hold is damage.
      if (p[4] > 183) return TsStep::kLostSync;
      off = 5 + static_cast<size_t>(p[4]);
      break;
    default:
      return TsStep::kConsumed;  // no payload
  }
  if (off >= kTsPacketSize) return TsStep::kConsumed;

  if (pid == 0) {
    size_t len = 0;
    const uint8_t* s = SectionStart(p, off, unitStart, &len);
    return s && ParsePat(s, len) ? TsStep::kConsumed : TsStep::kLostSync;
  }
  if (patDone_ && pid == pmtPid_) {
    size_t len = 0;
    const uint8_t* s = SectionStart(p, off, unitStart, &len);
    return s && ParsePmt(s, len) ? TsStep::kConsumed : TsStep::kLostSync;
  }
  const bool isPrivate = followPrivate_ && privatePid_ && pid == privatePid_;
  if (!pmtDone_ || (pid != videoPid_ && pid != audioPid_ && !isPrivate)) return TsStep::kConsumed;

  if (unitStart && isPrivate && off + 4 <= kTsPacketSize && p[off + 3] == 0xBF) {
    // Private stream 2: no header fields behind the packet length.
    const uint8_t* pes = p + off;
    if (kTsPacketSize - off < 6 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return TsStep::kLostSync;
    if (frame_.length()) return TsStep::kFrame;
    privateId_ = 0xBF;
    off += 6;
  } else if (unitStart) {
    const uint8_t* pes = p + off;
    const size_t left = kTsPacketSize - off;
    if (left < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[6] & 0x80)) return TsStep::kLostSync;
    if (isPrivate) privateId_ = pes[3] == 0xBD ? 0xBD : 0;  // other ids carry no private data
    const size_t header = 9 + static_cast<size_t>(pes[8]);
    if (header > left) return TsStep::kLostSync;
    if (pes[7] & 0x80) {
      if (header < 14) return TsStep::kLostSync;
      const uint32_t stamp = PesStampHalf(pes);
      if (frame_.length() && stamp != frameStamp_) return TsStep::kFrame;
      frameStamp_ = stamp;
    }
    off += header;
  }
  if (pid != framePid_ && frame_.length()) return TsStep::kFrame;
  framePid_ = pid;
  frame_.Append(p + off, kTsPacketSize - off);  // past the limit the payload is dropped
  return TsStep::kConsumed;
}

}  // namespace media
