// The MPEG-2 reader of the probe: the program stream map of a program stream,
// or the PAT and PMT of a transport stream, with the own devices' private
// descriptors.
#include <algorithm>
#include <cstring>
#include <vector>

#include "media_result.h"
#include "container/mp3_frame.h"
#include "container/probe.h"
#include "container/ps_unit.h"
#include "container/ts_packet.h"
#include "es_parse.h"
#include "formats/byte_order.h"
#include "formats/media_codes.h"
#include "formats/private_descriptors.h"
#include "media_start_code.h"

namespace media {

using formats::LoadBE16;

namespace {

constexpr size_t kMinBytes = 1024;
constexpr size_t kTsPacket = 188;

// Stream types and descriptor values found by a scan.
struct Mpeg2Scan {
  int videoType = -1;  // -1: none
  int audioType = -1;
  uint32_t width = 0, height = 0;
  uint32_t channels = 0, sampleRate = 0, bitRate = 0;
};

bool IsPsVideoType(uint8_t t) {
  return t == 0x01 || t == 0x02 || t == 0x10 || t == 0x1B || t == 0x24 || t == 0x80 || t == 0xB0 ||
         t == 0xB1 || t == 0xB2;
}
bool IsPsAudioType(uint8_t t) {
  return t == 0x03 || t == 0x04 || t == 0x0F || (t >= 0x90 && t <= 0x93) || t == 0x96 || t == 0x98 ||
         t == 0x99 || t == 0x9C || t == 0x9D;
}
bool IsTsVideoType(uint8_t t) { return t == 0x01 || IsTsVideoStreamType(t); }
bool IsTsAudioType(uint8_t t) {
  return t == 0x03 || t == 0x04 || t == 0x0F || (t >= 0x90 && t <= 0x93) || t == 0x96 || t == 0x98 ||
         t == 0x99 || t == 0x9C || t == 0x9D;
}

// Walks a descriptor loop. A descriptor that runs past the loop, or a private
// tag with a length other than its own, ends the walk.
void ReadPrivateDescriptors(const uint8_t* p, size_t len, Mpeg2Scan* scan) {
  while (len >= 2) {
    uint8_t tag = p[0];
    size_t total = 2 + static_cast<size_t>(p[1]);
    if (total > len) return;
    int own = formats::PrivateDescriptorLength(tag);
    if (own >= 0 && own != p[1]) return;
    if (tag == formats::kDescriptorVideo) {
      formats::VideoDescriptor v;
      if (formats::ReadVideoDescriptor(p, len, &v)) {
        scan->width = v.width;
        scan->height = v.height;
      }
    } else if (tag == formats::kDescriptorAudio) {
      formats::AudioDescriptor a;
      if (formats::ReadAudioDescriptor(p, len, &a)) {
        scan->channels = a.channels;
        scan->sampleRate = a.sampleRate;
        scan->bitRate = a.bitRate;
      }
    }
    p += total;
    len -= total;
  }
}

uint32_t VideoCodecOfType(int t) {
  switch (t) {
    case 0x01: case 0x02: return formats::kVideoMpeg2;
    case 0x10: return formats::kVideoMpeg4;
    case 0x1B: return formats::kVideoH264;
    case 0x24: case 0xB2: return formats::kVideoHevc;
    case 0x80: return formats::kVideoSvac;
    case 0xB0: return formats::kVideoOldH264;
    case 0xB1: return formats::kVideoMjpeg;
    default: return 0;
  }
}

uint32_t AudioCodecOfType(int t) {
  switch (t) {
    case 0x03: case 0x04: return formats::kAudioMpeg;
    case 0x0F: return formats::kAudioAac;
    case 0x90: return formats::kAudioG711A;
    case 0x91: return formats::kAudioG711U;
    case 0x92: return formats::kAudioG7221;
    case 0x93: return formats::kAudioG7231;
    case 0x96: return formats::kAudioG726;
    case 0x98: return formats::kAudioG726B;
    case 0x99: return formats::kAudioG729;
    case 0x9C: return formats::kAudioType9C;
    case 0x9D: return formats::kAudioType9D;
    default: return 0;
  }
}

void Finish(const Mpeg2Scan& scan, uint32_t format, ProbeSystemInfo* sys) {
  sys->systemFormat = format;
  sys->videoCodec = VideoCodecOfType(scan.videoType);
  sys->audioCodec = AudioCodecOfType(scan.audioType);
  sys->width = scan.width;
  sys->height = scan.height;
  sys->bitsPerSample = 16;
  sys->channels = scan.channels;
  sys->sampleRate = scan.sampleRate;
  sys->bitRate = scan.bitRate;
}

// Reads a program stream map of mapLength bytes behind its 6-byte head.
void ReadProgramStreamMap(const uint8_t* map, size_t mapLength, Mpeg2Scan* scan) {
  const uint8_t* p = map + 6;
  const uint8_t* end = p + mapLength;
  if (end - p < 4) return;
  size_t infoLength = LoadBE16(p + 2);
  p += 4;
  if (infoLength > static_cast<size_t>(end - p)) return;
  ReadPrivateDescriptors(p, infoLength, scan);
  p += infoLength;
  if (end - p < 2) return;
  size_t esMapLength = LoadBE16(p);
  p += 2;
  if (esMapLength > static_cast<size_t>(end - p)) return;
  const uint8_t* esEnd = p + esMapLength;
  while (esEnd - p >= 4) {
    uint8_t type = p[0];
    size_t esInfo = LoadBE16(p + 2);
    p += 4;
    if (esInfo > static_cast<size_t>(esEnd - p)) return;
    if (IsPsVideoType(type)) scan->videoType = type;
    if (IsPsAudioType(type)) scan->audioType = type;
    ReadPrivateDescriptors(p, esInfo, scan);
    p += esInfo;
  }
}

// The size a decoder shows of the pictures in data (for H.264 less the
// frame cropping of its sequence parameter set) over the size the header
// parser found, when the data tell it.
void TakeShownSize(uint32_t codec, const uint8_t* data, size_t size, uint32_t* width, uint32_t* height) {
  uint16_t w = 0, h = 0;
  if (codec && size && ESParse_GetShownSize(codec, data, static_cast<uint32_t>(size), &w, &h) == ES_OK && w && h) {
    *width = w;
    *height = h;
  }
}

bool IsResyncId(uint8_t id) {
  return id == 0xBA || id == 0xBB || id == 0xBC || id == 0xBD || id == 0xBF || id == 0xC0 || id == 0xE0;
}

}  // namespace

int ScanProgramStream(const uint8_t* data, size_t size, ProbeSystemInfo* sys) {
  Mpeg2Scan scan;
  bool packSeen = false;
  size_t pos = 0;
  while (true) {
    bool valid = false;
    if (size - pos >= 4 && data[pos] == 0 && data[pos + 1] == 0 && data[pos + 2] == 1) {
      uint8_t id = data[pos + 3];
      if (id == 0xBA) {
        if (size - pos < 14) return 1;
        if ((data[pos + 4] & 0xC0) == 0x40) {
          size_t next = pos + 14 + (data[pos + 13] & 7);
          if (next > size) return 1;
          bool headerOk = true;
          if (size - next >= 4 && data[next] == 0 && data[next + 1] == 0 && data[next + 2] == 1 &&
              data[next + 3] == 0xBB) {
            if (size - next < 12) return 1;
            size_t systemEnd = next + 6 + LoadBE16(data + next + 4);
            if (systemEnd > size) return 1;
            headerOk = (data[next + 11] & 0x7F) == 0x7F;
            next = systemEnd;
          }
          if (headerOk) {
            packSeen = true;
            pos = next;
            valid = true;
          }
        }
      } else if (id == 0xBC) {
        if (size - pos < 6) return 1;
        size_t mapLength = LoadBE16(data + pos + 4);
        if (mapLength <= 1018) {
          if (size - pos - 6 < mapLength) return 1;
          if (packSeen) {
            ReadProgramStreamMap(data + pos, mapLength, &scan);
            Finish(scan, formats::kContainerMpeg2Ps, sys);
            return 0;
          }
          pos += 6 + mapLength;
          valid = true;
        }
      } else {
        if (size - pos < 6) return 1;
        size_t length = 6 + static_cast<size_t>(LoadBE16(data + pos + 4));
        if (size - pos < length) return 1;
        pos += length;
        valid = true;
      }
    }
    if (valid) continue;
    // No valid start code here: search the next one from the following byte.
    size_t i = MediaStartCode_Find(data, size, pos + 1);
    while (i + 4 <= size && !IsResyncId(data[i + 3])) i = MediaStartCode_Find(data, size, i + 3);
    if (i + 4 > size) return 1;
    pos = i;
  }
}

int ScanTransportStream(const uint8_t* data, size_t size, ProbeSystemInfo* sys) {
  Mpeg2Scan scan;
  int pmtPid = -1;
  uint32_t program = 0;
  size_t pos = 0;
  while (size - pos >= kTsPacket) {
    const uint8_t* pkt = data + pos;
    bool lostSync = pkt[0] != 0x47;
    if (!lostSync) {
      bool start = pkt[1] & 0x40;
      int pid = (pkt[1] & 0x1F) << 8 | pkt[2];
      int control = pkt[3] >> 4 & 3;
      size_t p = 0;
      if (control == 1) {
        p = 4;
      } else if (control == 3 && pkt[4] <= 183) {
        p = 5 + pkt[4];
      }
      if (p && p < kTsPacket && start && (pid == 0 || pid == pmtPid)) {
        p += 1 + pkt[p];  // pointer field
        size_t sectionLength = 0;
        if (p + 3 > kTsPacket || (pkt[p + 1] & 0x40)) {
          lostSync = true;
        } else {
          sectionLength = (pkt[p + 1] & 0x0F) << 8 | pkt[p + 2];
          if (sectionLength < 9 || p + 3 + sectionLength > kTsPacket) lostSync = true;
        }
        if (!lostSync && pid == 0) {
          const uint8_t* s = pkt + p;
          for (size_t e = 8; e + 4 <= 3 + sectionLength - 4; e += 4) {
            uint32_t number = LoadBE16(s + e);
            if (number) {
              program = number;
              pmtPid = LoadBE16(s + e + 2) & 0x1FFF;
            }
          }
        } else if (!lostSync && LoadBE16(pkt + p + 3) == program) {
          const uint8_t* s = pkt + p;
          size_t end = 3 + sectionLength - 4;  // before the CRC
          size_t infoLength = LoadBE16(s + 10) & 0x0FFF;
          size_t e = 12 + infoLength;
          if (e > end) {
            lostSync = true;
          } else {
            ReadPrivateDescriptors(s + 12, infoLength, &scan);
            while (e < end) {
              if (end - e < 5) {
                lostSync = true;
                break;
              }
              uint8_t type = s[e];
              size_t esInfo = LoadBE16(s + e + 3) & 0x0FFF;
              if (end - e - 5 < esInfo) {
                lostSync = true;
                break;
              }
              if (IsTsVideoType(type)) scan.videoType = type;
              if (IsTsAudioType(type)) scan.audioType = type;
              ReadPrivateDescriptors(s + e + 5, esInfo, &scan);
              e += 5 + esInfo;
            }
            if (!lostSync && s[6] == s[7]) {
              Finish(scan, formats::kContainerMpeg2Ts, sys);
              return 0;
            }
          }
        }
      }
    }
    if (!lostSync) {
      pos += kTsPacket;
      continue;
    }
    const void* next = std::memchr(data + pos + 1, 0x47, size - pos - 1);
    if (!next) return 1;
    pos = static_cast<size_t>(static_cast<const uint8_t*>(next) - data);
  }
  return 1;
}

namespace {

// What the elementary streams of a transport or program stream say about
// themselves.
struct TsStreamFacts {
  bool video = false, audio = false;
  uint32_t width = 0, height = 0;
  float frameRate = 0;
  uint64_t videoFirst = 0, videoLast = 0;  // 90 kHz
  uint64_t shortestStep = 0;               // 90 kHz, between two pictures
  uint32_t channels = 0, sampleRate = 0, bitRate = 0;
  uint64_t audioFirst = 0, audioEnd = 0;   // 90 kHz, the end of the last sound frame
  uint64_t soundBytes = 0, soundSamples = 0;  // of the whole sound frames counted, headers included

