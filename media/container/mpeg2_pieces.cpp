#include "container/mpeg2_pieces.h"

#include <cstring>

#include "container/mpeg_access_units.h"
#include "container/ps_source.h"
#include "container/ps_unit.h"
#include "container/ts_packet.h"
#include "media_start_code.h"

namespace media {

namespace {

void TakeFacts(const PrivateDescriptorValues& d, bool privateSeen, Mpeg2PrivateFacts* f) {
  f->privateSeen = f->privateSeen || privateSeen;
  f->width = d.width;
  f->height = d.height;
  f->interlaced = d.interlaced;
  f->bFrames = d.bFrames;
  f->frameInterval = d.frameInterval;
  f->channels = d.sampleRate ? static_cast<uint8_t>(d.channels + 1) : 0;
  f->sampleRate = d.sampleRate;
  f->bitRate = d.bitRate;
  f->sizeSeen = d.sizeSeen;
  f->sizeValues[0] = d.sizeWord;
  f->sizeValues[1] = d.sizeValue;
  f->sizeValues[2] = d.displayWidth;
  f->sizeValues[3] = d.displayHeight;
  if (d.timeSeen) {
    f->year = d.absTime.year;
    f->month = d.absTime.month;
    f->day = d.absTime.day;
    f->hour = d.absTime.hour;
    f->minute = d.absTime.minute;
    f->second = d.absTime.second;
    f->millisecond = d.absTime.milliseconds;
  }
}

// AAC in ADTS frames, told by the sync word and layer 0; else MPEG audio.
uint8_t GuessAudioType(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i) {
    if (p[i] == 0xFF && (p[i + 1] & 0xF0) == 0xF0) return (p[i + 1] & 0x06) == 0 ? 0x0F : 0x03;
  }
  return 0;
}

// Every sound stream type the transcoding splitter has a codec for: MPEG
// audio, AAC, G.711, G.722.1, G.723.1, G.726 and G.729.
bool IsSplitterAudioType(uint8_t t) {
  return t == 0x03 || t == 0x04 || t == 0x0F || (t >= 0x90 && t <= 0x93) || t == 0x96 || t == 0x98 || t == 0x99;
}

}  // namespace

