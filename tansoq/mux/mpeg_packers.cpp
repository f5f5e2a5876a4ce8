// Program-stream and transport-stream packetisers.
#include "mux/mpeg_packers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/byte_order.h"
#include "formats/private_descriptors.h"

namespace {


size_t WriteTime(const MpegFrameStamp& s, uint8_t field3, uint8_t* p) {
  formats::TimeDescriptor d{};
  d.mark = s.mark;
  d.year = s.year;
  d.month = s.month;
  d.day = s.day;
  d.hour = s.hour;
  d.minute = s.minute;
  d.second = s.second;
  d.millisecond = s.millisecond;
  d.field3 = field3;
  d.value = s.value;
  return formats::WriteTimeDescriptor(d, p);
}

size_t WriteVideo(const MpegVideoDescValues& v, uint8_t* p) {
  formats::VideoDescriptor d{};
  d.version = v.version;
  d.year = v.year;
  d.month = v.month;
  d.day = v.day;
  d.width = v.width;
  d.height = v.height;
  d.flag = static_cast<uint8_t>(v.videoFlag & 1);
  d.bFrames = static_cast<uint8_t>(v.reorderFlag & 3);
  d.spare = static_cast<uint8_t>(v.spareFlag & 1);
  d.eFrame = 0;
  d.low3 = 2;
  d.byte11 = 0;
  d.frameInterval = v.frameDuration;
  return formats::WriteVideoDescriptor(d, p);
}

size_t WriteAudio(const MpegAudioDescValues& a, uint8_t* p) {
  formats::AudioDescriptor d{};
  d.word = 0;
  d.channels = static_cast<uint8_t>((a.channelFlag & 1) + 1);
  d.sampleRate = a.sampleRate;
  d.bitRate = a.bitRate;
  return formats::WriteAudioDescriptor(d, p);
}

// The five PTS bytes of a PES header from the x45 value v (PTS = 2v).
void WritePts(uint32_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>((v >> 28 & 0x0E) | 0x21);
  p[1] = static_cast<uint8_t>(v >> 21);
  p[2] = static_cast<uint8_t>((v >> 13) | 1);
  p[3] = static_cast<uint8_t>(v >> 6);
  p[4] = static_cast<uint8_t>((v << 2) | 1);
}

// ---------------------------------------------------------------------------
// Program stream

struct PsPackerCtx {
  uint8_t videoId, audioId, privateId;
  uint32_t mapVersion;
  PsPackerParam param;
  uint8_t videoDesc[16];
  uint8_t videoSizeDesc[12];
  uint8_t audioDesc[12];
  uint8_t companyDesc[20];
  uint32_t maxPes;
};

void ApplyPs(PsPackerCtx* c, const PsPackerParam& p) {
  c->param = p;
  uint32_t max = std::min<uint32_t>(p.maxPesSize, 65496);
  c->maxPes = max & ~3u;
  WriteVideo(p.video, c->videoDesc);
  formats::VideoSizeDescriptor vs{};
  vs.displayWidth = p.video.width;
  vs.displayHeight = p.video.height;
  formats::WriteVideoSizeDescriptor(vs, c->videoSizeDesc);
  WriteAudio(p.audio, c->audioDesc);
  formats::CompanyDescriptor cd{};
  cd.mark = kTsqCompanyMark;
  std::memcpy(cd.data, p.company, sizeof cd.data);
  formats::WriteCompanyDescriptor(cd, c->companyDesc);
}

size_t WritePackHeader(uint32_t v, uint32_t number, bool numbered, uint8_t* p) {
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = 0xBA;
  p[4] = static_cast<uint8_t>(((v >> 26) & 0x38) | ((v >> 27) & 3) | 0x44);
  p[5] = static_cast<uint8_t>(v >> 19);
  p[6] = static_cast<uint8_t>(((v >> 13) << 2) | ((v >> 12) & 3) | 4);
  p[7] = static_cast<uint8_t>(v >> 4);
  p[8] = static_cast<uint8_t>((v << 4) | 4);
  p[9] = 0x01;
  p[10] = 0x00;
  p[11] = 0x00;
  p[12] = 0x07;
  p[13] = 0xFE;
  p[14] = 0xFF;
  p[15] = 0xFF;
  // The stuffing must not hold a start code (00 00 01), which readers that
  // scan for the next unit would take: a number that makes one is left out
  // (all ones, as without numbers). A zero byte or two at its end only
  // lengthen the zeros in front of the next start code.
  const bool startCode = (number >> 8) == 1 || (number & 0xFFFFFF) == 1;
  if (numbered && !startCode) {
    formats::StoreBE32(p + 16, number);
  } else {
    std::memset(p + 16, 0xFF, 4);
  }
  return 20;
}

constexpr uint8_t kSystemHeader[24] = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0x00, 0x03, 0x04, 0xE1, 0x7F,
                                       0xE0, 0xE0, 0x80, 0xC0, 0xC0, 0x08, 0xBD, 0xE0, 0x80, 0xBF, 0xE0, 0x80};