  // The sound's average bit rate over the frames counted: AAC frames carry
  // none in their headers.
  uint32_t AverageBitRate() const {
    if (!soundSamples || !sampleRate) return 0;
    const uint64_t rate = soundBytes * 8 * sampleRate / soundSamples;
    return rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
  }

  // A picture (or video packet) at pts moves the time span; without a rate
  // in the stream's headers, the shortest step between two of them is one
  // picture. *previous is the one before.
  void AddVideo(uint64_t pts, uint64_t* previous) {
    if (video && pts != *previous) {
      const uint64_t step = pts > *previous ? pts - *previous : *previous - pts;
      if (!shortestStep || step < shortestStep) shortestStep = step;
    }
    *previous = pts;
    if (!video || pts < videoFirst) videoFirst = pts;
    if (!video || pts > videoLast) videoLast = pts;
    video = true;
  }
};

// The sound frames of one PES payload: the rate and channels of the first,
// and the samples of all whole ones (how many and their bytes in *frames and
// *used where given).
uint64_t CountSoundSamples(uint8_t streamType, const uint8_t* p, size_t n, TsStreamFacts* f,
                           size_t* frames = nullptr, size_t* used = nullptr) {
  static const uint32_t kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
  uint64_t samples = 0;
  size_t at = 0;
  while (n - at >= 7) {
    const uint8_t* h = p + at;
    size_t length = 0;
    uint32_t rate = 0, channels = 0, perFrame = 0, bitRate = 0;
    if (streamType == 0x0F) {
      if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0 || ((h[2] >> 2) & 0xF) > 12) break;
      length = static_cast<size_t>(h[3] & 3) << 11 | static_cast<size_t>(h[4]) << 3 | h[5] >> 5;
      rate = kAacRates[(h[2] >> 2) & 0xF];
      channels = static_cast<uint32_t>(h[2] & 1) << 2 | h[3] >> 6;
      perFrame = 1024 * (1 + (h[6] & 3));
    } else {
      Mp3Header m;
      if (!ParseMp3Header(h, &m)) break;
      length = m.frameLength;
      rate = m.sampleRate;
      channels = m.channels;
      perFrame = m.samplesPerFrame;
      bitRate = m.bitRate * 1000;
    }
    if (length < 7 || length > n - at) break;
    if (!f->sampleRate) {
      f->sampleRate = rate;
      f->channels = channels;
      f->bitRate = bitRate;
    }
    if (rate == f->sampleRate) {
      samples += perFrame;
      f->soundBytes += length;
      f->soundSamples += perFrame;
    }
    at += length;
    if (frames) ++*frames;
  }
  if (used) *used = at;
  return samples;
}

// Walks the packets of data: the first picture that states its size gives
// size and rate; every picture and sound frame moves the time span.
void WalkTransportStream(CTsFrameCutter& cutter, const uint8_t* data, size_t size, TsStreamFacts* f) {
  size_t pos = 0;
  uint64_t previousVideo = 0;
  auto complete = [&] {
    const CFrameCollector& frame = cutter.frame();
    const uint64_t pts = static_cast<uint64_t>(cutter.frameStamp()) * 2;
    if (cutter.framePid() == cutter.videoPid() && frame.length()) {
      if (!f->width) {
        ES_FRAME_INFO info{};
        const uint32_t codec = TsVideoCodec(cutter.videoType());
        if (codec && ESParse_GetFrameInfo(codec, frame.data(), frame.length(), &info) == ES_OK && info.width) {
          f->width = info.width;
          f->height = info.height;
          f->frameRate = info.frameRate;
          TakeShownSize(codec, frame.data(), frame.length(), &f->width, &f->height);
        }
      }
      f->AddVideo(pts, &previousVideo);
    } else if (cutter.framePid() == cutter.audioPid() && frame.length()) {
      const uint64_t samples = CountSoundSamples(cutter.audioType(), frame.data(), frame.length(), f);
      if (f->sampleRate) {
        const uint64_t end = pts + samples * 90000 / f->sampleRate;
        if (!f->audio || pts < f->audioFirst) f->audioFirst = pts;
        if (!f->audio || end > f->audioEnd) f->audioEnd = end;
        f->audio = true;
      }
    }
    cutter.EmptyFrame();
  };
  for (;;) {
    switch (cutter.Step(data + pos, size - pos)) {
      case TsStep::kNeedData:
        complete();
        return;
      case TsStep::kLostSync: {
        const void* next = pos + 1 < size ? std::memchr(data + pos + 1, 0x47, size - pos - 1) : nullptr;
        pos = next ? static_cast<size_t>(static_cast<const uint8_t*>(next) - data) : size;
        cutter.EmptyFrame();
        break;
      }
      case TsStep::kFrame:
        complete();
        break;
      case TsStep::kConsumed:
        pos += kTsPacketSize;
        break;
    }
  }
}

// The video's frame count and duration from its time span: the frame rate
// of its headers, or without one the shortest step between two pictures, is
// one picture.
void FillVideoSpan(const TsStreamFacts& f, ProbeMediaInfo* info) {
  if (!f.video || !(f.frameRate > 0.5f || f.shortestStep)) return;
  const double interval = f.frameRate > 0.5f ? 90000.0 / f.frameRate : static_cast<double>(f.shortestStep);
  const uint64_t span = f.videoLast - f.videoFirst;
  ProbeVideoEntry& v = info->video[0];
  // A damaged stream's times or rate may give more pictures than 32 bits hold.
  v.frames = static_cast<uint32_t>(std::min(span / interval + 0.5, 4294967294.0)) + 1;
  v.durationMs = static_cast<uint32_t>((span + interval) / 90.0 + 0.5);
  // In 90 kHz ticks, so that the frame rate is not measured in whole
  // milliseconds: 30 pictures a second are no 29.97 in a short stream.
  v.timescale = 90000;
  v.mediaDuration = static_cast<uint64_t>(span + interval + 0.5);
}

// Sound that starts before the first picture starts the file's clock, as
// the video file session reads the file: the video's duration counts from
// there, as an MP4 video track's counts the empty edit in front of it. A lead
// of less than 100 ms is the muxer's alignment of sound frames and pictures,
// one of more than a few seconds a jump in the clock: no lead.
void AddSoundLead(uint64_t soundFirst, uint64_t videoFirst, ProbeMediaInfo* info) {
  constexpr uint64_t kShortestSoundLead = 100 * 90, kLongestSoundLead = 10 * 90000;
  ProbeVideoEntry& v = info->video[0];
  if (soundFirst >= videoFirst || videoFirst - soundFirst <= kShortestSoundLead ||
      videoFirst - soundFirst > kLongestSoundLead || v.durationMs == 0) {
    return;
  }
  v.durationMs += static_cast<uint32_t>((videoFirst - soundFirst) / 90);
}

// Completes what the private descriptors left open from the streams: the
// picture size, the sound format and both durations, from the head of the
// file (in work, in 188-byte packets) and its last workSize bytes. packet:
// the file's packet size, 188 or 192 (M2TS, whose time codes are dropped).
void MeasureTransportStream(CMediaFile& file, uint8_t* work, size_t head, size_t workSize, size_t packet,
                            ProbeSystemInfo* sys, ProbeMediaInfo* info) {
  TsStreamFacts f;
  CTsFrameCutter cutter;
  WalkTransportStream(cutter, work, head, &f);
  if (!f.bitRate) f.bitRate = f.AverageBitRate();  // from the head of the file
  const int64_t size = file.Size();
  const uint64_t headBytes = head / kTsPacket * packet + (packet == kTsPacket ? head % kTsPacket : 0);  // of the file
  if (size > static_cast<int64_t>(headBytes) && cutter.programKnown()) {
    uint64_t from = static_cast<uint64_t>(size) > workSize ? static_cast<uint64_t>(size) - workSize : headBytes;
    if (packet != kTsPacket) from += (packet - from % packet) % packet;  // at a time code
    size_t n = file.Seek(from) ? file.Read(work, workSize) : 0;
    if (packet != kTsPacket) n = DropM2tsTimeCodes(work, n);
    TsStreamFacts tail = f;
    WalkTransportStream(cutter, work, n, &tail);
    if (tail.video) f.videoLast = std::max(f.videoLast, tail.videoLast);
    if (tail.shortestStep && (!f.shortestStep || tail.shortestStep < f.shortestStep)) {
      f.shortestStep = tail.shortestStep;
    }
    if (tail.audio) f.audioEnd = std::max(f.audioEnd, tail.audioEnd);
  }
  if (!sys->width && !sys->height) {
    sys->width = f.width;
    sys->height = f.height;
  }
  if (!sys->sampleRate && f.sampleRate) {
    sys->sampleRate = f.sampleRate;
    sys->channels = f.channels;
    if (!sys->bitRate) sys->bitRate = f.bitRate;
  }
  FillVideoSpan(f, info);
  if (f.audio) info->audio[0].durationMs = static_cast<uint32_t>((f.audioEnd - f.audioFirst) / 90);
  if (f.audio && f.video) AddSoundLead(f.audioFirst, f.videoFirst, info);
}

// The sound of a program stream, one MPEG audio or AAC stream of it: the
// time stamp of its last time-stamped packet and the payload from there on.
// That stamp is the time of the first frame that begins in the packet.
struct PsSoundTail {
  uint8_t streamType = 0;  // 0x03 MPEG audio, 0x0F AAC (ADTS)
  int id = -1;             // the stream id, from its first packet
  bool stamped = false;
  uint64_t stamp = 0;      // 90 kHz
  std::vector<uint8_t> bytes;

