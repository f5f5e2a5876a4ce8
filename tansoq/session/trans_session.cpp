// Transcoding session: state, target validation and the session operations.
#include "session/trans_session.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "session/tsq_plat.h"

namespace {

// The public form of a source description.
void InfoOfDesc(const TsqSourceDesc& d, TsqMediaInfo* out) {
  std::memset(out, 0, sizeof *out);
  out->systemFormat = d.systemFormat;
  out->videoCount = d.videoCount;
  out->audioCount = d.audioCount;
  out->privateCount = d.privateCount;
  for (int i = 0; i < 8; ++i) {
    const TsqSourceVideo& v = d.video[i];
    out->video[i] = TsqVideoEntry{v.codec, v.streamIndex, 0, v.frameRate, v.width, v.height};
    const TsqSourceAudio& a = d.audio[i];
    out->audio[i] = TsqAudioEntry{a.codec, a.streamIndex, a.channels, a.bitsPerSample, a.sampleRate, a.bitrate};
  }
  out->duration = d.duration;
}

// What a splitter is told of a source.
TsqStreamDesc StreamOf(const TsqSourceDesc& d, uint32_t frameCount) {
  TsqStreamDesc stream{};
  stream.systemFormat = d.systemFormat;
  stream.videoCodec = static_cast<uint16_t>(d.video[0].codec);
  stream.audioCodec = static_cast<uint16_t>(d.audio[0].codec);
  stream.videoPayloadType = d.video[0].payloadType;
  stream.audioPayloadType = d.audio[0].payloadType;
  stream.channels = d.audio[0].channels;
  stream.bitsPerSample = d.audio[0].bitsPerSample;
  stream.sampleRate = d.audio[0].sampleRate;
  stream.audioBitrate = d.audio[0].bitrate;
  stream.videoFrameCount = frameCount;
  stream.frameRate = d.video[0].frameRate;
  return stream;
}

// True when a container splitter exists for pushed bytes of the source's
// system format (the MP4 splitter reads files only).
bool SplitterAvailable(const TsqSourceDesc& d) {
  if (d.systemFormat == TSQ_FORMAT_MP4) return false;
  CSplitterHost host;
  const TsqStreamDesc stream = StreamOf(d, 0);
  return host.CreateSplitter(&stream) == TSQ_IE_OK;
}

constexpr uint32_t kQueueSlots = 6;
constexpr uint32_t kQueueSlotBytes = 608256;  // one 704 x 576 planar 4:2:0 picture
constexpr size_t kMaxPath = 260;

// Codecs a target system format may carry; the audio list's last entry is the
// replacement for a source codec that the format does not allow.
struct FormatCodecs {
  uint32_t format;
  uint32_t video[8];
  uint32_t audio[8];
  uint32_t audioDefault;
};

const FormatCodecs kFormats[] = {
    {1, {3, 0x100}, {0x2000, 0x7110, 0x7111, 0x7221, 0x7262}, 0x7111},
    {2, {2, 3, 4, 0x100}, {0x2000, 0x2001, 0x7110, 0x7111, 0x7221, 0x7262}, 0x2001},
    {3, {2, 3, 4, 0x100}, {0x2000, 0x2001, 0x7110, 0x7111, 0x7221, 0x7262}, 0x2001},
    {4, {2, 3, 4, 0x100}, {0x2000, 0x2001, 0x7110, 0x7111, 0x7221, 0x7262}, 0x2001},
    {5, {3, 4, 0x100}, {0x2001, 0x7110, 0x7111}, 0x2001},
    {32, {3, 4, 0x100}, {0x2001, 0x7110, 0x7111}, 0x2001},
    {33, {3, 4, 0x100}, {0x2001, 0x7110, 0x7111}, 0x2001},
    {6, {3, 4, 0x100, 0x811, 0x812, 0x813, 0x822}, {0x8011}, 0x8011},
    {7, {3, 4, 0x100, 0x811, 0x812, 0x813, 0x822}, {0x2000, 0x7110, 0x7111, 0x8011}, 0x2000},
    {34, {2, 3, 4, 0x100, 0x811, 0x812, 0x813, 0x822}, {0x2000, 0x2001, 0x7110, 0x7111, 0x8002, 0x8011}, 0x2000},
};

const FormatCodecs* FindFormat(uint32_t format) {
  for (const FormatCodecs& f : kFormats) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

bool InList(const uint32_t* list, uint32_t codec) {
  for (int i = 0; i < 8; ++i) {
    if (list[i] == codec) return true;
  }
  return false;
}

bool VideoAllowed(uint32_t format, uint32_t codec) {
  const FormatCodecs* f = FindFormat(format);
  return f && InList(f->video, codec);
}

bool AudioAllowed(uint32_t format, uint32_t codec) {
  const FormatCodecs* f = FindFormat(format);
  return f && InList(f->audio, codec);
}

struct RatePair {
  uint32_t rate;
  uint32_t bitrate;
};

bool PairIn(const RatePair* pairs, size_t n, uint32_t rate, uint32_t bitrate) {
  for (size_t i = 0; i < n; ++i) {
    if (pairs[i].rate == rate && pairs[i].bitrate == bitrate) return true;
  }
  return false;
}

const RatePair kMpegPairs[] = {{16000, 32000}, {24000, 48000}, {32000, 64000}};
const RatePair kG711Pairs[] = {{8000, 64000}};
const RatePair kG7221Pairs[] = {{16000, 16000}};
const RatePair kG726Pairs[] = {{8000, 16000}};
const RatePair k8011Pairs[] = {{24000, 48000}, {32000, 64000}};

// The sample rate and bitrate a codec accepts; AAC's bitrate above the
// largest of its rate is lowered to that value.
uint32_t CheckRates(TsqAudioEntry* a) {
  switch (a->codec) {
    case TSQ_AUDIO_MPEG:
      return PairIn(kMpegPairs, 3, a->sampleRate, a->bitrate) ? TSQ_OK : TSQ_E_ARGUMENT;
    case TSQ_AUDIO_G711U:
    case TSQ_AUDIO_G711A:
      return PairIn(kG711Pairs, 1, a->sampleRate, a->bitrate) ? TSQ_OK : TSQ_E_ARGUMENT;
    case TSQ_AUDIO_G7221:
      return PairIn(kG7221Pairs, 1, a->sampleRate, a->bitrate) ? TSQ_OK : TSQ_E_ARGUMENT;
    case TSQ_AUDIO_G726:
      return PairIn(kG726Pairs, 1, a->sampleRate, a->bitrate) ? TSQ_OK : TSQ_E_ARGUMENT;
    case TSQ_AUDIO_RESERVED_8011:
      return PairIn(k8011Pairs, 2, a->sampleRate, a->bitrate) ? TSQ_OK : TSQ_E_ARGUMENT;
    case TSQ_AUDIO_AAC: {
      uint32_t lowest, highest;
      switch (a->sampleRate) {
        case 8000: lowest = 8000; highest = 32000; break;
        case 16000: lowest = 8000; highest = 64000; break;
        case 32000: lowest = 8000; highest = 128000; break;
        case 44100:
        case 48000: lowest = 16000; highest = 128000; break;
        default: return TSQ_E_ARGUMENT;
      }
      if (a->bitrate > highest) a->bitrate = highest;
      for (uint32_t b = lowest; b <= highest; b *= 2) {
        if (a->bitrate == b) return TSQ_OK;
      }
      return TSQ_E_ARGUMENT;
    }
    default:
      return TSQ_E_UNSUPPORTED;
  }
}

// Fits an entry whose codec came from the source to that codec.
void FitToCodec(TsqAudioEntry* a, const TsqAudioEntry& src) {
  a->channels = src.channels;
  a->sampleRate = src.sampleRate;
  a->bitrate = src.bitrate;
  a->bitsPerSample = 16;
  auto set = [a](uint32_t rate, uint32_t bitrate) {
    a->channels = 1;
    a->sampleRate = rate;
    a->bitrate = bitrate;
  };
  switch (a->codec) {
    case TSQ_AUDIO_MPEG:
      if (!PairIn(kMpegPairs, 3, a->sampleRate, a->bitrate)) set(32000, 64000);
      break;
    case TSQ_AUDIO_AAC: {
      const uint32_t r = a->sampleRate, b = a->bitrate;
      const bool kept = (r == 8000 && (b == 8000 || b == 16000 || b == 32000)) ||
                        ((r == 16000 || r == 32000 || r == 44100) &&
                         (b == 8000 || b == 16000 || b == 32000 || b == 64000));
      if (!kept) set(8000, 16000);
      break;
    }
    case TSQ_AUDIO_G711U:
    case TSQ_AUDIO_G711A:
      if (!PairIn(kG711Pairs, 1, a->sampleRate, a->bitrate)) set(8000, 64000);
      break;
    case TSQ_AUDIO_G7221:
      if (!PairIn(kG7221Pairs, 1, a->sampleRate, a->bitrate)) set(16000, 16000);
      break;
    case TSQ_AUDIO_G726:
      if (!PairIn(kG726Pairs, 1, a->sampleRate, a->bitrate)) set(8000, 16000);
      break;
    case TSQ_AUDIO_RESERVED_8011:
      if (!PairIn(k8011Pairs, 2, a->sampleRate, a->bitrate)) set(24000, 48000);
      break;
    default:
      a->channels = 0;
      a->bitsPerSample = 0;
      a->sampleRate = 0;
      a->bitrate = 0;
      break;
  }
}

uint32_t ValidateVideo(TsqMediaInfo* t, const TsqMediaInfo& source) {
  TsqVideoEntry& v = t->video[0];
  const TsqVideoEntry& sv = source.video[0];
  const bool named = v.codec != 0;
  if (!named) v.codec = sv.codec;
  const bool raw = source.systemFormat == TSQ_FORMAT_RAW && source.videoCount == 1 &&
                   sv.codec == TSQ_VIDEO_RAW;
  // The library never scales up.
  if (raw && (((v.width & ~7u) > sv.width) || ((v.height & ~7u) > sv.height))) return TSQ_E_ARGUMENT;
  if (sv.width && v.width > sv.width) return TSQ_E_ARGUMENT;
  if (sv.height && v.height > sv.height) return TSQ_E_ARGUMENT;
  // A size taken from the source meets the limits of a named one, before
  // anything is decoded: a source picture outside them is no size a target
  // can have. Inside them it is rounded down to multiples of 8 (the push
  // worker leaves the columns and rows past that out of each picture). A
  // source that does not tell its size gives 0 here; its first picture is
  // held to the same limits.
  if (v.width == 0) {
    if (sv.width && !TsqWidthInRange(sv.width)) return TSQ_E_UNSUPPORTED;
    v.width = sv.width & ~7u;
  } else if (!TsqWidthInRange(v.width) || v.width % 8) {
    return TSQ_E_ARGUMENT;
  }
  if (v.height == 0) {
    if (sv.height && !TsqHeightInRange(sv.height)) return TSQ_E_UNSUPPORTED;
    v.height = sv.height & ~7u;
  } else if (!TsqHeightInRange(v.height) || v.height % 8) {
    return TSQ_E_ARGUMENT;
  }
  if (v.frameRate == 0.0f) {
    v.frameRate = sv.frameRate;
  } else {
    const float lowest = v.codec == TSQ_VIDEO_MPEG2 ? 25.0f : v.codec == TSQ_VIDEO_H264 ? 0.0625f : 1.0f;
    if (!(v.frameRate >= lowest && v.frameRate <= 500.0f)) return TSQ_E_ARGUMENT;
  }
  if (v.bitrate != 0 && (v.bitrate < 128 || v.bitrate > 8192)) return TSQ_E_ARGUMENT;
  if (v.codec != 0 && !VideoAllowed(t->systemFormat, v.codec)) {
    if (named) return TSQ_E_UNSUPPORTED;
    v.codec = TSQ_VIDEO_H264;
  }
  return TSQ_OK;
}

uint32_t ValidateAudio(TsqMediaInfo* t, const TsqMediaInfo& source) {
  TsqAudioEntry& a = t->audio[0];
  const TsqAudioEntry& sa = source.audio[0];
  const bool named = a.codec != 0;
  bool taken = false;
  if (!named) a.codec = sa.codec, taken = true;
  if (a.channels == 0) {
    a.channels = sa.channels;
    taken = true;
  } else if (a.channels > 1) {
    return TSQ_E_ARGUMENT;
  }
  if (a.bitsPerSample == 0) {
    a.bitsPerSample = 16;
  } else if (a.bitsPerSample != 16) {
    return TSQ_E_ARGUMENT;
  }
  if (a.sampleRate == 0) {
    a.sampleRate = sa.sampleRate;
    taken = true;
  } else if (a.sampleRate < 8000 || a.sampleRate > 48000) {
    return TSQ_E_ARGUMENT;
  }
  if (a.bitrate == 0) {
    a.bitrate = sa.bitrate;
    taken = true;
  } else if (a.bitrate < 8000 || a.bitrate > 192000) {
    return TSQ_E_ARGUMENT;
  }
  if (!taken || a.codec == TSQ_AUDIO_AAC) {
    uint32_t r = CheckRates(&a);
    if (r != TSQ_OK) return r;
  }
  if (a.codec != 0 && !AudioAllowed(t->systemFormat, a.codec)) {
    if (named) return TSQ_E_UNSUPPORTED;
    const FormatCodecs* f = FindFormat(t->systemFormat);
    a.codec = f ? f->audioDefault : 0;
  }
  if (!named) FitToCodec(&a, sa);
  return TSQ_OK;
}

}  // namespace

uint32_t TsqValidateTarget(TsqMediaInfo* t, const TsqMediaInfo& source) {
  if (t->videoCount > 8 || t->audioCount > 8 || t->privateCount > 8) return TSQ_E_ARGUMENT;
  if (t->videoCount != 1 || t->audioCount > 1 || t->privateCount != 0) return TSQ_E_UNSUPPORTED;
  uint32_t r = ValidateVideo(t, source);
  if (r == TSQ_OK && t->audioCount == 1) r = ValidateAudio(t, source);
  if (r != TSQ_OK) return r;
  TsqNormaliseTargetCodes(t);
  return TSQ_OK;
}

// ---------------------------------------------------------------------------

CTransSession::CTransSession() { Reset(); }

CTransSession::~CTransSession() {
  if (state_ != TSQ_STATE_IDLE) Stop();
  delete push_;
  delete pull_;
  delete queue_;
  delete probe_;
  delete reader_;
}

uint32_t CTransSession::CreateParts() {
  if (!reader_) reader_ = new (std::nothrow) CSourceReader;
  if (!reader_) return TSQ_E_RESOURCES;
  if (!queue_) {
    queue_ = new (std::nothrow) CFrameQueue;
    if (!queue_ || queue_->Init(kQueueSlots, kQueueSlotBytes, sizeof(TsqFrameHeader)) != TSQ_IE_OK) {
      delete queue_;
      queue_ = nullptr;
      return TSQ_E_RESOURCES;
    }
  }
  if (!probe_) probe_ = new (std::nothrow) CMediaProbe;
  if (!push_) push_ = new (std::nothrow) CPushWorker;
  if (!pull_) pull_ = new (std::nothrow) CPullWorker;
  if (!probe_ || !push_ || !pull_) {
    delete push_;
    delete pull_;
    delete queue_;
    delete probe_;
    push_ = nullptr;
    pull_ = nullptr;
    queue_ = nullptr;
    probe_ = nullptr;
    return TSQ_E_RESOURCES;
  }
  return TSQ_OK;
}

void CTransSession::Reset() {
  state_ = TSQ_STATE_IDLE;
  sourceKnown_ = false;
  targetKnown_ = false;
  msgFn_ = nullptr;
  msgUser_ = nullptr;
  dataFn_ = nullptr;
  dataUser_ = nullptr;
  option_ = TsqTargetOption{1, 60, {}};
  std::memset(&header_, 0, sizeof header_);
  headerBuilt_ = false;
  std::memset(&source_, 0, sizeof source_);
  std::memset(&sourceDesc_, 0, sizeof sourceDesc_);
  std::memset(&target_, 0, sizeof target_);
  link_.inputPercent = 0;
}

void CTransSession::TakeSource(const TsqSourceDesc& desc) {
  sourceDesc_ = desc;
  InfoOfDesc(desc, &source_);
  source_.duration = 0;
  if (push_) push_->SetSource(&source_);
  sourceKnown_ = true;
}

uint32_t CTransSession::SetSourceSessionInfo(int type, const TsqSessionData* rec) {
  if (!rec || !rec->data || rec->len == 0) return TSQ_E_ARGUMENT;
  if (!probe_ || !reader_) return TSQ_E_STATE;
  TsqSourceDesc desc{};
  if (type == 0 && rec->kind == TSQ_SESSION_MEDIA_INFO) {
    if (rec->len != sizeof(TsqMediaInfo)) return TSQ_E_ARGUMENT;
    TsqMediaInfo in;
    std::memcpy(&in, rec->data, sizeof in);
    if (in.systemFormat != TSQ_FORMAT_RAW || in.videoCount != 1 || in.video[0].codec != TSQ_VIDEO_RAW) {
      return TSQ_E_ARGUMENT;
    }
    desc.systemFormat = in.systemFormat;
    desc.videoCount = in.videoCount;
    desc.audioCount = in.audioCount;
    desc.privateCount = in.privateCount;
    const TsqVideoEntry& v = in.video[0];
    desc.video[0].codec = v.codec;
    desc.video[0].frameRate = v.frameRate;
    desc.video[0].width = v.width;
    desc.video[0].height = v.height;
    const TsqAudioEntry& a = in.audio[0];
    desc.audio[0].codec = a.codec;
    desc.audio[0].channels = static_cast<uint16_t>(a.channels);
    desc.audio[0].bitsPerSample = static_cast<uint16_t>(a.bitsPerSample);
    desc.audio[0].sampleRate = a.sampleRate;
    desc.audio[0].bitrate = a.bitrate;
  } else if ((type == 0 && rec->kind == TSQ_SESSION_MEDIA_HEADER) || type == 1) {
    // A media header of a coded byte stream that the caller will push.
    if (type == 1 && (rec->kind != TSQ_SESSION_MEDIA_HEADER40 || rec->len != sizeof(TsqMediaHeader))) {
      return TSQ_E_ARGUMENT;
    }
    if (probe_->ParseHeader(static_cast<const uint8_t*>(rec->data), rec->len, &desc) != TSQ_IE_OK) {
      return TSQ_E_UNSUPPORTED;
    }
  } else if (type == 2 && rec->kind == TSQ_SESSION_RESERVED) {
    return TSQ_E_UNSUPPORTED;
  } else {
    return TSQ_E_ARGUMENT;
  }
  const TsqBufferRequest request{kSourceBufferBytes, 0, desc.systemFormat};
  const uint32_t r = reader_->SetBuffer(&request);
  if (r != TSQ_IE_OK) return TsqMapInternalCode(r);
  TakeSource(desc);
  return TSQ_OK;
}

uint32_t CTransSession::GetSourceMediaInfo(TsqMediaInfo* out) const {
  if (!out) return TSQ_E_ARGUMENT;
  if (state_ == TSQ_STATE_IDLE && !sourceKnown_) return TSQ_E_STATE;
  *out = source_;
  out->duration = 0;
  for (TsqVideoEntry& v : out->video) v.bitrate = 0;
  return TSQ_OK;
}

uint32_t CTransSession::GetFileInfo(const char* path, TsqMediaInfo* out) const {
  if (!path || !out || std::strlen(path) >= kMaxPath) return TSQ_E_ARGUMENT;
  // A probe of its own: the session's source stays as it is.
  CMediaProbe probe;
  TsqSourceDesc desc;
  const uint32_t r = probe.ProbeFile(path, &desc, nullptr);
  if (r != TSQ_IE_OK) return TsqMapInternalCode(r);
  InfoOfDesc(desc, out);
  return TSQ_OK;
}

uint32_t CTransSession::SetTargetMediaInfo(const TsqMediaInfo* target, const TsqTargetOption* option) {
  if (state_ != TSQ_STATE_IDLE) return TSQ_E_STATE;
  if (!target) return TSQ_E_ARGUMENT;
  TsqTargetOption o;
  uint32_t r = TsqNormaliseTargetOption(option, &o);
  if (r != TSQ_OK) return r;
  option_ = o;
  target_ = *target;
  r = TsqValidateTarget(&target_, source_);
  if (r != TSQ_OK) {
    std::memset(&target_, 0, sizeof target_);
    targetKnown_ = false;
    return r;
  }
  if (!push_ || !pull_) return TSQ_E_STATE;
  push_->SetTarget(&target_);
  pull_->SetTarget(&target_, &option_);
  TsqBuildMediaHeader(&target_, &header_);
  headerBuilt_ = true;
  targetKnown_ = true;
  return TSQ_OK;
}

uint32_t CTransSession::GetTargetSessionInfo(int type, TsqSessionData* rec) {
  if (!headerBuilt_) return TSQ_E_STATE;
  if (!rec) return TSQ_E_ARGUMENT;
  if (type == 1 && rec->kind == TSQ_SESSION_MEDIA_HEADER40) {
    rec->len = sizeof header_;
    rec->data = &header_;
    return TSQ_OK;
  }
  if (type == 2 && rec->kind == TSQ_SESSION_RESERVED) return TSQ_E_UNSUPPORTED;
  return TSQ_E_ARGUMENT;
}

uint32_t CTransSession::SetFileSwitch(int type, unsigned value) {
  if (state_ != TSQ_STATE_IDLE) return TSQ_E_STATE;
  if (type == 1 && value >= 1 && value <= 2047) {
    pull_->SetSwitchLimits(value * 1048576u, 7200);
  } else if (type == 2 && value >= 8 && value <= 7199) {
    pull_->SetSwitchLimits(2048, value * 1000u);
  } else {
    return TSQ_E_ARGUMENT;
  }
  return TSQ_OK;
}

uint32_t CTransSession::ReSetTimeStamp() {
  if (state_ != TSQ_STATE_IDLE || !pull_) return TSQ_E_STATE;
  pull_->SetRegenerateTimeStamps();
  return TSQ_OK;
}

uint32_t CTransSession::SetCap(unsigned flags, unsigned value) {
  if (state_ != TSQ_STATE_IDLE || !targetKnown_) return TSQ_E_STATE;
  if (flags >= 8 || value >= 4096) return TSQ_E_ARGUMENT;
  if (!push_ || !pull_) return TSQ_E_STATE;
  const unsigned path = value & 0xF;
  if (flags & 1) {
    // The decoding path; one chosen here stays chosen even when a check
    // below refuses the call.
    const uint32_t r = push_->SetDecodePath(path);
    if (r != TSQ_OK) return r;
  } else if (path) {
    return TSQ_E_ARGUMENT;
  }
  if (flags & 2) return TSQ_E_UNSUPPORTED;
  if (value & 0xF00) return TSQ_E_ARGUMENT;
  if (flags & 4) return TSQ_E_UNSUPPORTED;
  if (value & 0xF0) return TSQ_E_ARGUMENT;
  return (flags & 1) ? TSQ_OK : TSQ_E_ARGUMENT;
}

uint32_t CTransSession::RegisterMsgCallBack(unsigned flags, TsqMsgCallback fn, void* user) {
  if (!push_ || !pull_) return TSQ_E_STATE;
  if (flags & ~0xC6u) return TSQ_E_UNSUPPORTED;
  push_->SetMessages(flags, fn, user);
  pull_->SetMessages(flags, fn, user);
  msgFn_ = fn;
  msgUser_ = user;
  return TSQ_OK;
}

uint32_t CTransSession::RegisterTargetDataCallback(TsqTargetDataCallback fn, void* user) {
  dataFn_ = fn;
  dataUser_ = user;
  return TSQ_OK;
}

uint32_t CTransSession::Start(const char* sourcePath, const char* targetPath) {
  if (!targetKnown_ || state_ != TSQ_STATE_IDLE || !push_ || !pull_) return TSQ_E_STATE;
  if ((sourcePath && std::strlen(sourcePath) >= kMaxPath) || (targetPath && std::strlen(targetPath) >= kMaxPath)) {
    return TSQ_E_ARGUMENT;
  }
  fileSource_ = false;
  sourceFrames_ = 0;
  if (sourcePath) {
    TsqSourceDesc desc;
    uint32_t frames = 0;
    bool fragmented = false;
    if (probe_->ProbeFile(sourcePath, &desc, &frames, &fragmented) != TSQ_IE_OK) {
      LogNothing("rvktest: start srcfile fail! MX[%x] [%s]\n", TSQ_E_UNSUPPORTED, sourcePath);
      return TSQ_E_UNSUPPORTED;
    }
    // MP4 files (H.264 or MPEG-4 Part 2 video), program and transport
    // streams (H.264, the older H.264 or MPEG-2 video) and own block streams
    // (H.264, the older H.264 or MPEG-4 Part 2 video) have a splitter and
    // decoders here, with AAC or no sound;
    // program and transport streams also with MPEG audio, G.711, G.722.1,
    // G.723.1, G.726 or G.729, the own block stream also with MPEG audio or
    // G.711.
    const bool mpeg2 = desc.systemFormat == TSQ_FORMAT_PS || desc.systemFormat == TSQ_FORMAT_TS;
    const bool own = desc.systemFormat == TSQ_FORMAT_BLOCK;
    const uint32_t picture = desc.videoCount ? desc.video[0].codec : 0;
    const bool pictureTaken = picture == TSQ_VIDEO_H264 || (picture == TSQ_VIDEO_H264_OLD && (mpeg2 || own)) ||
                              (picture == TSQ_VIDEO_MPEG2 && mpeg2) || (picture == TSQ_VIDEO_MPEG4 && !mpeg2);
    const uint32_t sound = desc.audioCount ? desc.audio[0].codec : 0;
    const bool speech = sound == TSQ_AUDIO_G7221 || sound == TSQ_AUDIO_G7231 || sound == TSQ_AUDIO_G726_A ||
                        sound == TSQ_AUDIO_G726 || sound == TSQ_AUDIO_G729;
    const bool soundTaken = sound == 0 || sound == TSQ_AUDIO_AAC || ((own || mpeg2) && sound == TSQ_AUDIO_MPEG) ||
                            ((own || mpeg2) && (sound == TSQ_AUDIO_G711U || sound == TSQ_AUDIO_G711A)) ||
                            (mpeg2 && speech);
    // A fragmented MP4 file keeps its samples where the MP4 splitter does
    // not read them.
    if ((desc.systemFormat != TSQ_FORMAT_MP4 && !mpeg2 && !own) || !pictureTaken || !soundTaken || fragmented) {
      return TSQ_E_UNSUPPORTED;
    }
    const TsqBufferRequest request{kSourceBufferBytes, 0, desc.systemFormat};
    uint32_t r = reader_->SetBuffer(&request);
    if (r != TSQ_IE_OK) return TsqMapInternalCode(r);
    TakeSource(desc);
    sourceFrames_ = frames;
    fileSource_ = true;
    r = reader_->OpenFile(sourcePath, desc.systemFormat);
    if (r != TSQ_IE_OK) {
      fileSource_ = false;
      LogNothing("rvktest: start srcfile fail! MX[%x] [%s]\n", r, sourcePath);
      return TsqMapInternalCode(r);
    }
  }
  if (!sourceKnown_) return TSQ_E_STATE;
  // Pushed coded bytes need the splitter of their container as well.
  if (!fileSource_ && sourceDesc_.systemFormat != TSQ_FORMAT_RAW && !SplitterAvailable(sourceDesc_)) {
    return TSQ_E_UNSUPPORTED;
  }
  const TsqMediaInfo stored = target_;
  const TsqTargetOption option = option_;
  uint32_t r = SetTargetMediaInfo(&stored, &option);
  if (r != TSQ_OK) {
    CloseFileSource();
    return r;
  }
  // The file formats need a path; program and transport streams, the own
  // block stream and RTP go to a path or to the target-data callback.
  const uint32_t format = target_.systemFormat;
  const bool stream = format == TSQ_FORMAT_PS || format == TSQ_FORMAT_TS || format == TSQ_FORMAT_BLOCK ||
                      format == TSQ_FORMAT_RTP;
  if (stream ? (!targetPath && !dataFn_) : (!targetPath || (format != TSQ_FORMAT_MP4 && format != TSQ_FORMAT_AVI))) {
    CloseFileSource();
    return TSQ_E_UNSUPPORTED;
  }
  if (source_.videoCount > 1 || source_.audioCount > 1) {
    CloseFileSource();
    return TSQ_E_LAYOUT;
  }
  link_.inputPercent = 0;
  link_.sourceError = 0;
  link_.pullError = 0;
  // The pull worker starts right after the push worker: until then a full
  // queue waits for it instead of refusing frames as if it had ended.
  link_.pullRunning = true;
  if (fileSource_ || sourceDesc_.systemFormat != TSQ_FORMAT_RAW) {
    // A coded source: the push worker's thread splits and decodes it.
    TsqPushStart start{};
    start.stream = StreamOf(sourceDesc_, sourceFrames_);
    start.reader = reader_;
    start.queue = queue_;
    if (fileSource_) std::snprintf(start.sourcePath, sizeof start.sourcePath, "%s", sourcePath);
    r = push_->StartSource(&start, &link_);
  } else {
    r = push_->Start(queue_, &link_);
  }
  if (r != TSQ_IE_OK) {
    link_.pullRunning = false;
    CloseFileSource();
    return TsqMapInternalCode(r);
  }
  pull_->SetTargetData(dataFn_, dataUser_);
  r = pull_->Start(queue_, push_, &link_, targetPath);
  if (r != TSQ_IE_OK) {
    // Nothing is left running when the start fails.
    link_.pullRunning = false;
    push_->Stop();
    CloseFileSource();
    LogNothing("rvktest: pull start fail! [%x]\n", r);
    return TsqMapInternalCode(r);
  }
  state_ = TSQ_STATE_RUNNING;
  return TSQ_OK;
}

uint32_t CTransSession::InputSourceData(int type, void* data, int len) {
  if (state_ != TSQ_STATE_RUNNING) return TSQ_E_STATE;
  // A source file is read by the session's reader alone: pushed bytes would
  // be taken as part of the file.
  if (fileSource_) return TSQ_E_UNSUPPORTED;
  const bool end = !data && len == -1;
  if (!end && (!data || len == 0)) return TSQ_E_ARGUMENT;
  if (type != 3 && type != 4) {
    // The next block of a coded source stream, kept by the source reader for
    // the push worker. A raw source has nobody to read such bytes.
    if (sourceDesc_.systemFormat == TSQ_FORMAT_RAW) return TSQ_E_UNSUPPORTED;
    return TsqMapInternalCode(reader_->PushData(data, len));
  }
  if (!data || len != static_cast<int>(sizeof(TsqFrameData))) return TSQ_E_ARGUMENT;
  return TsqMapInternalCode(push_->InputRaw(type, static_cast<const TsqFrameData*>(data)));
}

void CTransSession::CloseFileSource() {
  if (!fileSource_) return;
  reader_->Close();
  fileSource_ = false;
}

uint32_t CTransSession::Pause(int pause) {
  if (pause != 0 && pause != 1) return TSQ_E_ARGUMENT;
  if (pause == 1 && state_ != TSQ_STATE_RUNNING) return TSQ_E_STATE;
  if (pause == 0 && state_ != TSQ_STATE_PAUSED) return TSQ_E_STATE;
  // Only file sources pause; pushed input is paced by the caller.
  if (!fileSource_) return TSQ_E_UNSUPPORTED;
  push_->SetPause(static_cast<uint32_t>(pause));
  state_ = pause == 1 ? TSQ_STATE_PAUSED : TSQ_STATE_RUNNING;
  return TSQ_OK;
}

uint32_t CTransSession::GetProgress(float* out) const {
  if (!out) return TSQ_E_ARGUMENT;
  if (state_ == TSQ_STATE_IDLE) return TSQ_E_STATE;
  if (!fileSource_) return TSQ_E_UNSUPPORTED;  // progress is known for file sources only
  uint32_t percent = reader_->GetProgress();
  if (percent > 100) percent = 100;
  const bool over = push_->IsWaiting() && pull_->IsDone() && !link_.pullRunning;
  if (percent == 100 && !over) percent = 99;
  *out = static_cast<float>(percent) / 100.0f;
  // A run that ended in a failure says so instead of looking finished, also
  // while the source is still being read after the target failed.
  const bool failed = pull_->IsDone() && !link_.pullRunning && pull_->Failure() != TSQ_OK;
  return over || failed ? pull_->Failure() : TSQ_OK;
}

uint32_t CTransSession::Stop() {
  if (state_ == TSQ_STATE_IDLE) return TSQ_E_STATE;
  if (!fileSource_) {
    // Pushed input ends here, whether or not the caller ended it: what it
    // pushed so far is split (the splitter gives out what it still gathers),
    // decoded, encoded and written before the target is finished. A source
    // file is the reader's alone, and a stop cuts it short instead.
    if (sourceDesc_.systemFormat == TSQ_FORMAT_RAW) {
      push_->EndRaw();
    } else {
      reader_->PushData(nullptr, -1);
    }
    pull_->WaitEnd();
  }
  fileSource_ = false;
  push_->Stop();
  reader_->Close();
  pull_->Stop();
  // The end message's code: the first failure of the run, or TSQ_OK.
  const uint32_t ended = pull_->Failure();
  Reset();
  return ended;
}
