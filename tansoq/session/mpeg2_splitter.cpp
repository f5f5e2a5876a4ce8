// MPEG-2 program and transport stream splitter.
#include "session/mpeg2_splitter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "es_parse.h"
#include "formats/byte_order.h"
#include "formats/own_container.h"
#include "tansoq.h"
#include "session/tsq_records.h"

namespace {

enum class Kind { kNone, kVideo, kAudio, kPrivate };

Kind KindOf(uint8_t type, uint32_t* codec) {
  switch (type) {
    case 0x02: *codec = TSQ_VIDEO_MPEG2; return Kind::kVideo;
    case 0x10: *codec = TSQ_VIDEO_MPEG4; return Kind::kVideo;
    case 0x1B: *codec = TSQ_VIDEO_H264; return Kind::kVideo;
    case 0xB0: *codec = TSQ_VIDEO_H264_OLD; return Kind::kVideo;
    case 0xB1: *codec = TSQ_VIDEO_MJPEG; return Kind::kVideo;
    case 0x03: case 0x04: *codec = TSQ_AUDIO_MPEG; return Kind::kAudio;
    case 0x0F: *codec = TSQ_AUDIO_AAC; return Kind::kAudio;
    case 0x90: *codec = TSQ_AUDIO_G711A; return Kind::kAudio;
    case 0x91: *codec = TSQ_AUDIO_G711U; return Kind::kAudio;
    case 0x92: *codec = TSQ_AUDIO_G7221; return Kind::kAudio;
    case 0x93: *codec = TSQ_AUDIO_G7231; return Kind::kAudio;
    case 0x96: *codec = TSQ_AUDIO_G726_A; return Kind::kAudio;
    case 0x98: *codec = TSQ_AUDIO_G726; return Kind::kAudio;
    case 0x99: *codec = TSQ_AUDIO_G729; return Kind::kAudio;
    case 0xBD: case 0xBF: *codec = 0xBDBF; return Kind::kPrivate;
    default: *codec = 0; return Kind::kNone;
  }
}

uint32_t EsCodecOf(uint32_t codec) {
  switch (codec) {
    case TSQ_VIDEO_MPEG2: return ES_CODEC_MPEG2;
    case TSQ_VIDEO_MPEG4: return ES_CODEC_MPEG4;
    case TSQ_VIDEO_H264: return ES_CODEC_H264;
    case TSQ_VIDEO_H264_OLD: return ES_CODEC_VTR264;
    case TSQ_VIDEO_MJPEG: return ES_CODEC_MJPEG;
    default: return 0;
  }
}

// The flags word of a picture block header (at +8): field picture.
constexpr uint32_t kBlockFieldPicture = 0x20;

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

constexpr uint32_t kAacRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};

// Channels, sample rate and bit rate of a sound frame without the own
// devices' description: the stream description, completed per codec.
void AudioFacts(uint32_t codec, const uint8_t* d, size_t n, const TsqStreamDesc& desc, uint32_t* channels,
                uint32_t* rate, uint32_t* bitRate) {
  *channels = (desc.channels == 1 || desc.channels == 2) ? desc.channels : 1;
  *rate = desc.sampleRate;
  *bitRate = desc.audioBitrate;
  switch (codec) {
    case TSQ_AUDIO_MPEG:
      if (!*rate) { *rate = 16000; *bitRate = 32000; }
      break;
    case TSQ_AUDIO_AAC:
      if (n > 7) {
        const uint32_t index = d[2] >> 2 & 0x0F;
        *rate = index < 13 ? kAacRates[index] : 0;
        *channels = (d[2] & 1) << 2 | d[3] >> 6;
        *bitRate = *rate * 2;
      }
      if (!*rate || !*channels) { *channels = 1; *rate = 8000; *bitRate = 16000; }
      break;
    case TSQ_AUDIO_G711A: case TSQ_AUDIO_G711U:
      if (!*rate) { *rate = 8000; *bitRate = 64000; }
      break;
    case TSQ_AUDIO_G7221:
      if (!*rate) { *rate = 16000; *bitRate = 16000; }
      break;
    default:
      if (!*rate) { *rate = 8000; *bitRate = 16000; }
      break;
  }
}

// The G.726 bit rate of a stream that cannot tell its own: the rate the own
// devices write.
constexpr uint32_t kG726FallbackRate = 16000;