void AdvanceCaptureTime(uint16_t time[8], uint32_t ms) {
  KeyFrameTime t{time[0], time[1], time[2], time[3], time[4], time[5], time[6], time[7]};
  AdvanceAbsoluteTime(&t, ms);
  const uint16_t out[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
  std::memcpy(time, out, sizeof out);
}

CMpeg2PieceReader::CMpeg2PieceReader(bool transport) : transport_(transport) {
  if (transport_) {
    cutter_.reset(new CTsFrameCutter);
    cutter_->FollowPrivateStream(true);
    cutter_->TakeSpeechTypes(true);
  } else {
    pictures_.reset(new PsPictureCutter);
    // Pictures leave with their display times: the splitter gathers the
    // pieces of one stream and one time into one frame.
    pictures_->TimeByTemporalReference(true);
    sounds_.reset(new CMpegSoundCutter);
  }
}

CMpeg2PieceReader::~CMpeg2PieceReader() = default;

CMpeg2PieceReader::Step CMpeg2PieceReader::Parse(const uint8_t* data, size_t len, size_t* consumed,
                                                  Mpeg2Piece* piece, bool* resynced) {
  *consumed = 0;
  *resynced = false;
  if (!data) return Step::kNeedData;
  return transport_ ? ParseTs(data, len, consumed, piece, resynced) : ParsePs(data, len, consumed, piece, resynced);
}

CMpeg2PieceReader::Step CMpeg2PieceReader::ParsePs(const uint8_t* u, size_t len, size_t* consumed,
                                                    Mpeg2Piece* piece, bool* resynced) {
  if (pictureType_ && TakePicture(piece, false)) return Step::kPiece;
  if (soundType_ && TakeSound(piece)) return Step::kPiece;
  const PsUnit unit = ReadPsUnit(u, len);
  switch (unit.type) {
    case PsUnit::Type::kNeedData:
      return Step::kNeedData;
    case PsUnit::Type::kLostSync: {
      // The next unit start after this byte; without one the last three
      // bytes are kept, as they may begin it.
      *resynced = true;
      for (size_t i = MediaStartCode_Find(u, len, 1); i + 4 <= len; i = MediaStartCode_Find(u, len, i + 3)) {
        if (u[i + 3] >= 0xB9) {
          *consumed = i;
          return Step::kNoPiece;
        }
      }
      if (len <= 3) return Step::kNeedData;
      *consumed = len - 3;
      return Step::kNeedData;
    }
    case PsUnit::Type::kPack:
      if (unit.numbered) packNumber_ = unit.number;
      *consumed = unit.length;
      return Step::kNoPiece;
    case PsUnit::Type::kMap: {
      PrivateDescriptorValues desc;
      PsMap map;
      if (ParsePsMap(u, unit.length, PsMapEntries::kLenient, IsTsVideoStreamType, &desc, &map,
                     IsSplitterAudioType)) {
        mapSeen_ = true;
        if (map.videoType) mapVideo_ = map.videoType;
        if (map.audioType) mapAudio_ = map.audioType;
        TakeFacts(desc, map.privateSeen, &facts_);
      }
      *consumed = unit.length;
      return Step::kNoPiece;
    }
    case PsUnit::Type::kPes: {
      *consumed = unit.length;
      const uint8_t* payload = u + unit.header;
      const size_t n = unit.length - unit.header;
      if (unit.stamped) {
        lastStamped_ = true;
        lastStamp_ = unit.stamp;
      }
      uint8_t type = 0;
      if (unit.id == 0xE0) {
        type = mapVideo_;
        if (!type) {
          if (!guessedVideo_) guessedVideo_ = GuessPsVideoType(payload, n);
          type = guessedVideo_;
        }
      } else if (unit.id == 0xC0) {
        type = mapAudio_;
        if (!type) {
          if (!guessedAudio_) guessedAudio_ = GuessAudioType(payload, n);
          type = guessedAudio_;
        }
      } else {
        type = unit.id;  // 0xBD, 0xBF
      }
      if (!type || n == 0) return Step::kNoPiece;
      if (unit.id == 0xE0 && !facts_.privateSeen && PsVideoCodec(type)) {
        if (pictureType_ != type) {
          pictures_->Reset(PsVideoCodec(type));
          pictureType_ = type;
        }
        // A picture that would pass the limit is dropped by the cutter.
        pictures_->Append(payload, n, unit.stamped, unit.stamp, kMaxFramePayload);
        return TakePicture(piece, false) ? Step::kPiece : Step::kNoPiece;
      }
      if (unit.id == 0xC0 && !facts_.privateSeen && (type == 0x03 || type == 0x04 || type == 0x0F)) {
        // Such writers also split sound frames over packets: whole frames
        // are handed out, each with its own time.
        if (soundType_ != type) {
          sounds_->Reset(type == 0x0F);
          soundType_ = type;
        }
        sounds_->Append(payload, n, unit.stamped, int64_t{unit.stamp} * 2, 0);
        return TakeSound(piece) ? Step::kPiece : Step::kNoPiece;
      }
      *piece = Mpeg2Piece{};
      piece->streamType = type;
      piece->stamped = unit.stamped;
      piece->pts45 = unit.stamp;
      if (unit.id == 0xBF && !unit.stamped) {
        piece->stamped = lastStamped_;
        piece->pts45 = lastStamp_;
      }
      piece->lastHeaderByte = (!unit.mpeg1 && unit.header > 9) ? u[unit.header - 1] : 0;
      piece->scrambling = unit.mpeg1 ? 0 : static_cast<uint8_t>(u[6] >> 4 & 3);
      piece->data = payload;
      piece->length = static_cast<uint32_t>(n);
      return Step::kPiece;
    }
    case PsUnit::Type::kOther:
      break;
  }
  *consumed = unit.length;
  return Step::kNoPiece;
}

bool CMpeg2PieceReader::TakeTsFrame(Mpeg2Piece* piece) {
  const CFrameCollector& frame = cutter_->frame();
  if (!frame.length()) return false;
  const uint16_t pid = cutter_->framePid();
  const uint8_t type = pid == cutter_->videoPid()   ? cutter_->videoType()
                       : pid == cutter_->audioPid() ? cutter_->audioType()
                                                    : cutter_->privateId();
  held_.assign(frame.data(), frame.data() + frame.length());
  cutter_->EmptyFrame();
  *piece = Mpeg2Piece{};
  piece->streamType = type;
  piece->stamped = true;
  piece->pts45 = cutter_->frameStamp();
  piece->data = held_.data();
  piece->length = static_cast<uint32_t>(held_.size());
  return true;
}

CMpeg2PieceReader::Step CMpeg2PieceReader::ParseTs(const uint8_t* p, size_t len, size_t* consumed,
                                                    Mpeg2Piece* piece, bool* resynced) {
  if (!layoutKnown_) {
    // 188-byte packets, or M2TS: 192-byte ones, each behind a 4-byte time
    // code that is passed over. Four packets tell; a stream that begins
    // with neither is read as 188-byte packets (and resynchronised).
    if (len < 4 * kM2tsPacketSize + kM2tsTimeCodeSize) return Step::kNeedData;
    size_t packet = kTsPacketSize, prefix = 0;
    if (FindTsPacketLayout(p, len, &packet, &prefix)) timeCode_ = prefix;
    layoutKnown_ = true;
  }
  const size_t unit = kTsPacketSize + timeCode_;
  if (len < unit) return Step::kNeedData;
  if (p[timeCode_] != 0x47) {
    // Two sync bytes a packet apart mark the next packet; without them the
    // last packet's worth of bytes is kept.
    *resynced = true;
    for (size_t i = timeCode_ + 1; i + unit < len; ++i) {
      if (p[i] == 0x47 && p[i + unit] == 0x47) {
        *consumed = i - timeCode_;
        return Step::kNoPiece;
      }
    }
    *consumed = len - unit;
    return *consumed ? Step::kNoPiece : Step::kNeedData;
  }
  p += timeCode_;
  len -= timeCode_;
  TsStep step = cutter_->Step(p, len);
  Step result = Step::kNoPiece;
  if (step == TsStep::kFrame) {
    // The payload collected so far ends before this packet: hand it out
    // and step the packet again into the next one.
    if (TakeTsFrame(piece)) result = Step::kPiece;
    step = cutter_->Step(p, len);
  }
  if (step == TsStep::kLostSync) *resynced = true;  // a broken table or PES header: the packet is passed over
  TakeFacts(cutter_->descriptors(), cutter_->descriptors().timeSeen, &facts_);
  *consumed = unit;
  return result;
}

bool CMpeg2PieceReader::TakePicture(Mpeg2Piece* piece, bool flush) {
  size_t length = 0;
  uint32_t stamp = 0;
  uint64_t tag = 0;
  if (!(flush ? pictures_->Flush(&length, &stamp, &tag) : pictures_->Next(&length, &stamp, &tag))) return false;
  held_.assign(pictures_->data(), pictures_->data() + length);
  pictures_->Release(length);
  *piece = Mpeg2Piece{};
  piece->streamType = pictureType_;
  piece->stamped = true;
  piece->pts45 = stamp;
  piece->data = held_.data();
  piece->length = static_cast<uint32_t>(held_.size());
  return true;
}

bool CMpeg2PieceReader::TakeSound(Mpeg2Piece* piece) {
  MpegAccessUnit unit;
  if (!sounds_->Next(&unit)) return false;
  held_.assign(unit.data, unit.data + unit.length);
  *piece = Mpeg2Piece{};
  piece->streamType = soundType_;
  piece->stamped = unit.timed;
  piece->pts45 = static_cast<uint32_t>(unit.pts / 2);
  piece->data = held_.data();
  piece->length = static_cast<uint32_t>(held_.size());
  return true;
}

bool CMpeg2PieceReader::Flush(Mpeg2Piece* piece) {
  if (transport_) return TakeTsFrame(piece);
  // The whole pictures and sound frames still held come out first.
  if (soundType_ && TakeSound(piece)) return true;
  if (pictureType_ && TakePicture(piece, false)) return true;
  return pictureType_ && TakePicture(piece, true);
}

}  // namespace media