  // The end of the last whole frame: from the first frame header in bytes
  // that begins a run of frames (two, or one up to the end), the samples of
  // the run after the stamp. False without such a run.
  bool End(TsStreamFacts* f, uint64_t* end) const {
    if (!stamped) return false;
    const size_t n = bytes.size();
    for (size_t i = 0; i + 7 <= n; ++i) {
      TsStreamFacts run = *f;
      size_t frames = 0, used = 0;
      const uint64_t samples = CountSoundSamples(streamType, bytes.data() + i, n - i, &run, &frames, &used);
      if (frames >= 2 || (frames == 1 && i + used == n)) {
        *f = run;
        *end = stamp + samples * 90000 / run.sampleRate;
        return true;
      }
    }
    return false;
  }
};

// A program stream in data: the time span of its video and the shortest
// step between two time-stamped video packets, while *video holds less than
// kVideoBytes the video payload, and with *sound the first sound time and
// the sound's tail.
constexpr size_t kVideoBytes = 65536;
void WalkProgramStream(const uint8_t* data, size_t size, TsStreamFacts* f, std::vector<uint8_t>* video,
                       PsSoundTail* sound) {
  size_t pos = 0;
  uint64_t previous = 0;
  bool soundSeen = false;
  while (size - pos >= 4) {
    const PsUnit unit = ReadPsUnit(data + pos, size - pos);
    if (unit.type == PsUnit::Type::kNeedData) return;
    if (unit.type == PsUnit::Type::kLostSync) {
      pos = MediaStartCode_Find(data, size, pos + 1);
      continue;
    }
    const uint8_t* payload = data + pos + unit.header;
    const size_t n = unit.length - unit.header;
    if (unit.type == PsUnit::Type::kPes && unit.id == 0xE0) {
      if (video && video->size() < kVideoBytes) {
        video->insert(video->end(), payload, payload + std::min(n, kVideoBytes - video->size()));
      }
      if (unit.stamped) f->AddVideo(static_cast<uint64_t>(unit.stamp) * 2, &previous);
    } else if (unit.type == PsUnit::Type::kPes && unit.id == 0xC0 && sound && sound->streamType) {
      if (sound->id < 0) sound->id = data[pos + 3];
      if (data[pos + 3] == sound->id) {
        if (unit.stamped) {
          const uint64_t pts = static_cast<uint64_t>(unit.stamp) * 2;
          if (!soundSeen || pts < f->audioFirst) f->audioFirst = pts;
          soundSeen = true;
          sound->stamped = true;
          sound->stamp = pts;
          sound->bytes.assign(payload, payload + n);
        } else if (sound->stamped) {
          sound->bytes.insert(sound->bytes.end(), payload, payload + n);
        }
      }
    }
    pos += unit.length;
  }
}

// The picture size (where the map's descriptors gave none), the frame rate,
// the video's duration and frame count and the sound's duration of a program
// stream, from the head of the file (in work) and its last workSize bytes.
void MeasureProgramStream(CMediaFile& file, uint8_t* work, size_t head, size_t workSize, ProbeSystemInfo* sys,
                          ProbeMediaInfo* info) {
  TsStreamFacts f;
  std::vector<uint8_t> video;
  PsSoundTail sound;
  sound.streamType = sys->audioCodec == formats::kAudioMpeg ? 0x03 : sys->audioCodec == formats::kAudioAac ? 0x0F : 0;
  WalkProgramStream(work, head, &f, &video, &sound);
  const bool soundSeen = sound.stamped;
  const uint64_t soundFirst = f.audioFirst;
  // The probe's video codes are the stream-header parser's.
  static_assert(formats::kVideoOldH264 == ES_CODEC_VTR264 && formats::kVideoMpeg2 == ES_CODEC_MPEG2 &&
                    formats::kVideoMpeg4 == ES_CODEC_MPEG4 && formats::kVideoMjpeg == ES_CODEC_MJPEG &&
                    formats::kVideoHevc == ES_CODEC_HEVC && formats::kVideoSvac == ES_CODEC_SVAC &&
                    formats::kVideoH264 == ES_CODEC_H264,
                "video codes");
  const uint32_t codec = sys->videoCodec;
  ES_FRAME_INFO frame{};
  if (codec && ESParse_GetFrameInfo(codec, video.data(), static_cast<uint32_t>(video.size()), &frame) == ES_OK) {
    f.frameRate = frame.frameRate;
    if (!sys->width && !sys->height) {
      sys->width = frame.width;
      sys->height = frame.height;
      TakeShownSize(codec, video.data(), video.size(), &sys->width, &sys->height);
    }
  }
  const int64_t size = file.Size();
  if (size > static_cast<int64_t>(head)) {
    const uint64_t from = static_cast<uint64_t>(size) > workSize ? static_cast<uint64_t>(size) - workSize : head;
    const size_t n = file.Seek(from) ? file.Read(work, workSize) : 0;
    TsStreamFacts tail;
    PsSoundTail tailSound;
    tailSound.streamType = sound.streamType;
    tailSound.id = sound.id;
    WalkProgramStream(work, n, &tail, nullptr, &tailSound);
    if (tailSound.stamped) sound = tailSound;
    if (tail.video) {
      f.videoLast = f.video ? std::max(f.videoLast, tail.videoLast) : tail.videoLast;
      if (!f.video) f.videoFirst = tail.videoFirst;
      f.video = true;
    }
    if (tail.shortestStep && (!f.shortestStep || tail.shortestStep < f.shortestStep)) {
      f.shortestStep = tail.shortestStep;
    }
  }
  FillVideoSpan(f, info);
  uint64_t soundEnd = 0;
  if (soundSeen && sound.End(&f, &soundEnd) && soundEnd > soundFirst) {
    info->audio[0].durationMs = static_cast<uint32_t>((soundEnd - soundFirst) / 90);
  }
  if (soundSeen && f.video) AddSoundLead(soundFirst, f.videoFirst, info);
  if (!sys->sampleRate && f.sampleRate) {  // no sound descriptor: the frame headers tell
    sys->sampleRate = f.sampleRate;
    sys->channels = f.channels;
    if (!sys->bitRate) sys->bitRate = f.bitRate;
  }
}

// A program stream without a map, as general writers make them (MPEG-2 packs,
// or the 12-byte packs of MPEG-1 system streams): the stream types come from
// the first payload of each stream, the picture size from its first picture
// and the sound format from its first frame header. 0 when packs and a video
// or MPEG audio stream were found, 1 otherwise.
int ScanProgramStreamPayloads(const uint8_t* data, size_t size, ProbeSystemInfo* sys) {
  Mpeg2Scan scan;
  size_t packs = 0;
  std::vector<uint8_t> video;
  size_t pos = 0;
  while (size - pos >= 6) {
    const uint8_t* u = data + pos;
    if (u[0] != 0 || u[1] != 0 || u[2] != 1 || u[3] < 0xBA) {
      ++pos;
      continue;
    }
    const uint8_t id = u[3];
    size_t length;
    if (id == 0xBA) {
      if (size - pos < 14) break;
      if ((u[4] & 0xC0) == 0x40) {
        length = 14 + (u[13] & 7);
      } else if ((u[4] & 0xF0) == 0x20) {
        length = 12;
      } else {
        ++pos;
        continue;
      }
      ++packs;
    } else {
      length = 6 + static_cast<size_t>(LoadBE16(u + 4));
    }
    if (length > size - pos) break;
    const bool isVideo = id >= 0xE0 && id <= 0xEF;
    const bool isAudio = id >= 0xC0 && id <= 0xDF;
    if (packs && (isVideo || isAudio)) {
      // The PES header: MPEG-2 form, or MPEG-1 stuffing, buffer size and
      // time stamps.
      size_t h = 6;
      if ((u[6] & 0xC0) == 0x80) {
        h = 9 + static_cast<size_t>(u[8]);
      } else {
        while (h < length && u[h] == 0xFF) ++h;
        if (h < length && (u[h] & 0xC0) == 0x40) h += 2;
        if (h < length) h += (u[h] & 0xF0) == 0x20 ? 5 : (u[h] & 0xF0) == 0x30 ? 10 : 1;
      }
      if (h < length) {
        const uint8_t* payload = u + h;
        const size_t n = length - h;
        if (isVideo && video.size() < kVideoBytes) {
          video.insert(video.end(), payload, payload + std::min(n, kVideoBytes - video.size()));
        }
        if (isAudio && scan.audioType < 0) {
          for (size_t i = 0; i + 4 <= n; ++i) {
            Mp3Header m;
            if (payload[i] == 0xFF && ParseMp3Header(payload + i, &m)) {
              scan.audioType = 0x03;
              scan.channels = m.channels;
              scan.sampleRate = m.sampleRate;
              scan.bitRate = m.bitRate * 1000;
              break;
            }
          }
        }
      }
    }
    pos += length;
  }
  if (packs < 2) return 1;
  const uint8_t guessed = GuessPsVideoType(video.data(), video.size());
  scan.videoType = guessed ? guessed : -1;
  if (scan.videoType < 0 && scan.audioType < 0) return 1;
  if (scan.videoType >= 0) {
    ES_FRAME_INFO frame{};
    const uint32_t codec = TsVideoCodec(static_cast<uint8_t>(scan.videoType));
    if (ESParse_GetFrameInfo(codec, video.data(), static_cast<uint32_t>(video.size()), &frame) == ES_OK ||
        frame.width) {
      scan.width = frame.width;
      scan.height = frame.height;
      TakeShownSize(codec, video.data(), video.size(), &scan.width, &scan.height);
    }
  }
  Finish(scan, formats::kContainerMpeg2Ps, sys);
  return 0;
}

bool LooksLikeTransportStream(const uint8_t* data, size_t size) {
  return size >= 3 * kTsPacket && data[0] == 0x47 && data[kTsPacket] == 0x47 && data[2 * kTsPacket] == 0x47;
}

}  // namespace

