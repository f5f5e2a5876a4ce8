// The unit layer of MPEG-2 program streams shared by the program-stream
// source and its demultiplexer: what unit begins at a buffer position and how
// long it is, the program stream map, and where a collected picture begins.
// What a unit means for the frame being cut is each caller's own.
#ifndef GORVEL_CONTAINER_PS_UNIT_H
#define GORVEL_CONTAINER_PS_UNIT_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "container/ts_packet.h"
#include "es_parse.h"

namespace media {

inline bool IsPsStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

struct PsUnit {
  enum class Type { kNeedData, kLostSync, kPack, kMap, kPes, kOther };
  Type type = Type::kNeedData;
  // Writers number their streams: every video id (0xE0 to 0xEF) reads as
  // 0xE0 and every MPEG audio id (0xC0 to 0xDF) as 0xC0.
  uint8_t id = 0;
  size_t length = 0;  // the whole unit
  // kPes: the packet header (an MPEG-2 PES header is 9 + PES_header_data_length
  // bytes; an MPEG-1 packet header is 6 bytes, stuffing, the STD buffer size
  // and the time stamps), whether it carries a presentation time stamp and
  // that stamp halved (45 kHz), and the data-alignment flag (MPEG-1 packets
  // have none and read as aligned).
  size_t header = 0;
  bool mpeg1 = false;
  bool stamped = false;
  uint32_t stamp = 0;
  bool aligned = false;
  // kPack: an MPEG-1 pack header is 12 bytes long. A 20-byte pack header carries the writer's frame number in its
  // stuffing bytes.
  bool numbered = false;
  uint32_t number = 0;
};

// Reads the unit at u, of which avail bytes are in the buffer. A unit starts
// 00 00 01 and a code of at least 0xB9; anything else is lost sync, and so is
// a pack header of neither form, a map longer than 1024 bytes or a packet
// header (of streams 0xBD, 0xBF, 0xC0, 0xE0) that does not fit its packet or,
// in the MPEG-1 form, does not parse. Both the MPEG-2 and the MPEG-1 (system
// stream) forms of pack and packet headers are read.
// kNeedData until the whole unit is there. Other codes are kOther.
PsUnit ReadPsUnit(const uint8_t* u, size_t avail);

// What a program stream map names: the last video and audio stream types
// (0 when none) and whether a descriptor 0x40 or 0x41 was seen.
struct PsMap {
  uint8_t videoType = 0, audioType = 0;
  bool privateSeen = false;
};

// How a map entry that runs past the map or whose descriptors do not walk is
// taken: kStrict fails the map, kLenient ends the entry loop there (past the
// map) or passes the entry's descriptors over.
enum class PsMapEntries { kStrict, kLenient };

// Parses the map unit u of total bytes (as ReadPsUnit measured it); the
// descriptors' values go into *desc. isVideo picks the video stream types,
// isAudio the sound stream types (null: MPEG audio, AAC, G.711, G.722.1 and
// G.729). False for a map whose lengths do not fit or whose program
// descriptors do not walk; *out is then left as it was.
bool ParsePsMap(const uint8_t* u, size_t total, PsMapEntries entries, bool (*isVideo)(uint8_t),
                PrivateDescriptorValues* desc, PsMap* out, bool (*isAudio)(uint8_t) = nullptr);

// The video stream type that the start codes of a stream's payload show, for
// streams without a map: 0x02 for MPEG-1 or MPEG-2 video (a sequence, group
// or picture start), 0x10 for MPEG-4 Part 2 (a sequence or picture start),
// 0x1B for H.264 (a payload that begins with an access unit delimiter,
// parameter set, SEI or, behind a 4-byte start code, a slice; a delimiter or
// parameter set behind a 4-byte start code anywhere); 0 when the payload
// shows none of them, as one of a stream cut amid a picture may: the next
// payload is asked then.
uint8_t GuessPsVideoType(const uint8_t* p, size_t n);

// The stream-header parser's codec for a map's video stream type: the
// transport-stream mapping, and MPEG-1 video (0x01), whose picture and
// sequence headers the MPEG-2 parser reads.
uint32_t PsVideoCodec(uint8_t type);

// A collected PES payload may begin with the end of the picture before: moves
// *p and *n on to the first start code (with a zero before it, to the 4-byte
// one); nothing moves when there is none.
void SkipToPictureStart(const uint8_t** p, uint32_t* n);

// Cuts a video elementary stream, read from PES payloads, into pictures.
// H.264: a picture begins with an access unit delimiter, SEI, parameter set
// or prefix unit, or with the first slice (first_mb_in_slice 0) of a new
// picture, once the picture before has a slice. MPEG-1/2 video: a picture
// begins with its sequence header, GOP header or picture start code, once the
// picture before has a slice. In H.264 a zero byte before the start code
// (the 4-byte form) belongs to the picture it begins; in MPEG video it ends
// the slice before. Each H.264 and MPEG picture is parsed by the stream-header
// parser, and the frame rate that its sequence-level header gives becomes the
// frame interval. Other codecs are cut where a time-stamped PES packet
// begins. A picture takes the time stamp of the PES packet its start code
// begins in; a picture that begins in no time-stamped packet takes the time
// of the picture before, plus the frame interval once one is known (from
// this picture's own header on); with TimeByTemporalReference, an MPEG
// picture takes the time its temporal reference gives instead, counted from
// the last time-stamped picture of its group, or from the latest time given
// before for a group's first picture (pictures come out of display order);
// an H.264 picture likewise by its picture order count (pic_order_cnt_type
// 0, two per frame), an IDR picture beginning a group.
// Bytes before the first picture start are dropped.
class PsPictureCutter {
 public:
  void Reset(uint32_t codec);
  // Whether untimed MPEG and H.264 pictures take the time of their temporal
  // reference or picture order count (their display time) rather than
  // counting on in decode order; kept by Reset.
  void TimeByTemporalReference(bool on) { byReference_ = on; }
  // False when the picture being collected would pass limit bytes: it is
  // dropped, and the cutter waits for the next picture start.
  // tag names the packet (a file offset) for Next to report.
  bool Append(const uint8_t* data, size_t n, bool stamped, uint32_t stamp, size_t limit, uint64_t tag = 0);
  // Finds the next whole picture: true with its length and time stamp and
  // the tag of the packet it begins in; its bytes are data()[0..*length)
  // until Release.
  bool Next(size_t* length, uint32_t* stamp, uint64_t* tag = nullptr);
  // At the end of the input: the picture begun last, as Next gives it.
  bool Flush(size_t* length, uint32_t* stamp, uint64_t* tag);
  void Release(size_t length);
  const uint8_t* data() const { return bytes_.data(); }
  // Whether the stream-header parser read the H.264 or MPEG picture that Next
  // or Flush gave last, and what it found (fields it did not write are 0).
  bool parsed() const { return parsed_; }
  const ES_FRAME_INFO& info() const { return info_; }