// The program stream map; returns its length. p has room for 512 bytes.
size_t WriteMap(PsPackerCtx* c, const MpegFrameStamp& stamp, uint8_t* p) {
  const PsPackerParam& prm = c->param;
  p[0] = 0;
  p[1] = 0;
  p[2] = 1;
  p[3] = 0xBC;
  p[6] = static_cast<uint8_t>(0xE0 | (c->mapVersion & 0x1F));
  ++c->mapVersion;
  p[7] = 0xFF;
  size_t o = 10;
  if (prm.descriptorFlags & 1) o += WriteTime(stamp, prm.timeField3, p + o);
  if (prm.descriptorFlags & 2) {
    std::memcpy(p + o, c->companyDesc, 20);
    o += 20;
  }
  formats::StoreBE16(p + 8, static_cast<uint16_t>(o - 10));
  const size_t mapLengthAt = o;
  o += 2;
  if (prm.streamFlags & 1) {
    p[o] = prm.videoType;
    p[o + 1] = c->videoId;
    const size_t infoAt = o + 2;
    o += 4;
    if (prm.descriptorFlags & 4) {
      std::memcpy(p + o, c->videoDesc, 16);
      o += 16;
    }
    if (prm.descriptorFlags & 16) {
      std::memcpy(p + o, c->videoSizeDesc, 12);
      o += 12;
    }
    formats::StoreBE16(p + infoAt, static_cast<uint16_t>(o - infoAt - 2));
  }
  if (prm.streamFlags & 2) {
    p[o] = prm.audioType;
    p[o + 1] = c->audioId;
    const bool desc = prm.descriptorFlags & 8;
    formats::StoreBE16(p + o + 2, desc ? 12 : 0);
    o += 4;
    if (desc) {
      std::memcpy(p + o, c->audioDesc, 12);
      o += 12;
    }
  }
  if (prm.streamFlags & 4) {
    p[o] = prm.privateType;
    p[o + 1] = c->privateId;
    p[o + 2] = 0;
    p[o + 3] = 0;
    o += 4;
  }
  formats::StoreBE16(p + mapLengthAt, static_cast<uint16_t>(o - mapLengthAt - 2));
  formats::StoreBE16(p + 4, static_cast<uint16_t>(o + 4 - 6));
  formats::StoreBE32(p + o, formats::MpegCrc32(p, o));
  return o + 4;
}

// ---------------------------------------------------------------------------
// Transport stream

constexpr size_t kTs = 188;
constexpr uint16_t kPmtPid = 0x20;

struct TsStream {
  uint16_t pid;
  uint8_t streamId;
  uint8_t type;
  uint8_t counter;
  bool pcr;
};

struct TsPackerCtx {
  uint16_t program;
  uint32_t version;
  uint8_t patCounter, pmtCounter;
  uint16_t pcrPid;
  TsStream streams[3];  // video, audio, private
  TsPackerParam param;
  uint8_t videoDesc[16];
  uint8_t audioDesc[12];
};

