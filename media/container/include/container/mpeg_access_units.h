// Access units of MPEG-2 program and transport streams: the PES packets of
// one video stream (MPEG-1 or MPEG-2 video, H.265 video in a transport
// stream, or SVAC video in a program stream whose map names it) and one sound stream (MPEG audio or AAC in ADTS frames) are put
// back together and cut into what a decoder takes per call: one coded
// picture (a field pair stays together, sequence and group headers go with
// the picture they precede), or one sound frame.
// Each unit carries the presentation time its PES header gave, unwrapped past
// the 33-bit roll-over, or one worked out from the picture's temporal
// reference or the sound frames before it.
//
// Every buffer is bounded: a picture larger than kMaxPictureBytes is dropped,
// and bytes that hold no start code or frame header are skipped.
#ifndef MEDIA_CONTAINER_MPEG_ACCESS_UNITS_H
#define MEDIA_CONTAINER_MPEG_ACCESS_UNITS_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "container/media_file.h"
#include "media_api.h"

namespace media {

enum class MpegUnitKind { kVideo, kMpegAudio, kAac };

struct MpegAccessUnit {
  MpegUnitKind kind = MpegUnitKind::kVideo;
  const uint8_t* data = nullptr;  // valid until the next call on the reader
  uint32_t length = 0;
  bool timed = false;  // false only before any time is known for the stream
  int64_t pts = 0;     // 90 kHz ticks, unwrapped
  // Video: the decoding time of the PES header that gave pts (pts itself
  // where the header gave none); decodeTimed false where pts came from no
  // header.
  bool decodeTimed = false;
  int64_t dts = 0;
  // Video: picture_coding_type of the (first) picture, 1 I, 2 P, 3 B; and
  // whether a sequence header comes with it.
  int pictureType = 0;
  bool sequenceHeader = false;
  // Sound: samples per channel and the sampling rate of the frame.
  uint32_t samples = 0, sampleRate = 0, channels = 0;
  // The file offset of the container unit (packet or PES packet) where the
  // unit's first byte lies: reading again from there gives this unit again.
  uint64_t offset = 0;
};

// Cuts an MPEG-1/2 or H.265 video elementary stream, fed in PES payloads,
// into pictures. An H.265 unit is one access unit (its parameter sets and
// SEI with it), beginning with a four-byte start code; its pictureType is 1
// for a random-access picture that brings its parameter sets (where decoding
// can start), 3 for B slices and 2 otherwise. An SVAC unit is what one
// time-stamped PES packet and the packets without a time after it carry,
// beginning with a four-byte start code; its pictureType is 1 for an IDR
// picture, 2 otherwise.
class CMpegVideoCutter {
 public:
  static constexpr size_t kMaxPictureBytes = 16u << 20;

  // Which coding the stream has; kept by Reset.
  void SetHevc(bool hevc) { hevc_ = hevc; }
  bool hevc() const { return hevc_; }
  void SetSvac(bool svac) { svac_ = svac; }
  bool svac() const { return svac_; }
  void Reset();
  // Appends a PES payload, or a further piece of one (begins false: a
  // transport packet carrying the rest of a PES packet); stamped with its PTS
  // (90 kHz, unwrapped) when the PES header had one. offset names the
  // container unit it came in.
  // dts: the header's decoding time, pts when it gave none.
  void Append(const uint8_t* data, size_t n, bool stamped, int64_t pts, uint64_t offset, bool begins = true);
  void Append(const uint8_t* data, size_t n, bool stamped, int64_t pts, int64_t dts, uint64_t offset, bool begins);
  // The next whole picture; false when more input is needed. At the end of
  // the input, flush gives the picture begun last.
  bool Next(MpegAccessUnit* out, bool flush = false);
  // The time the first I picture to come takes when its PES header gave
  // none (after a jump into the stream).
  void HintTime(int64_t pts) {
    hint_ = pts;
    hinted_ = true;
  }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // 90 kHz ticks per picture from the sequence header; 0 before one.
  uint32_t frameTicks() const { return frameTicks_; }

 private:
  struct Stamp {
    size_t at;  // where the payload begins in bytes_
    int64_t pts;
    bool stamped;
    uint64_t offset;
    bool begins;  // a PES packet begins here (else its payload goes on)
    int64_t dts;
  };
  // Drops bytes_[0..n) and the stamps that only cover them.
  void Drop(size_t n);
  void StartUnit();
  void Emit(size_t length, MpegAccessUnit* out);
  bool NextHevc(MpegAccessUnit* out, bool flush);
  bool NextSvac(MpegAccessUnit* out, bool flush);
  // What a call that found no whole unit ends with: at the end of the input
  // (flush) the unit begun goes out; otherwise the bytes that cannot begin a
  // unit are dropped, and a unit past the size limit is given up.
  bool EndOfInput(MpegAccessUnit* out, bool flush);
  // The picture type and, with a sequence parameter set, the size of the
  // H.265 access unit being emitted (out_).
  void ReadHevcUnit();
  // The picture type, and with a sequence header the size and rate, of the
  // SVAC access unit being emitted (out_).
  void ReadSvacUnit();

