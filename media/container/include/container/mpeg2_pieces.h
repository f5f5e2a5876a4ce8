// One unit at a time through an MPEG-2 program stream (pack, system header,
// map, PES packet) or transport stream (one 188-byte packet), handing out the
// elementary payload of the first program's video and audio streams and of
// the private streams (0xBD, 0xBF; in a transport stream the program's first
// stream of another type) piece by piece, with each piece's stream
// type and time stamp. A transport stream's piece is the payload of one PES
// packet. The H.264 and MPEG video of a program stream without the own
// devices' descriptors is handed out picture by picture (such writers start
// a picture anywhere in a packet), each picture with the time stamp of the
// packet its start code begins in, as the media layer's program-stream
// demultiplexer cuts it; their MPEG audio and ADTS sound frame by frame, each
// frame with the time of the packet it begins in or the time reached by
// counting samples. It reads through the same unit and packet layer as
// the media layer's own program-stream and transport-stream demultiplexers
// (ps_unit, ts_packet). Damaged units are passed over: the reader finds the
// next unit start (program stream) or two sync bytes 188 apart (transport
// stream) and goes on there.
#ifndef MEDIA_CONTAINER_MPEG2_PIECES_H
#define MEDIA_CONTAINER_MPEG2_PIECES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_api.h"

namespace media {

class CTsFrameCutter;
class PsPictureCutter;
class CMpegSoundCutter;

// One payload piece. data stays valid until the next Parse or Reset.
struct Mpeg2Piece {
  // The map's or PMT's stream type; without a map, video by its start codes
  // (0x02, 0x10, 0x1B), sound by its sync word (0x0F for ADTS, else 0x03);
  // 0xBD or 0xBF for a private stream of no listed type. A piece of private
// stream 2 (0xBF, no time stamp of its own) takes the last time stamp the
// reader met on any stream.
  uint8_t streamType;
  bool stamped;        // the PES packet the piece begins in carries a PTS
  uint32_t pts45;      // that PTS halved (45 kHz)
  uint8_t lastHeaderByte;  // the last byte of the PES header data (0 when it has none)
  uint8_t scrambling;      // PES scrambling control
  const uint8_t* data;
  uint32_t length;
};

// What the own devices' descriptors (tags 0x40 to 0x44) said of the program.
struct Mpeg2PrivateFacts {
  bool privateSeen;  // a descriptor 0x40 or 0x41 came
  uint16_t width, height;
  uint8_t interlaced;  // the video flag of descriptor 0x42
  uint8_t bFrames;
  uint32_t frameInterval;  // 90 kHz ticks per picture; 0 unknown
  uint8_t channels;        // 0 unknown
  uint32_t sampleRate, bitRate;
  uint16_t year, month, day, hour, minute, second, millisecond;
  // Descriptor 0x44: its word, its 14-bit value and the display width and
  // height, in that order (all 0 until one came after the last 0x42).
  bool sizeSeen;
  uint16_t sizeValues[4];
};

// Adds ms milliseconds to a capture time {year, month, day of the week, day,
// hour, minute, second, millisecond}, carrying into seconds, minutes, hours,
// days, months (Gregorian month lengths) and years.
MEDIA_API void AdvanceCaptureTime(uint16_t time[8], uint32_t ms);

class CMpeg2PieceReader {
 public:
  enum class Step {
    kNeedData,  // the unit is not whole: nothing consumed
    kPiece,     // *piece is set (*consumed may be 0: a picture cut earlier)
    kNoPiece,   // a unit without payload for us was consumed (or damage passed over)
  };

  MEDIA_API explicit CMpeg2PieceReader(bool transport);
  MEDIA_API ~CMpeg2PieceReader();
  CMpeg2PieceReader(const CMpeg2PieceReader&) = delete;
  CMpeg2PieceReader& operator=(const CMpeg2PieceReader&) = delete;

  // Parses the unit at data (len bytes); *consumed is how many bytes it took
  // (0 with kNeedData, or with a piece cut from bytes taken earlier). *resynced is set when damage was passed over.
  // With kNeedData after damage and no unit start in sight, all but the last
  // bytes that may begin one (3 in a program stream, a packet in a transport
  // stream) are consumed. A transport stream may be M2TS (192-byte packets,
  // each behind a 4-byte time code): its first 772 bytes tell, and no piece
  // leaves before they have come.
  MEDIA_API Step Parse(const uint8_t* data, size_t len, size_t* consumed, Mpeg2Piece* piece, bool* resynced);
  // A transport stream hands out a PES payload when the next one begins, a
  // program stream a picture when the next one begins: at the end of the
  // input, the one collected last (false when none).
  MEDIA_API bool Flush(Mpeg2Piece* piece);
  const Mpeg2PrivateFacts& facts() const { return facts_; }
  // The frame number of the last pack header that carried one (program
  // stream), or 0xFFFFFFFF.
  uint32_t packNumber() const { return packNumber_; }

 private:
  Step ParsePs(const uint8_t* data, size_t len, size_t* consumed, Mpeg2Piece* piece, bool* resynced);
  Step ParseTs(const uint8_t* data, size_t len, size_t* consumed, Mpeg2Piece* piece, bool* resynced);
  bool TakeTsFrame(Mpeg2Piece* piece);
  bool TakePicture(Mpeg2Piece* piece, bool flush);
  bool TakeSound(Mpeg2Piece* piece);

  bool transport_;
  // A transport stream's packet layout, told by its first packets: the
  // bytes of time code in front of each packet (4 in M2TS, else 0).
  bool layoutKnown_ = false;
  size_t timeCode_ = 0;
  std::unique_ptr<CTsFrameCutter> cutter_;
  std::unique_ptr<PsPictureCutter> pictures_;
  uint8_t pictureType_ = 0;   // the stream type pictures_ cuts; 0 none yet
  std::unique_ptr<CMpegSoundCutter> sounds_;
  uint8_t soundType_ = 0;     // the stream type sounds_ cuts; 0 none yet
  std::vector<uint8_t> held_;  // the transport stream's payload handed out
  bool mapSeen_ = false;
  uint8_t mapVideo_ = 0, mapAudio_ = 0;
  uint8_t guessedVideo_ = 0, guessedAudio_ = 0;
  uint32_t packNumber_ = 0xFFFFFFFFu;
  // The last time stamp of any stream: private stream 2 has none of its own.
  bool lastStamped_ = false;
  uint32_t lastStamp_ = 0;
  Mpeg2PrivateFacts facts_{};
};

}  // namespace media

#endif  // MEDIA_CONTAINER_MPEG2_PIECES_H