void ApplyTs(TsPackerCtx* c, const TsPackerParam& p) {
  c->param = p;
  c->param.maxPesSize = std::min<uint32_t>(p.maxPesSize, 65496) & ~3u;
  c->streams[0].type = p.videoType;
  c->streams[1].type = p.audioType;
  c->streams[2].type = p.privateType;
  WriteVideo(p.video, c->videoDesc);
  WriteAudio(p.audio, c->audioDesc);
  c->pcrPid = (p.streamFlags & 1) ? c->streams[0].pid : (p.streamFlags & 2) ? c->streams[1].pid : c->streams[2].pid;
}

// A table packet: header, an adaptation field of stuffing, the pointer field
// and the section of n bytes at the end.
void WriteTablePacket(uint16_t pid, uint8_t* counter, const uint8_t* section, size_t n, uint8_t* p) {
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>(0x40 | (pid >> 8 & 0x1F));
  p[2] = static_cast<uint8_t>(pid);
  p[3] = static_cast<uint8_t>(0x30 | (*counter & 0x0F));
  *counter = static_cast<uint8_t>((*counter + 1) & 0x0F);
  const size_t af = 182 - n;  // bytes after the length byte
  p[4] = static_cast<uint8_t>(af);
  p[5] = 0x00;
  std::memset(p + 6, 0xFF, af - 1);
  p[5 + af] = 0x00;  // pointer field
  std::memcpy(p + 6 + af, section, n);
}

void WritePat(TsPackerCtx* c, uint8_t* p) {
  uint8_t s[16];
  s[0] = 0x00;
  s[1] = 0xB0;
  s[2] = 0x0D;
  formats::StoreBE16(s + 3, 0x0001);
  s[5] = static_cast<uint8_t>(0xC1 | (c->version % 32) << 1);
  s[6] = 0;
  s[7] = 0;
  formats::StoreBE16(s + 8, c->program);
  s[10] = static_cast<uint8_t>(0xE0 | (kPmtPid >> 8));
  s[11] = static_cast<uint8_t>(kPmtPid);
  formats::StoreBE32(s + 12, formats::MpegCrc32(s, 12));
  WriteTablePacket(0, &c->patCounter, s, sizeof s, p);
}

void WritePmt(TsPackerCtx* c, const MpegFrameStamp& stamp, uint8_t* p) {
  uint8_t s[180];
  const TsPackerParam& prm = c->param;
  s[0] = 0x02;
  formats::StoreBE16(s + 3, c->program);
  s[5] = static_cast<uint8_t>(0xC1 | (c->version % 32) << 1);
  s[6] = 0;
  s[7] = 0;
  formats::StoreBE16(s + 8, static_cast<uint16_t>(0xE000 | c->pcrPid));
  size_t o = 12;
  if (prm.descriptorFlags & 1) o += WriteTime(stamp, prm.timeField3, s + o);
  formats::StoreBE16(s + 10, static_cast<uint16_t>(0xF000 | (o - 12)));
  auto entry = [&](const TsStream& st, const uint8_t* desc, size_t n) {
    s[o] = st.type;
    formats::StoreBE16(s + o + 1, static_cast<uint16_t>(0xE000 | st.pid));
    formats::StoreBE16(s + o + 3, static_cast<uint16_t>(0xF000 | n));
    if (n) std::memcpy(s + o + 5, desc, n);
    o += 5 + n;
  };
  if (prm.streamFlags & 1) entry(c->streams[0], c->videoDesc, (prm.descriptorFlags & 4) ? 16 : 0);
  if (prm.streamFlags & 2) entry(c->streams[1], c->audioDesc, (prm.descriptorFlags & 8) ? 12 : 0);
  if (prm.streamFlags & 4) entry(c->streams[2], nullptr, 0);
  const size_t total = o + 4;
  formats::StoreBE16(s + 1, static_cast<uint16_t>(0xB000 | (total - 3)));
  formats::StoreBE32(s + o, formats::MpegCrc32(s, o));
  WriteTablePacket(kPmtPid, &c->pmtCounter, s, total, p);
}

}  // namespace

uint32_t MpegFrameDuration(float frameRate) {
  if (!(std::fabs(frameRate) >= 0.0625f)) return 3600;
  const double d = 90000.0 / frameRate;
  if (d < 0 || d > 0x7FFFFF) return 3600;
  return static_cast<uint32_t>(d);
}