int ReadMpeg2Info(CMediaFile& file, ProbeSystemInfo* sys, uint8_t* work, size_t workSize, ProbeMediaInfo* info) {
  if (!work || workSize < kProbeWorkSize) return 1;
  size_t n = file.Read(work, kProbeWorkSize);
  if (n < kMinBytes) return 1;
  // An M2TS file is read as the transport stream of its packets without
  // their time codes.
  size_t packet = kTsPacket, prefix = 0;
  if (FindTsPacketLayout(work, n, &packet, &prefix) && packet == kM2tsPacketSize) {
    n = DropM2tsTimeCodes(work, n);
  } else {
    packet = kTsPacket;
  }
  if (packet != kTsPacket || ScanProgramStream(work, n, sys) != 0) {
    if (ScanTransportStream(work, n, sys) != 0) {
      if (packet != kTsPacket) return 1;
      *sys = ProbeSystemInfo();
      if (LooksLikeTransportStream(work, n) || ScanProgramStreamPayloads(work, n, sys) != 0) return 1;
      MeasureProgramStream(file, work, n, kProbeWorkSize, sys, info);
    } else {
      MeasureTransportStream(file, work, n, kProbeWorkSize, packet, sys, info);
    }
  } else {
    MeasureProgramStream(file, work, n, kProbeWorkSize, sys, info);
  }
  info->container = sys->systemFormat;
  info->video[0].width = sys->width;
  info->video[0].height = sys->height;
  return 0;
}

}  // namespace media
