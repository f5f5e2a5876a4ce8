#include "container/mpeg_access_units.h"

#include <algorithm>
#include <cstring>

#include "container/mp3_frame.h"
#include "container/ps_unit.h"
#include "container/ts_packet.h"
#include "es_parse.h"
#include "media_start_code.h"

namespace media {

namespace {

constexpr int64_t kPtsWrap = int64_t{1} << 33;
constexpr size_t kWindowSize = 1u << 18;

// 90 kHz ticks per picture of a frame_rate_code; 0 for reserved codes.
uint32_t TicksOfRateCode(int code) {
  // 24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001, 60
  static const uint32_t kTicks[9] = {0, 3754, 3750, 3600, 3003, 3000, 1800, 1502, 1500};
  return code >= 1 && code <= 8 ? kTicks[code] : 0;
}

// The 33-bit time stamp of five PES header bytes.
uint64_t ReadPts(const uint8_t* p) {
  return static_cast<uint64_t>(p[0] >> 1 & 7) << 30 | static_cast<uint64_t>(p[1]) << 22 |
         static_cast<uint64_t>(p[2] >> 1) << 15 | static_cast<uint64_t>(p[3]) << 7 | p[4] >> 1;
}

// Finds 00 00 01 in b[from..size); size when there is none.
size_t FindStartCode(const std::vector<uint8_t>& b, size_t from) {
  return MediaStartCode_Find(b.data(), b.size(), from);
}

// ADTS frame header: length, samples per channel, rate and channels; false
// when h is not one.
bool ParseAdts(const uint8_t* h, uint32_t* length, uint32_t* samples, uint32_t* rate, uint32_t* channels) {
  static const uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
  if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
  const uint32_t index = h[2] >> 2 & 15;
  if (index > 12) return false;
  const uint32_t n = (h[3] & 3u) << 11 | static_cast<uint32_t>(h[4]) << 3 | h[5] >> 5;
  const uint32_t header = (h[1] & 1) ? 7 : 9;
  if (n <= header) return false;
  *length = n;
  *samples = 1024 * ((h[6] & 3u) + 1);
  *rate = kRates[index];
  *channels = (h[2] & 1u) << 2 | h[3] >> 6;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- video

void CMpegVideoCutter::Reset() {
  bytes_.clear();
  stamps_.clear();
  scan_ = 0;
  started_ = sliceSeen_ = overflow_ = false;
  StartUnit();
  anchored_ = false;
  anyTime_ = false;
  latest_ = 0;
  hinted_ = false;
}

void CMpegVideoCutter::StartUnit() {
  pictures_ = fields_ = type_ = temporalRef_ = 0;
  pictureAt_ = -1;
  sequence_ = false;
  sliceSeen_ = false;
  randomAccess_ = false;
}

void CMpegVideoCutter::Append(const uint8_t* data, size_t n, bool stamped, int64_t pts, uint64_t offset,
                              bool begins) {
  Append(data, n, stamped, pts, pts, offset, begins);
}

void CMpegVideoCutter::Append(const uint8_t* data, size_t n, bool stamped, int64_t pts, int64_t dts,
                              uint64_t offset, bool begins) {
  if (!data || n == 0) return;
  stamps_.push_back(Stamp{bytes_.size(), pts, stamped, offset, begins, dts});
  bytes_.insert(bytes_.end(), data, data + n);
}

void CMpegVideoCutter::Drop(size_t n) {
  n = std::min(n, bytes_.size());
  if (n == 0) return;
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  for (Stamp& s : stamps_) s.at = s.at > n ? s.at - n : 0;
  while (stamps_.size() >= 2 && stamps_[1].at == 0) {
    // A piece that goes on with the PES packet in front keeps that packet's
    // time stamp, which the bytes left may still need.
    if (!stamps_[1].begins) {
      stamps_[1].begins = stamps_[0].begins;
      stamps_[1].stamped = stamps_[0].stamped;
      stamps_[1].pts = stamps_[0].pts;
      stamps_[1].dts = stamps_[0].dts;
    }
    stamps_.pop_front();
  }
  scan_ = scan_ > n ? scan_ - n : 0;
  if (pictureAt_ >= 0) pictureAt_ = pictureAt_ >= static_cast<int64_t>(n) ? pictureAt_ - static_cast<int64_t>(n) : -1;
}

void CMpegVideoCutter::Emit(size_t length, MpegAccessUnit* out) {
  out_.clear();
  // An H.265 or SVAC unit leaves with a four-byte start code in front, as the
  // stream-header parser and the decoder take it.
  if ((hevc_ || svac_) && length >= 3 && bytes_[0] == 0 && bytes_[1] == 0 && bytes_[2] == 1) out_.push_back(0);
  out_.insert(out_.end(), bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(length));
  if (hevc_) ReadHevcUnit();
  if (svac_) ReadSvacUnit();
  *out = MpegAccessUnit{};
  out->kind = MpegUnitKind::kVideo;
  out->data = out_.data();
  out->length = static_cast<uint32_t>(out_.size());
  out->pictureType = type_;
  out->sequenceHeader = sequence_;
  out->offset = stamps_.empty() ? 0 : stamps_.front().offset;
  // The time stamp of the PES packet the picture start code lies in: a
  // large sequence header (one with quantiser matrices) pushes the start
  // code into a later transport packet of the same PES packet.
  Stamp* stamp = nullptr;
  if (pictureAt_ >= 0) {
    for (Stamp& s : stamps_) {
      if (s.at > static_cast<size_t>(pictureAt_)) break;
      if (s.begins) stamp = &s;
    }
  }
  // A group starts the temporal references again.
  if (sequence_ || groupSeen_) anchored_ = false;
  bool timed = false;
  int64_t pts = 0;
  if (stamp && stamp->stamped) {
    pts = stamp->pts;
    out->decodeTimed = true;
    out->dts = stamp->dts;
    stamp->stamped = false;
    timed = true;
    if (type_ == 1) hinted_ = false;
  } else if (hinted_ && type_ == 1) {
    pts = hint_;
    hinted_ = false;
    timed = true;
  }
  if (timed) {
    anchored_ = true;
    anchorPts_ = pts;
    anchorRef_ = temporalRef_;
  } else if (hevc_ || svac_) {
    // No temporal reference to count from: a picture without a time stamp
    // stays without a time.
  } else if (anchored_) {
    pts = anchorPts_ + int64_t{temporalRef_ - anchorRef_} * frameTicks_;
    timed = true;
  } else if (anyTime_) {
    // The group's first shown picture follows the last one shown before it.
    pts = latest_ + int64_t{temporalRef_ + 1} * frameTicks_;
    timed = true;
  }
  if (timed) {
    if (!anyTime_ || pts > latest_) latest_ = pts;
    anyTime_ = true;
  }
  out->timed = timed;
  out->pts = pts;
}

void CMpegVideoCutter::ReadHevcUnit() {
  ES_FRAME_INFO info{};
  const int32_t r = ESParse_GetFrameInfo(ES_CODEC_HEVC, out_.data(), static_cast<uint32_t>(out_.size()), &info);
  if (sequence_ && info.width && info.height) {
    width_ = info.width;
    height_ = info.height;
  }
  if (r != ES_OK) {
    type_ = 2;
  } else if (randomAccess_ && sequence_) {
    type_ = 1;
  } else {
    type_ = info.frameType == ES_FRAME_B ? 3 : 2;
  }
}

void CMpegVideoCutter::ReadSvacUnit() {
  ES_FRAME_INFO info{};
  const int32_t r = ESParse_GetFrameInfo(ES_CODEC_SVAC, out_.data(), static_cast<uint32_t>(out_.size()), &info);
  sequence_ = info.width != 0 && info.height != 0;
  if (sequence_) {
    width_ = info.width;
    height_ = info.height;
    if (info.frameRate >= 1.0f) frameTicks_ = static_cast<uint32_t>(90000.0f / info.frameRate + 0.5f);
  }
  type_ = r == ES_OK && info.frameType == ES_FRAME_I ? 1 : 2;
}

bool CMpegVideoCutter::NextSvac(MpegAccessUnit* out, bool flush) {
  // Bytes before the first time-stamped PES packet belong to no unit.
  if (!started_) {
    size_t first = bytes_.size();
    for (const Stamp& s : stamps_) {
      if (s.begins && s.stamped) {
        first = s.at;
        break;
      }
    }
    Drop(first);
    if (bytes_.empty()) return false;
    started_ = true;
    StartUnit();
  }
  // The unit ends where the next time-stamped PES packet begins.
  size_t end = 0;
  for (const Stamp& s : stamps_) {
    if (s.at > 0 && s.begins && s.stamped) {
      end = s.at;
      break;
    }
  }
  if (end == 0 && flush) end = bytes_.size();
  if (end > 0) {
    pictureAt_ = 0;
    Emit(end, out);
    Drop(end);
    StartUnit();
    if (bytes_.empty()) started_ = false;
    return true;
  }
  if (bytes_.size() > kMaxPictureBytes) {
    // A unit past the limit is dropped with its time stamps; the next one
    // begins at the next time-stamped PES packet.
    bytes_.clear();
    stamps_.clear();
    scan_ = 0;
    started_ = false;
    StartUnit();
  }
  return false;
}

bool CMpegVideoCutter::NextHevc(MpegAccessUnit* out, bool flush) {
  for (;;) {
    const size_t size = bytes_.size();
    const size_t s = FindStartCode(bytes_, scan_);
    // The NAL header and the first byte of a slice segment header.
    if (s >= size || s + 6 > size) {
      scan_ = size >= 3 ? std::max(scan_, size - 3) : scan_;
      break;
    }
    const int type = bytes_[s + 3] >> 1 & 0x3F;
    const bool slice = type < 32;
    // What begins an access unit: the parameter sets, a delimiter, a prefix
    // SEI, reserved types of that range, or a picture's first slice segment.
    const bool begins = (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) ||
                        (type >= 48 && type <= 55) || (slice && (bytes_[s + 5] & 0x80));
    // A four-byte start code's leading zero goes with the unit it begins.
    const size_t cut = s > 0 && bytes_[s - 1] == 0 ? s - 1 : s;
    size_t at = s;
    bool emitted = false;
    if (!started_ || overflow_) {
      if (!begins) {
        scan_ = s + 1;
        continue;
      }
      Drop(cut);
      at = s - cut;
      started_ = true;
      overflow_ = false;
      StartUnit();
    } else if (begins && sliceSeen_) {
      Emit(cut, out);
      Drop(cut);
      at = s - cut;
      StartUnit();
      emitted = true;
    }
    if (slice && !sliceSeen_) {
      pictureAt_ = static_cast<int64_t>(at);
      randomAccess_ = type >= 16 && type <= 23;
      sliceSeen_ = true;
    }
    if (type == 33) sequence_ = true;
    scan_ = at + 3;
    if (emitted) return true;
  }
  return EndOfInput(out, flush);
}

bool CMpegVideoCutter::Next(MpegAccessUnit* out, bool flush) {
  if (hevc_) return NextHevc(out, flush);
  if (svac_) return NextSvac(out, flush);
  for (;;) {
    const size_t size = bytes_.size();
    const size_t s = FindStartCode(bytes_, scan_);
    if (s >= size || s + 4 > size) {
      scan_ = size >= 3 ? std::max(scan_, size - 3) : scan_;
      break;
    }
    const uint8_t c = bytes_[s + 3];
    const size_t need = c == 0 ? 6 : c == 0xB5 ? 7 : c == 0xB3 ? 8 : 4;
    if (s + need > size) break;
    const bool begins = c == 0xB3 || c == 0xB8 || c == 0;
    size_t at = s;
    bool emitted = false;
    if (!started_ || overflow_) {
      if (!begins) {
        scan_ = s + 1;
        continue;
      }
      Drop(s);
      at = 0;
      started_ = true;
      overflow_ = false;
      StartUnit();
      groupSeen_ = false;
    } else if (begins && sliceSeen_) {
      // The second field of a pair goes with the first.
      const bool secondField = c == 0 && pictures_ == 1 && fields_ == 1;
      if (secondField) {
        sliceSeen_ = false;
      } else {
        Emit(s, out);
        Drop(s);
        at = 0;
        StartUnit();
        groupSeen_ = false;
        emitted = true;
      }
    }
    const uint8_t* b = bytes_.data() + at;
    if (c == 0xB3) {
      sequence_ = true;
      width_ = static_cast<uint32_t>(b[4]) << 4 | b[5] >> 4;
      height_ = (b[5] & 15u) << 8 | b[6];
      const uint32_t ticks = TicksOfRateCode(b[7] & 15);
      if (ticks) frameTicks_ = ticks;
    } else if (c == 0xB8) {
      groupSeen_ = true;
    } else if (c == 0) {
      if (++pictures_ == 1) {
        pictureAt_ = static_cast<int64_t>(at);
        temporalRef_ = b[4] << 2 | b[5] >> 6;
        type_ = b[5] >> 3 & 7;
      }
    } else if (c == 0xB5) {
      // A picture coding extension of a field picture.
      if ((b[4] >> 4) == 8 && (b[6] & 3) != 3) ++fields_;
    } else if (c >= 0x01 && c <= 0xAF) {
      sliceSeen_ = true;
    }
    scan_ = at + 4;
    if (emitted) return true;
  }
  return EndOfInput(out, flush);
}

bool CMpegVideoCutter::EndOfInput(MpegAccessUnit* out, bool flush) {
  if (flush && started_ && !overflow_ && sliceSeen_ && !bytes_.empty()) {
    Emit(bytes_.size(), out);
    Drop(bytes_.size());
    started_ = false;
    StartUnit();
    return true;
  }
  if (!started_) {
    // Nothing begun: only the bytes where a start code may still begin stay.
    Drop(scan_);
  } else if (bytes_.size() > kMaxPictureBytes) {
    // A picture past the limit is dropped; the next one is waited for.
    Drop(bytes_.size() - 3);
    overflow_ = true;
    StartUnit();
  }
  return false;
}

// ---------------------------------------------------------------- sound

void CMpegSoundCutter::Reset(bool aac) {
  aac_ = aac;
  bytes_.clear();
  stamps_.clear();
  timed_ = false;
  base_ = 0;
  samples_ = 0;
  rate_ = 0;
}

void CMpegSoundCutter::Append(const uint8_t* data, size_t n, bool stamped, int64_t pts, uint64_t offset) {
  if (!data || n == 0) return;
  if (bytes_.size() > kMaxPending) {
    // No frame in all that: start again from this packet.
    bytes_.clear();
    stamps_.clear();
  }
  stamps_.push_back(Stamp{bytes_.size(), pts, stamped, offset});
  bytes_.insert(bytes_.end(), data, data + n);
}

bool CMpegSoundCutter::Next(MpegAccessUnit* out) {
  size_t at = 0;
  for (;;) {
    if (bytes_.size() < at + 9) break;
    const uint8_t* h = bytes_.data() + at;
    uint32_t length = 0, samples = 0, rate = 0, channels = 0;
    bool ok = false;
    if (aac_) {
      ok = ParseAdts(h, &length, &samples, &rate, &channels);
    } else {
      Mp3Header m{};
      ok = ParseMp3Header(h, &m);
      if (ok) {
        length = m.frameLength;
        samples = m.samplesPerFrame;
        rate = m.sampleRate;
        channels = m.channels;
      }
    }
    if (!ok || length < 4) {
      ++at;
      continue;
    }
    if (bytes_.size() < at + length) break;
    // The bytes in front of the frame are dropped with their stamps.
    if (at) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
      for (Stamp& s : stamps_) s.at = s.at > at ? s.at - at : 0;
      while (stamps_.size() >= 2 && stamps_[1].at == 0) stamps_.pop_front();
    }
    *out = MpegAccessUnit{};
    out->kind = aac_ ? MpegUnitKind::kAac : MpegUnitKind::kMpegAudio;
    out->offset = stamps_.empty() ? 0 : stamps_.front().offset;
    if (!stamps_.empty() && stamps_.front().stamped) {
      base_ = stamps_.front().pts;
      samples_ = 0;
      timed_ = true;
      stamps_.front().stamped = false;
    }
    if (rate != rate_) {
      // Another rate: the count goes on from the time reached.
      if (timed_ && rate_) base_ += static_cast<int64_t>(samples_ * 90000 / rate_);
      samples_ = 0;
      rate_ = rate;
    }
    out->timed = timed_;
    out->pts = base_ + static_cast<int64_t>(samples_ * 90000 / rate);
    samples_ += samples;
    out->samples = samples;
    out->sampleRate = rate;
    out->channels = channels;
    out_.assign(bytes_.begin(), bytes_.begin() + length);
    out->data = out_.data();
    out->length = length;
    bytes_.erase(bytes_.begin(), bytes_.begin() + length);
    for (Stamp& s : stamps_) s.at = s.at > length ? s.at - length : 0;
    while (stamps_.size() >= 2 && stamps_[1].at == 0) stamps_.pop_front();
    return true;
  }
  if (at) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    for (Stamp& s : stamps_) s.at = s.at > at ? s.at - at : 0;
    while (stamps_.size() >= 2 && stamps_[1].at == 0) stamps_.pop_front();
  }
  return false;
}

// ---------------------------------------------------------------- reader

bool CMpegAccessUnitReader::Open(CMediaFile* file) {
  file_ = file;
  format_ = Format::kNone;
  window_.assign(kWindowSize, 0);
  if (!file_ || !file_->Seek(0)) return false;
  const size_t n = file_->Read(window_.data(), window_.size());
  if (FindTsPacketLayout(window_.data(), n, &packet_, &prefix_)) format_ = Format::kTransport;
  if (format_ == Format::kNone && n >= 4 && window_[0] == 0 && window_[1] == 0 && window_[2] == 1 &&
      window_[3] == 0xBA) {
    format_ = Format::kProgram;
  }
  if (format_ == Format::kNone) return false;
  pmtPid_ = videoPid_ = soundPid_ = -1;
  videoId_ = soundId_ = -1;
  video_.SetHevc(false);
  video_.SetSvac(false);
  soundAac_ = false;
  unwrapped_ = false;
  SeekTo(0);
  return true;
}

void CMpegAccessUnitReader::SeekTo(uint64_t offset, bool hinted, int64_t hintPts) {
  if (file_) file_->Seek(offset);
  base_ = offset;
  pos_ = fill_ = 0;
  eof_ = flushed_ = false;
  inPes_[0] = inPes_[1] = false;
  video_.Reset();
  sound_.Reset(soundAac_);
  if (hinted) {
    video_.HintTime(hintPts);
    unwrapped_ = true;
    lastPts_ = hintPts;
  }
}

bool CMpegAccessUnitReader::Fill() {
  if (eof_ || !file_) return false;
  if (pos_ == 0 && fill_ == window_.size()) {
    // No unit is that long: a byte is given up.
    pos_ = 1;
  }
  if (pos_) {
    std::memmove(window_.data(), window_.data() + pos_, fill_ - pos_);
    base_ += pos_;
    fill_ -= pos_;
    pos_ = 0;
  }
  const size_t n = file_->Read(window_.data() + fill_, window_.size() - fill_);
  if (n == 0) eof_ = true;
  fill_ += n;
  return n > 0;
}

int64_t CMpegAccessUnitReader::Unwrap(uint64_t pts33) {
  const int64_t v = static_cast<int64_t>(pts33 & (kPtsWrap - 1));
  if (!unwrapped_) {
    unwrapped_ = true;
    lastPts_ = v;
    return v;
  }
  // The value of the 33 bits nearest the last time seen.
  int64_t d = (v - lastPts_) % kPtsWrap;
  if (d < 0) d += kPtsWrap;
  if (d >= kPtsWrap / 2) d -= kPtsWrap;
  lastPts_ += d;
  return lastPts_;
}

void CMpegAccessUnitReader::Payload(bool video, const uint8_t* p, size_t n, bool start, uint64_t offset) {
  const int k = video ? 0 : 1;
  bool stamped = false;
  int64_t pts = 0, dts = 0;
  if (start) {
    // An MPEG-2 PES header whole in this packet.
    if (n < 9 || p[0] || p[1] || p[2] != 1 || (p[6] & 0xC0) != 0x80 || 9u + p[8] > n) {
      inPes_[k] = false;
      return;
    }
    if ((p[7] & 0x80) && p[8] >= 5) {
      const uint64_t pts33 = ReadPts(p + 9);
      pts = Unwrap(pts33);
      dts = pts;
      // A decoding time comes before the presentation time, by less than
      // half the clock's range.
      if ((p[7] & 0xC0) == 0xC0 && p[8] >= 10) {
        const int64_t ahead = static_cast<int64_t>((pts33 - ReadPts(p + 14)) & (kPtsWrap - 1));
        if (ahead < kPtsWrap / 2) dts = pts - ahead;
      }
      stamped = true;
    }
    const size_t header = 9u + p[8];
    p += header;
    n -= header;
    inPes_[k] = true;
  }
  // Packets of a PES packet whose header was lost, or read from its middle
  // after a jump, go in as they are: the cutters find their way into them.
  if (video) {
    video_.Append(p, n, stamped, pts, dts, offset, start);
  } else {
    sound_.Append(p, n, stamped, pts, offset);
  }
}

void CMpegAccessUnitReader::TransportPacket(const uint8_t* p, uint64_t offset) {
  const bool start = (p[1] & 0x40) != 0;
  const int pid = (p[1] & 0x1F) << 8 | p[2];
  const int control = p[3] >> 4 & 3;
  if (!(control & 1)) return;  // no payload
  size_t off = 4;
  if (control == 3) {
    off = 5u + p[4];
    if (off >= 188) return;
  }
  const uint8_t* d = p + off;
  size_t n = 188 - off;
  if (pid == 0 || (pid == pmtPid_ && pmtPid_ > 0)) {
    if (!start) return;  // sections are read from their first packet only
    const size_t pointer = d[0];
    if (1 + pointer + 3 > n) return;
    d += 1 + pointer;
    n -= 1 + pointer;
    const size_t length = (d[1] & 0x0Fu) << 8 | d[2];
    if (length < 9 || 3 + length > n) return;
    const size_t end = 3 + length - 4;  // before the CRC
    if (pid == 0) {
      if (d[0] != 0) return;
      for (size_t e = 8; e + 4 <= end; e += 4) {
        const int program = d[e] << 8 | d[e + 1];
        if (program == 0) continue;
        pmtPid_ = (d[e + 2] & 0x1F) << 8 | d[e + 3];
        break;
      }
      return;
    }
    if (d[0] != 2 || videoPid_ >= 0) return;  // the first map stands
    if (12 > end) return;
    size_t e = 12 + ((d[10] & 0x0Fu) << 8 | d[11]);
    int video = -1, sound = -1;
    bool aac = false, hevc = false;
    while (e + 5 <= end) {
      const uint8_t type = d[e];
      const int es = (d[e + 1] & 0x1F) << 8 | d[e + 2];
      const size_t info = (d[e + 3] & 0x0Fu) << 8 | d[e + 4];
      if (video < 0 && (type == 0x01 || type == 0x02 || type == 0x24)) {
        video = es;
        hevc = type == 0x24;
      }
      if (sound < 0 && (type == 0x03 || type == 0x04 || type == 0x0F)) {
        sound = es;
        aac = type == 0x0F;
      }
      e += 5 + info;
    }
    if (video < 0) return;
    videoPid_ = video;
    video_.SetHevc(hevc);
    soundPid_ = sound;
    soundAac_ = aac;
    sound_.Reset(aac);
    return;
  }
  if (pid == videoPid_ && videoPid_ >= 0) {
    Payload(true, d, n, start, offset);
  } else if (pid == soundPid_ && soundPid_ >= 0) {
    Payload(false, d, n, start, offset);
  }
}

namespace {

bool IsSvacMapType(uint8_t type) { return type == 0x80; }

}  // namespace

void CMpegAccessUnitReader::ProgramUnit() {
  const uint8_t* u = window_.data() + pos_;
  const size_t avail = fill_ - pos_;
  const PsUnit unit = ReadPsUnit(u, avail);
  switch (unit.type) {
    case PsUnit::Type::kNeedData:
      if (eof_) pos_ = fill_;  // a unit cut off by the end of the file
      return;
    case PsUnit::Type::kLostSync: {
      size_t i = MediaStartCode_Find(u, avail, 1);
      while (i + 3 < avail && u[i + 3] < 0xB9) i = MediaStartCode_Find(u, avail, i + 3);
      pos_ += i + 3 < avail ? i : (avail > 3 ? avail - 3 : avail);
      if (eof_ && fill_ - pos_ <= 3) pos_ = fill_;
      return;
    }
    case PsUnit::Type::kMap: {
      // SVAC video is told only by its map entry (stream type 0x80); the
      // other codings by the start codes of their payload. The map in front
      // of the first video packet stands.
      pos_ += unit.length;
      PrivateDescriptorValues desc;
      PsMap map;
      if (videoId_ < 0 && ParsePsMap(u, unit.length, PsMapEntries::kLenient, IsSvacMapType, &desc, &map)) {
        video_.SetSvac(map.videoType == 0x80);
      }
      return;
    }
    case PsUnit::Type::kPes: {
      const uint8_t id = u[3];
      const uint64_t offset = base_ + pos_;
      pos_ += unit.length;
      const bool video = id >= 0xE0 && id <= 0xEF;
      const bool sound = id >= 0xC0 && id <= 0xDF;
      if (video && videoId_ < 0) videoId_ = id;
      if (sound && soundId_ < 0) {
        soundId_ = id;
        // An ADTS header at the start of the payload marks AAC.
        const uint8_t* q = u + unit.header;
        soundAac_ = unit.length >= unit.header + 2 && q[0] == 0xFF && (q[1] & 0xF6) == 0xF0;
        sound_.Reset(soundAac_);
      }
      if (id != videoId_ && id != soundId_) return;
      bool stamped = false;
      int64_t pts = 0;
      if (unit.stamped) {
        const uint8_t* at = nullptr;
        if (!unit.mpeg1) {
          at = u + 9;
        } else {
          size_t i = 6;
          while (i < unit.header && u[i] == 0xFF) ++i;
          if (i < unit.header && (u[i] & 0xC0) == 0x40) i += 2;
          if (i + 5 <= unit.header && (u[i] & 0xE0) == 0x20) at = u + i;
        }
        if (at) {
          pts = Unwrap(ReadPts(at));
          stamped = true;
        }
      }
      const uint8_t* payload = u + unit.header;
      const size_t n = unit.length - unit.header;
      if (id == videoId_) {
        video_.Append(payload, n, stamped, pts, offset);
      } else {
        sound_.Append(payload, n, stamped, pts, offset);
      }
      return;
    }
    default:
      pos_ += std::max<size_t>(unit.length, 1);
      return;
  }
}

void CMpegAccessUnitReader::Step() {
  if (format_ == Format::kTransport) {
    const size_t avail = fill_ - pos_;
    if (avail < packet_) {
      if (eof_) pos_ = fill_;
      return;
    }
    const uint8_t* p = window_.data() + pos_ + prefix_;
    if (p[0] != 0x47) {
      // Lost sync: on to the next sync byte that a packet later repeats.
      size_t i = pos_ + 1;
      while (i + prefix_ + packet_ < fill_ &&
             !(window_[i + prefix_] == 0x47 && window_[i + prefix_ + packet_] == 0x47)) {
        ++i;
      }
      pos_ = i;
      if (i + prefix_ + packet_ >= fill_ && eof_) pos_ = fill_;
      return;
    }
    TransportPacket(p, base_ + pos_);
    pos_ += packet_;
    return;
  }
  ProgramUnit();
}

bool CMpegAccessUnitReader::Next(MpegAccessUnit* out) {
  if (!out || format_ == Format::kNone) return false;
  for (;;) {
    if (video_.Next(out)) return true;
    if (sound_.Next(out)) return true;
    const size_t before = pos_;
    const uint64_t baseBefore = base_;
    if (fill_ - pos_ >= (format_ == Format::kTransport ? packet_ : 4)) Step();
    if (pos_ != before || base_ != baseBefore) continue;
    // The unit at pos_ needs more bytes.
    if (Fill()) continue;
    if (fill_ > pos_) {
      Step();
      if (pos_ != before) continue;
      pos_ = fill_;
    }
    if (!flushed_) {
      flushed_ = true;
      if (video_.Next(out, true)) return true;
    }
    return false;
  }
}

}  // namespace media