// ---------------------------------------------------------------------------
// PsPacker

media::Result PsPacker_GetMemSize(uint32_t* size) {
  if (!size) return media::kErrArgument;
  *size = sizeof(PsPackerCtx);
  return media::kOk;
}

media::Result PsPacker_Create(const PsPackerMem* mem, void** packer) {
  if (!mem || !packer || !mem->memory || !mem->param || mem->size < sizeof(PsPackerCtx)) return media::kErrArgument;
  auto* c = new (mem->memory) PsPackerCtx{};
  ApplyPs(c, *mem->param);
  c->videoId = 0xE0;
  c->audioId = 0xC0;
  c->privateId = 0xBD;
  c->mapVersion = 0;
  *packer = c;
  return media::kOk;
}

media::Result PsPacker_SetParam(void* packer, const PsPackerParam* param) {
  if (!packer || !param) return media::kErrArgument;
  ApplyPs(static_cast<PsPackerCtx*>(packer), *param);
  return media::kOk;
}

media::Result PsPacker_InputFrame(void* packer, PsPackerFrame* f) {
  if (!packer || !f || (!f->data && f->length) || !f->out) return media::kErrArgument;
  auto* c = static_cast<PsPackerCtx*>(packer);
  if (f->kind > 5 || f->kind < 0) return media::kErrUnsupported;
  const uint8_t id = f->kind == 4 ? c->audioId : f->kind == 5 ? c->privateId : c->videoId;
  const bool numbered = c->param.frameNumberMode == 1;
  uint8_t* out = f->out;
  uint32_t at = f->written;
  auto room = [&](size_t n) { return at <= f->capacity && n <= f->capacity - at; };

  if (f->firstUnit && f->headersAllowed) {
    const bool key = f->kind == 3;
    if (key || f->kind == 1) {
      if (!room(20)) return media::kErrMemory;
      at += static_cast<uint32_t>(WritePackHeader(f->scr, f->frameNumber, numbered, out + at));
      if (key) {
        uint8_t map[512];
        const size_t n = WriteMap(c, f->stamp, map);
        if (!room(sizeof kSystemHeader + n)) return media::kErrMemory;
        std::memcpy(out + at, kSystemHeader, sizeof kSystemHeader);
        at += sizeof kSystemHeader;
        std::memcpy(out + at, map, n);
        at += static_cast<uint32_t>(n);
      }
    }
  }

  bool ptsPending = f->firstUnit;
  uint32_t sent = 0;
  bool firstPes = true;
  const uint32_t max = c->maxPes;
  do {
    const uint32_t ptsLength = ptsPending ? 5 : 0;
    const uint32_t rest = f->length - sent;
    const uint32_t full = rest + ptsLength + 11;
    uint32_t payload, stuffing;
    if (full > max) {
      payload = max - ptsLength - 11;
      stuffing = 2;
    } else {
      payload = rest;
      stuffing = (full == max || full % 4 == 0) ? 2 : 6 - full % 4;
    }
    const bool lastPes = sent + payload == f->length;
    const uint32_t headerData = ptsLength + stuffing;
    const uint32_t total = 9 + headerData + payload;
    if (!room(total)) return media::kErrMemory;
    uint8_t* p = out + at;
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    p[3] = id;
    formats::StoreBE16(p + 4, static_cast<uint16_t>(3 + headerData + payload));
    p[6] = static_cast<uint8_t>(0x80 | (f->kind != 0 ? 0x08 : 0) | (firstPes ? 0x04 : 0));
    p[7] = ptsPending ? 0x80 : 0x00;
    p[8] = static_cast<uint8_t>(headerData);
    size_t o = 9;
    if (ptsPending) {
      WritePts(f->pts, p + o);
      o += 5;
    }
    if (numbered) {
      std::memset(p + o, 0xFF, stuffing - 1);
      uint8_t marker = firstPes ? 0xFD : 0xFF;
      if (lastPes) {
        marker &= 0xFE;
        if (f->lastUnit) marker &= 0xFB;
      }
      p[o + stuffing - 1] = marker;
    } else {
      std::memset(p + o, 0xFF, stuffing);
    }
    o += stuffing;
    if (payload) std::memcpy(p + o, f->data + sent, payload);
    at += total;
    sent += payload;
    ptsPending = false;
    firstPes = false;
  } while (sent < f->length);
  f->written = at;
  return media::kOk;
}