// The G.726 bit rates: 2 to 5 bits per sample at 8 kHz.
bool IsG726Rate(uint32_t bitRate) {
  return bitRate == 16000 || bitRate == 24000 || bitRate == 32000 || bitRate == 40000;
}

// The bit rate of G.726 sound from one packet's payload bytes and the time
// (in 1/45000 s) until the next packet of the stream begins: the bits per
// sample at 8 kHz are bytes x 8 / (span x 8000 / 45000) = bytes x 45 / span.
// 0 when the pair names no G.726 rate to within 2 % (a gap in the sound, a
// time that goes back, a packet cut short).
uint32_t G726RateOf(size_t bytes, uint32_t span45) {
  if (span45 == 0 || span45 > 90000 || bytes == 0 || bytes > 65536) return 0;
  const uint64_t scaled = uint64_t{bytes} * 45;
  const uint64_t bits = (scaled + span45 / 2) / span45;
  if (bits < 2 || bits > 5) return 0;
  const uint64_t exact = bits * span45;
  const uint64_t off = scaled > exact ? scaled - exact : exact - scaled;
  return off * 50 <= exact ? static_cast<uint32_t>(bits * 8000) : 0;
}

bool ValidBlock(const std::vector<uint8_t>& frame) {
  if (frame.size() < formats::kBlockHeaderSize) return false;
  formats::OwnBlockHeader block;
  formats::ReadBlockHeader(frame.data(), &block);
  return block.type >= formats::kBlockPictureI && block.type <= formats::kBlockPictureB &&
         block.length <= frame.size() - formats::kBlockHeaderSize;
}

// Whether the sequence extension in front of an MPEG-2 frame's picture marks
// the sequence as interlaced (progressive_sequence 0); false without one.
bool Mpeg2SequenceInterlaced(const uint8_t* d, size_t n) {
  for (size_t i = 0; i + 5 < n; ++i) {
    if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
    if (d[i + 3] == 0x00) return false;  // the picture: no extension before it
    if (d[i + 3] == 0xB5 && d[i + 4] >> 4 == 1) return (d[i + 5] >> 3 & 1) == 0;
  }
  return false;
}

// The bytes of the whole ADTS frames at the front of data (n bytes).
size_t WholeAdtsBytes(const uint8_t* data, size_t n) {
  size_t at = 0;
  while (n - at >= 7 && data[at] == 0xFF && (data[at + 1] & 0xF6) == 0xF0) {
    const size_t length = (size_t{data[at + 3]} & 3) << 11 | size_t{data[at + 4]} << 3 | data[at + 5] >> 5;
    if (length < 7 || length > n - at) break;
    at += length;
  }
  return at;
}

}  // namespace

uint32_t CMPEG2Splitter::InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) {
  if (remainder) *remainder = 0;
  if (!desc || !data || len < 0) return TSQ_IE_BAD_ARG;
  if (len == 0) return TSQ_IE_MORE_DATA;
  if (!reader_) {
    reader_.reset(new (std::nothrow) media::CMpeg2PieceReader(desc->systemFormat != TSQ_FORMAT_PS));
    if (!reader_) return TSQ_IE_NO_MEMORY;
    desc_ = *desc;
  }
  readyWaiting_ = false;
  failed_ = false;
  failure_ = 0;
  size_t pos = 0;
  const size_t total = static_cast<size_t>(len);
  while (pos < total) {
    size_t used = 0;
    bool resynced = false;
    media::Mpeg2Piece piece{};
    const auto step = reader_->Parse(data + pos, total - pos, &used, &piece, &resynced);
    pos += used;
    if (resynced) ++resyncs_;
    if (step == media::CMpeg2PieceReader::Step::kNeedData) break;
    if (step == media::CMpeg2PieceReader::Step::kPiece && TakePiece(piece)) break;
    if (failed_ || failure_) break;
  }
  if (remainder) *remainder = static_cast<int>(total - pos);
  if (failed_) return TSQ_IE_NO_MEMORY;
  if (failure_) return failure_;
  return readyWaiting_ || SoundWaiting() ? TSQ_IE_OK : TSQ_IE_MORE_DATA;
}