 private:
  // Whether a start code at s begins a picture and whether it is a slice;
  // false with *wait when the bytes to decide are not there yet.
  bool Begins(size_t s, bool* wait, bool* slice);

  uint32_t codec_ = 0;
  std::vector<uint8_t> bytes_;
  size_t scan_ = 0;  // where the search for the next start code goes on
  bool started_ = false, sliceSeen_ = false;
  int64_t codeAt_ = 0;  // the start code of the picture at bytes_[0]
  // Parses the picture bytes_[0..length), then takes the time and tag of the
  // packet holding bytes_[codeAt_].
  void TakePicture(size_t length, uint32_t* stamp, uint64_t* tag);

  struct Stamp {  // one per packet
    int64_t at;  // where the packet's payload began in bytes_
    uint32_t stamp;
    bool stamped;  // and its time not yet given to a picture
    uint64_t tag;
  };
  std::deque<Stamp> stamps_;
  uint32_t lastStamp_ = 0;
  uint32_t interval_ = 0;  // 45 kHz ticks; 0 unknown
  // MPEG video: the time and temporal reference of the last time-stamped
  // picture of the current group.
  bool byReference_ = false;
  bool anchored_ = false;
  uint32_t anchorStamp_ = 0;
  int anchorRef_ = 0;
  // The latest time given to a picture so far.
  bool shownAny_ = false;
  uint32_t latestShown_ = 0;
  // MPEG video: the temporal reference of the picture bytes_[0..length) (-1
  // when its picture start code is not found) and whether a group header
  // comes before it.
  void ReadMpegPicture(size_t length, int* reference, bool* group) const;
  // H.264: what the picture order count of the pictures depends on.
  ES_H264_ORDER order_{};
  bool parsed_ = false;
  ES_FRAME_INFO info_{};
};

}  // namespace media

#endif  // GORVEL_CONTAINER_PS_UNIT_H