// ---------------------------------------------------------------------------
// TsPacker

media::Result TsPacker_GetMemSize(uint32_t* size) {
  if (!size) return media::kErrArgument;
  *size = sizeof(TsPackerCtx);
  return media::kOk;
}

media::Result TsPacker_Create(void* mem, uint32_t size, const TsPackerParam* param, void** packer) {
  if (!mem || !param || !packer || size < sizeof(TsPackerCtx)) return media::kErrArgument;
  if ((param->streamFlags & 7) == 0) return media::kErrArgument;
  auto* c = new (mem) TsPackerCtx{};
  c->program = 1;
  c->version = 0;
  c->streams[0] = TsStream{0x21, 0xE0, 0, 0, false};
  c->streams[1] = TsStream{0x22, 0xC0, 0, 0, false};
  c->streams[2] = TsStream{0x23, 0xBD, 0, 0, false};
  ApplyTs(c, *param);
  *packer = c;
  return media::kOk;
}

media::Result TsPacker_SetParam(void* packer, const TsPackerParam* param) {
  if (!packer || !param) return media::kErrArgument;
  auto* c = static_cast<TsPackerCtx*>(packer);
  ++c->version;
  ApplyTs(c, *param);
  return media::kOk;
}

media::Result TsPacker_InputFrame(void* packer, TsPackerFrame* f) {
  if (!packer || !f || !f->out || (!f->data && f->length)) return media::kErrArgument;
  auto* c = static_cast<TsPackerCtx*>(packer);
  if (f->kind > 5 || f->kind < 0) return media::kErrUnsupported;
  TsStream* st;
  if (f->kind == 4) {
    st = &c->streams[1];
    st->streamId = 0xC0;
    st->pcr = !(c->param.streamFlags & 1);
  } else if (f->kind == 5) {
    st = &c->streams[2];
    st->streamId = 0xBD;
    st->pcr = false;
  } else {
    st = &c->streams[0];
    st->streamId = 0xE0;
    st->pcr = true;
  }
  const bool key = f->kind == 3;
  uint8_t* out = f->out;
  uint32_t at = 0;
  if (key) {
    if (f->capacity < 3 * kTs) return media::kErrMemory;
    WritePat(c, out);
    WritePmt(c, f->stamp, out + kTs);
    at = 2 * kTs;
  }

  const uint32_t max = c->param.maxPesSize;
  uint32_t sent = 0;
  bool firstPes = true;
  bool firstPacket = true;
  uint8_t pes[32];
  do {
    const uint32_t d = firstPes ? 5 : 0;
    const uint32_t rest = f->length - sent;
    const uint32_t u = d + 9 + rest;
    uint32_t payload, s;
    if (max < u + 3) {
      s = 4 - (d + 1) % 4;
      payload = max - d - s - 9;
    } else {
      payload = rest;
      s = 4 - u % 4;
    }
    const bool lastPes = sent + payload == f->length;
    // The PES header.
    pes[0] = 0;
    pes[1] = 0;
    pes[2] = 1;
    pes[3] = st->streamId;
    formats::StoreBE16(pes + 4, static_cast<uint16_t>(payload + 3 + d + s));
    pes[6] = static_cast<uint8_t>(0x80 | (f->kind != 0 ? 0x08 : 0) | (firstPes ? 0x04 : 0) |
                                  (f->scrambling & 3) << 4);
    pes[7] = firstPes ? 0x80 : 0x00;
    pes[8] = static_cast<uint8_t>(d + s);
    size_t h = 9;
    if (firstPes) {
      WritePts(f->pts, pes + h);
      h += 5;
    }
    std::memset(pes + h, 0xFF, s - 1);
    uint8_t marker = firstPes ? 0xFD : 0xFF;
    if (lastPes) marker &= 0xFE;
    pes[h + s - 1] = marker;
    h += s;
    const uint32_t pesLength = static_cast<uint32_t>(h) + payload;
    const uint8_t* body = f->data + sent;

    // Cut the PES into transport packets. placed counts the PES bytes
    // already in packets; bytes below h come from the header.
    uint32_t placed = 0;
    bool firstOfPes = true;
    while (placed < pesLength) {
      if (at > f->capacity || f->capacity - at < kTs) return media::kErrMemory;
      uint8_t* p = out + at;
      const uint32_t left = pesLength - placed;  // P
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>((firstOfPes ? 0x40 : 0) | (st->pid >> 8 & 0x1F));
      p[2] = static_cast<uint8_t>(st->pid);
      size_t af = 0;  // adaptation field bytes including its length byte
      uint32_t take;
      if (firstPacket) {
        const size_t hlen = st->pcr ? 13 : 7;
        uint8_t flags = 0x02;
        if (st->pcr) flags |= 0x10;
        if (key) flags |= lastPes ? 0x40 : 0x60;
        uint8_t* a = p + 4;
        size_t o = 2;
        a[1] = flags;
        if (st->pcr) {
          a[o] = static_cast<uint8_t>(f->pcr >> 24);
          a[o + 1] = static_cast<uint8_t>(f->pcr >> 16);
          a[o + 2] = static_cast<uint8_t>(f->pcr >> 8);
          a[o + 3] = static_cast<uint8_t>(f->pcr);
          a[o + 4] = 0x7E;
          a[o + 5] = 0x00;
          o += 6;
        }
        a[o] = 4;
        formats::StoreBE32(a + o + 1, f->frameNumber);
        o += 5;
        if (lastPes) {
          const int fill = 184 - static_cast<int>(hlen) - static_cast<int>(left);
          if (fill > 0) {
            a[o] = 0xFE;
            std::memset(a + o + 1, 0xFF, static_cast<size_t>(fill) - 1);
            o += static_cast<size_t>(fill);
            take = left;
          } else if (fill == 0) {
            a[o] = 0xFF;
            o += 1;
            take = left - 1;
          } else {
            take = static_cast<uint32_t>(184 - hlen);
          }
        } else {
          take = static_cast<uint32_t>(184 - hlen);
        }
        af = o;
      } else if (lastPes) {
        if (left >= 185) {
          take = 184;
        } else if (left <= 181) {
          p[5] = 0x00;
          const size_t fill = 182 - left;
          p[6] = 0xFE;
          if (fill > 1) std::memset(p + 7, 0xFF, fill - 1);
          af = 2 + fill;
          take = left;
        } else if (left == 182) {
          p[5] = 0x00;
          p[6] = 0xFF;
          af = 3;
          take = 181;
        } else {
          p[5] = 0x00;
          af = 2;
          take = 182;
        }
      } else if (left >= 184) {
        take = 184;
      } else {
        const uint32_t m = std::min<uint32_t>(left, 182);
        p[5] = 0x00;
        std::memset(p + 6, 0xFF, 182 - m);
        af = 2 + (182 - m);
        take = m;
      }
      if (af) p[4] = static_cast<uint8_t>(af - 1);
      p[3] = static_cast<uint8_t>((af ? 0x30 : 0x10) | (st->counter & 0x0F));
      st->counter = static_cast<uint8_t>((st->counter + 1) & 0x0F);
      // The payload: header bytes first, then the frame's.
      uint8_t* dst = p + 4 + af;
      uint32_t copied = 0;
      if (placed < h) {
        const uint32_t n = std::min<uint32_t>(take, static_cast<uint32_t>(h) - placed);
        std::memcpy(dst, pes + placed, n);
        copied = n;
      }
      if (copied < take) std::memcpy(dst + copied, body + (placed + copied - h), take - copied);
      placed += take;
      at += kTs;
      firstPacket = false;
      firstOfPes = false;
    }
    sent += payload;
    firstPes = false;
  } while (sent < f->length);
  f->written = at;
  return media::kOk;
}