bool CMPEG2Splitter::Flush() {
  if (!reader_) return false;
  readyWaiting_ = false;
  media::Mpeg2Piece piece{};
  while (reader_->Flush(&piece)) {
    if (TakePiece(piece)) return true;
  }
  // The input may have ended inside the last packet: its AAC keeps its whole
  // frames only, and a cut frame is left out (a frame cut short would fail
  // to decode, as if the stream could not be decoded at all).
  if (!pending_.empty() && pendingType_ == 0x0F) pending_.resize(WholeAdtsBytes(pending_.data(), pending_.size()));
  if (!pending_.empty() && FinishPending()) return true;
  // A P picture still waiting for its B pictures leaves with those that came.
  if (DeliverGroup()) return true;
  // G.726 whose bit rate the stream never told (a single packet) goes out
  // at the rate the own devices write.
  if (!g726Rate_ && !rateless_.empty()) g726Rate_ = kG726FallbackRate;
  ReleaseRateless(g726Rate_);
  return SoundWaiting();
}

bool CMPEG2Splitter::SoundWaiting() const { return keySeen_ && !early_.empty(); }

uint32_t CMPEG2Splitter::ContinuousTime(int stream, uint32_t ms) {
  // Pictures come out of their shown order by a few frames (B pictures): a
  // time up to this far behind the latest is no jump.
  constexpr int64_t kLargestReorderMs = 500;
  constexpr int64_t kDefaultStepMs = 40;
  StreamClock& c = clocks_[stream];
  int64_t out = int64_t{ms} + c.shift;
  if (c.seen && out + kLargestReorderMs < c.latest) {
    if (c.section < section_) {
      // The other stream jumped first: the same shift keeps the two together.
      c.section = section_;
      c.shift = shift_;
      out = int64_t{ms} + c.shift;
    }
    if (out + kLargestReorderMs < c.latest) {
      // A new section, one step after this stream's latest frame.
      shift_ = c.latest + (c.step ? c.step : kDefaultStepMs) - int64_t{ms};
      c.section = ++section_;
      c.shift = shift_;
      out = int64_t{ms} + c.shift;
    }
  }
  // The step is the shortest rise between two frames: a frame's duration,
  // whatever order the pictures come in.
  if (c.seen && out > c.last && (c.step == 0 || out - c.last < c.step)) c.step = out - c.last;
  c.last = out;
  if (!c.seen || out > c.latest) c.latest = out;
  c.seen = true;
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(out, 0), UINT32_MAX));
}