  std::vector<uint8_t> bytes_;
  std::deque<Stamp> stamps_;
  std::vector<uint8_t> out_;
  size_t scan_ = 0;
  bool started_ = false, sliceSeen_ = false, overflow_ = false;
  // The unit being collected.
  int pictures_ = 0, fields_ = 0, type_ = 0, temporalRef_ = 0;
  int64_t pictureAt_ = -1;  // the first picture start code
  bool sequence_ = false, groupSeen_ = false;
  // Times: the last stamped picture of the group and the latest time given.
  bool anchored_ = false;
  int64_t anchorPts_ = 0;
  int anchorRef_ = 0;
  bool anyTime_ = false;
  int64_t latest_ = 0;
  bool hinted_ = false;
  int64_t hint_ = 0;
  uint32_t width_ = 0, height_ = 0, frameTicks_ = 0;
  bool hevc_ = false, svac_ = false;
  bool randomAccess_ = false;  // H.265: the unit's picture is an IRAP picture
};

// Cuts MPEG audio or ADTS frames out of PES payloads.
class CMpegSoundCutter {
 public:
  static constexpr size_t kMaxPending = 1u << 16;

  void Reset(bool aac);
  void Append(const uint8_t* data, size_t n, bool stamped, int64_t pts, uint64_t offset);
  bool Next(MpegAccessUnit* out);

 private:
  struct Stamp {
    size_t at;
    int64_t pts;
    bool stamped;
    uint64_t offset;
  };
  bool aac_ = false;
  std::vector<uint8_t> bytes_, out_;
  std::deque<Stamp> stamps_;
  bool timed_ = false;
  int64_t base_ = 0;      // pts of the frame that began the count
  uint64_t samples_ = 0;  // samples since base_
  uint32_t rate_ = 0;
};

// Reads the units of a program or transport stream file in file order.
// Marked per member: what the deliverables call.
class CMpegAccessUnitReader {
 public:
  enum class Format { kNone, kProgram, kTransport };

  // Takes the open file (kept the caller's) and recognises its format: a
  // transport stream of 188-byte packets (or 192-byte ones with a 4-byte time
  // code in front), or a program stream beginning with a pack header. False
  // for anything else.
  MEDIA_API bool Open(CMediaFile* file);
  Format format() const { return format_; }
  // Reads on from offset (a unit's offset), forgetting what was collected.
  // The first I picture gets hintPts when its own PES header has no time.
  MEDIA_API void SeekTo(uint64_t offset, bool hinted = false, int64_t hintPts = 0);
  // The next unit; false at the end of the file.
  MEDIA_API bool Next(MpegAccessUnit* out);
  const CMpegVideoCutter& video() const { return video_; }
  // Whether the video stream is H.265 or SVAC (else MPEG-1/2 video); known
  // after the first picture.
  bool hevc() const { return video_.hevc(); }
  bool svac() const { return video_.svac(); }
  // Whether the streams found have a sound stream and which kind.
  bool hasSound() const { return soundPid_ >= 0 || soundId_ >= 0; }

 private:
  bool Fill();
  // Reads the container unit at the read position, or moves past bytes that
  // hold none; leaves the position when the unit needs more bytes (unless
  // the file has ended).
  void Step();
  void TransportPacket(const uint8_t* p, uint64_t offset);
  void ProgramUnit();
  void Payload(bool video, const uint8_t* pes, size_t n, bool start, uint64_t offset);
  int64_t Unwrap(uint64_t pts33);

  CMediaFile* file_ = nullptr;
  Format format_ = Format::kNone;
  size_t packet_ = 188, prefix_ = 0;
  std::vector<uint8_t> window_;
  size_t pos_ = 0, fill_ = 0;
  uint64_t base_ = 0;  // file offset of window_[0]
  bool eof_ = false, flushed_ = false;
  // Transport streams: the program's PIDs and types.
  int pmtPid_ = -1, videoPid_ = -1, soundPid_ = -1;
  bool soundAac_ = false;
  // Program streams: the stream ids taken.
  int videoId_ = -1, soundId_ = -1;
  // Whether the PES packet being read on a transport stream began with a
  // whole header.
  bool inPes_[2] = {false, false};
  bool unwrapped_ = false;
  int64_t lastPts_ = 0;
  CMpegVideoCutter video_;
  CMpegSoundCutter sound_;
};

}  // namespace media

#endif  // MEDIA_CONTAINER_MPEG_ACCESS_UNITS_H