// The held G.726 frames, oldest first, with the bit rate now known, behind
// the sound already waiting.
void CMPEG2Splitter::ReleaseRateless(uint32_t bitRate) {
  while (!rateless_.empty()) {
    EarlySound& held = rateless_.front();
    held.frame.extraOrBitrate = bitRate;
    try {
      early_.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    rateless_.pop_front();
  }
}

// G.726 of stream type 0x96 carries no sign of its bit rate. Where neither
// the own devices' descriptors nor the stream's description name one, it is
// measured from the stream: one packet's payload against the time to the
// next. Frames wait until it is known, so that the decoder opens once at
// the right rate; a stream whose packets cannot tell it (see also Flush)
// is taken at the rate the own devices write. True when this frame may go
// on (its rate in the frame).
bool CMPEG2Splitter::G726RateKnown(TsqSplitFrame* f, uint32_t named) {
  if (IsG726Rate(named)) {
    g726Rate_ = named;
  } else if (!g726Rate_) {
    if (soundTimed_) g726Rate_ = G726RateOf(soundBytes_, pendingPts_ - soundPts_);
    soundTimed_ = true;
    soundPts_ = pendingPts_;
    soundBytes_ = pending_.size();
  }
  // A stream that tells none within its first packets never will.
  constexpr size_t kMaxRateless = 32;
  if (!g726Rate_ && rateless_.size() >= kMaxRateless) g726Rate_ = kG726FallbackRate;
  if (!g726Rate_) {
    try {
      rateless_.push_back(EarlySound{*f, pending_});
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
    return false;
  }
  f->extraOrBitrate = g726Rate_;
  ReleaseRateless(g726Rate_);
  return true;
}

bool CMPEG2Splitter::TakePiece(const media::Mpeg2Piece& piece) {
  // A piece without a time stamp continues the payload of its stream.
  const uint32_t pts = piece.stamped ? piece.pts45 : pendingPts_;
  bool ready = false;
  if (!pending_.empty() && (piece.streamType != pendingType_ || pts != pendingPts_)) ready = FinishPending();
  try {
    // H.264 units behind 3-byte start codes get the 4-byte form.
    if (piece.streamType == 0x1B && piece.length >= 4 && piece.data[0] == 0 && piece.data[1] == 0 &&
        piece.data[2] == 1) {
      const uint8_t nal = piece.data[3] & 0x1F;
      if (nal == 1 || (nal >= 5 && nal <= 9)) pending_.push_back(0);
    }
    pending_.insert(pending_.end(), piece.data, piece.data + piece.length);
  } catch (const std::bad_alloc&) {
    pending_.clear();
    failed_ = true;
    return ready;
  }
  pendingType_ = piece.streamType;
  pendingPts_ = pts;
  pendingScrambling_ = piece.scrambling;
  // The own devices' program streams mark the last packet of a frame (bit 0
  // of the last header byte clear); H.264 is marked per unit, not per frame.
  const media::Mpeg2PrivateFacts& facts = reader_->facts();
  if (!ready && facts.privateSeen && piece.streamType != 0x1B && piece.lastHeaderByte &&
      !(piece.lastHeaderByte & 1)) {
    ready = FinishPending();
  }
  return ready;
}

void CMPEG2Splitter::Deliver(const TsqSplitFrame& f, std::vector<uint8_t>* from) {
  frame_.swap(*from);
  from->clear();
  ready_ = f;
  readyWaiting_ = true;
}

bool CMPEG2Splitter::FinishPending() {
  uint32_t codec = 0;
  const Kind kind = KindOf(pendingType_, &codec);
  TsqSplitFrame f{};
  f.timeStamp = pendingPts_ / 45;
  if (kind == Kind::kVideo || kind == Kind::kAudio) {
    f.timeStamp = ContinuousTime(kind == Kind::kVideo ? 0 : 1, f.timeStamp);
  }
  f.fromStream = 1;
  f.scrambling = pendingScrambling_;
  f.codec = codec;
  bool ready = false;
  const media::Mpeg2PrivateFacts& facts = reader_->facts();
  if (kind == Kind::kVideo) {
    ready = FinishVideo(codec, &f);
  } else if (kind == Kind::kAudio) {
    uint32_t channels = 0, rate = 0, bitRate = 0;
    if (facts.privateSeen && facts.sampleRate) {
      channels = facts.channels ? facts.channels : 1;
      rate = facts.sampleRate;
      bitRate = facts.bitRate;
    } else {
      AudioFacts(codec, pending_.data(), pending_.size(), desc_, &channels, &rate, &bitRate);
    }
    f.kind = 1;
    f.frameType = TSQ_FRAME_AUDIO;
    f.numberOrFormat = (channels & 0xFFFF) | 16u << 16;
    f.rateBits = rate;
    f.extraOrBitrate = bitRate;
    // The audio description's frame-duration word (offset 60) is 40.
    f.width = 40;
    if (codec == TSQ_AUDIO_G726_A &&
        !G726RateKnown(&f, facts.privateSeen && facts.sampleRate ? facts.bitRate : desc_.audioBitrate)) {
      // Held until the stream tells its bit rate.
    } else if (keySeen_ && early_.empty()) {
      ready = true;
      Deliver(f, &pending_);
    } else {
      // Behind the sound already waiting, in order: kept for the first I
      // picture (a bounded number: a stream without one must not gather all
      // its sound), or behind G.726 frames that waited for their bit rate.
      constexpr size_t kMaxEarlySound = 256;
      if (!keySeen_ && early_.size() >= kMaxEarlySound) early_.pop_front();
      try {
        early_.push_back(EarlySound{f, pending_});
      } catch (const std::bad_alloc&) {
        early_.clear();
      }
    }
  } else if (kind == Kind::kPrivate && keySeen_) {
    ready = FinishPrivate(&f);
  }
  // Every stream of a type without a codec here is passed over.
  pending_.clear();
  return ready;
}

bool CMPEG2Splitter::FinishVideo(uint32_t codec, TsqSplitFrame* f) {
  const media::Mpeg2PrivateFacts& facts = reader_->facts();
  bool blockField = false;
  if (codec == TSQ_VIDEO_H264_OLD) {
    // The older H.264 frames begin with a picture block header whose
    // payload lies within the frame; its flags word marks field pictures.
    if (!ValidBlock(pending_)) {
      failure_ = TSQ_IE_UNSUPPORTED;
      return false;
    }
    blockField = (formats::LoadLE32(pending_.data() + 8) & kBlockFieldPicture) != 0;
  }
  ES_FRAME_INFO info{};
  const uint32_t esCodec = EsCodecOf(codec);
  const bool parsed = esCodec && ESParse_GetFrameInfo(esCodec, pending_.data(),
                                                      static_cast<uint32_t>(pending_.size()), &info) == ES_OK;
  if (!parsed) return false;
  const uint32_t ms = f->timeStamp;
  if (info.frameType == ES_FRAME_I && !keySeen_) {
    keySeen_ = true;
    // The sound that came before this picture follows it. Sound that
    // starts ahead of the pictures keeps its lead (from up to 10 s before
    // the picture), as an MP4 file's sound does before a late video track;
    // older sound cannot be told from a jump in the clock. A lead of less
    // than 100 ms is the muxer's alignment of sound frames and pictures: the
    // sound is taken from the picture's time on.
    constexpr uint32_t kShortestSoundLeadMs = 100, kLongestSoundLeadMs = 10000;
    uint32_t earliest = ms;
    for (const std::deque<EarlySound>* held : {&early_, &rateless_}) {
      for (const EarlySound& e : *held) earliest = std::min(earliest, e.frame.timeStamp);
    }
    const uint32_t keep = ms - earliest > kShortestSoundLeadMs ? kLongestSoundLeadMs : 0;
    for (std::deque<EarlySound>* held : {&early_, &rateless_}) {
      for (auto it = held->begin(); it != held->end();) {
        it = it->frame.timeStamp < ms && ms - it->frame.timeStamp > keep ? held->erase(it) : it + 1;
      }
    }
  }
  if (!keySeen_) return false;
  if (!firstVideoSet_) {
    firstVideoSet_ = true;
    firstVideoMs_ = ms;
  }
  uint32_t number = frameNumber_++;
  if (facts.privateSeen) {
    width_ = facts.width ? facts.width : info.width ? info.width : width_;
    height_ = facts.height ? facts.height : info.height ? info.height : height_;
    // A frame period of 0 is an unknown rate, never a division.
    rate_ = facts.frameInterval ? 90000.0f / static_cast<float>(facts.frameInterval) : 0.0f;
    if (rate_ < 0.0625f) rate_ = 25;
    field_ = facts.interlaced;
    if (facts.sizeSeen) std::memcpy(f->sizeValues, facts.sizeValues, sizeof f->sizeValues);
    // The writer numbers its frames in the pack headers.
    if (reader_->packNumber() != 0xFFFFFFFFu) number = reader_->packNumber();
    if (!firstNumberSet_) {
      firstNumberSet_ = true;
      firstNumber_ = number;
    }
    f->relativeNumber = number - firstNumber_;
    // An I picture takes the capture time of the time descriptor; later
    // pictures advance it by how far they pass the latest picture's time.
    if (info.frameType == ES_FRAME_I) {
      const uint16_t when[8] = {facts.year, facts.month, 0, facts.day, facts.hour, facts.minute, facts.second,
                                facts.millisecond};
      std::memcpy(captureTime_, when, sizeof when);
    } else if (latestVideoSet_ && ms > latestVideoMs_ && captureTime_[0]) {
      media::AdvanceCaptureTime(captureTime_, ms - latestVideoMs_);
    }
    std::memcpy(f->captureTime, captureTime_, sizeof captureTime_);
  } else if (info.frameType == ES_FRAME_I && info.width && info.height) {
    rate_ = (info.frameRate >= 0.0625f && info.frameRate <= 500) ? info.frameRate : 25;
    width_ = info.width;
    height_ = info.height;
    // An MPEG-2 sequence tells in its sequence extension whether it is
    // interlaced; the decoder's pictures of it are then deinterlaced.
    field_ = info.interlaced ||
             (codec == TSQ_VIDEO_MPEG2 && Mpeg2SequenceInterlaced(pending_.data(), pending_.size()));
  }
  if (!latestVideoSet_ || ms > latestVideoMs_) {
    latestVideoSet_ = true;
    latestVideoMs_ = ms;
  }
  f->kind = 0;
  f->frameType = info.frameType;
  f->count = 1;
  f->numberOrFormat = number;
  f->rateBits = FloatBits(rate_);
  f->width = width_;
  f->height = height_;
  f->field = blockField ? 1 : field_;

  const uint32_t n = facts.privateSeen ? facts.bFrames : 0;
  if (n == 1 || n == 2) {
    if (info.frameType == ES_FRAME_P) {
      // A P picture waits for its B pictures; one still waiting is dropped.
      group_.swap(pending_);
      groupHeld_ = true;
      groupB_ = 0;
      groupFrame_ = *f;
      return false;
    }
    if (info.frameType == ES_FRAME_B && groupHeld_) {
      try {
        group_.insert(group_.end(), pending_.begin(), pending_.end());
      } catch (const std::bad_alloc&) {
        group_.clear();
        groupHeld_ = false;
        failed_ = true;
        return false;
      }
      groupFrame_.timeStamp = std::min(groupFrame_.timeStamp, ms);
      if (++groupB_ < n) return false;
      return DeliverGroup();
    }
  }
  // A group that an I picture (or the end of grouping) interrupts is lost.
  if (groupHeld_) {
    groupHeld_ = false;
    group_.clear();
  }
  Deliver(*f, &pending_);
  return true;
}

bool CMPEG2Splitter::DeliverGroup() {
  if (!groupHeld_) return false;
  groupHeld_ = false;
  groupFrame_.frameType = groupB_ == 0 ? TSQ_FRAME_P : groupB_ == 1 ? TSQ_FRAME_V4 : TSQ_FRAME_V5;
  groupFrame_.count = groupB_ + 1;
  groupFrame_.extraOrBitrate = groupB_;
  Deliver(groupFrame_, &group_);
  return true;
}

bool CMPEG2Splitter::FinishPrivate(TsqSplitFrame* f) {
  const size_t n = pending_.size();
  if (n < 4) return false;
  const uint8_t* p = pending_.data();
  const uint32_t type = formats::LoadBE16(p);
  if (size_t{formats::LoadBE16(p + 2)} * 4 != n - 4) return false;
  int64_t ms = int64_t{f->timeStamp} - firstVideoMs_;
  if (pendingType_ == 0xBF) {
    // Private stream 2 has no time of its own: one that goes back, or
    // comes within 33 ms after the previous one, is the previous one.
    const int64_t previous = previousPrivateMs_;
    if (ms < previous || (ms != previous && ms - previous < 33)) ms = previous;
    previousPrivateMs_ = static_cast<uint32_t>(ms);
  } else if (ms < 0) {
    ms = 0;
  }
  switch (type) {
    case 3: case 4: case 5:
      if (n <= 11) return false;
      f->frameType = type == 3 ? 0x3001u : type == 4 ? 0x5001u : 0x6001u;
      f->relativeNumber = formats::LoadLE16(p + 4);
      f->numberOrFormat = static_cast<uint32_t>(p[7]) | static_cast<uint32_t>(p[8]) << 8 |
                          static_cast<uint32_t>(p[10]) << 16 | static_cast<uint32_t>(p[11]) << 24;
      break;
    case 8:
      f->frameType = 0x2001u;
      pending_.erase(pending_.begin(), pending_.begin() + 4);
      break;
    case 2:
      return false;
    default:
      failure_ = TSQ_IE_UNSUPPORTED;
      return false;
  }
  f->kind = 2;
  f->codec = type;
  f->timeStamp = static_cast<uint32_t>(ms);
  std::memcpy(f->captureTime, captureTime_, sizeof captureTime_);
  Deliver(*f, &pending_);
  return true;
}

uint32_t CMPEG2Splitter::GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) {
  if (!frame || !data || !len) return TSQ_IE_BAD_ARG;
  if (!readyWaiting_ && keySeen_ && !early_.empty()) {
    // The sound held for the first I picture, behind it (also what is shown
    // before it: the session takes sound from the first picture on).
    earlyOut_.swap(early_.front().data);
    *frame = early_.front().frame;
    early_.pop_front();
    *data = earlyOut_.data();
    *len = static_cast<int>(earlyOut_.size());
    return TSQ_IE_OK;
  }
  if (!readyWaiting_) return TSQ_IE_MORE_DATA;
  *frame = ready_;
  *data = frame_.data();
  *len = static_cast<int>(frame_.size());
  readyWaiting_ = false;
  return TSQ_IE_OK;
}
