// The packet layer of MPEG-2 transport streams shared by the transport-stream
// source and its demultiplexer: one 188-byte packet at a time, the PAT and
// PMT of one program, the own devices' private descriptors, and the payload of
// the video and audio PES packets collected into frames.
#ifndef GORVEL_CONTAINER_TS_PACKET_H
#define GORVEL_CONTAINER_TS_PACKET_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "container/key_frame_list.h"

namespace media {

constexpr size_t kTsPacketSize = 188;
// M2TS: every packet behind a 4-byte time code, 192 bytes in all.
constexpr size_t kM2tsTimeCodeSize = 4;
constexpr size_t kM2tsPacketSize = kTsPacketSize + kM2tsTimeCodeSize;

// The packet layout of a transport stream that begins at data (n bytes):
// 188-byte packets (*prefix 0) or 192-byte M2TS packets (*prefix 4, the
// time code in front of each). True when four packets in a row, or every
// packet of fewer bytes, begin with the sync byte.
bool FindTsPacketLayout(const uint8_t* data, size_t n, size_t* packet, size_t* prefix);
// Drops the time codes of the whole 192-byte M2TS packets at data (n
// bytes), in place: the 188-byte packets follow each other from data on.
// Returns their bytes.
size_t DropM2tsTimeCodes(uint8_t* data, size_t n);
// The most payload one frame collects; what would pass it is dropped.
constexpr uint32_t kMaxFramePayload = 2048000;

// A growing buffer for the payload of one frame: 64 KiB at first, doubled
// when needed, never past kMaxFramePayload.
class CFrameCollector {
 public:
  // False when the bytes would pass the limit or memory is short; the
  // collection then stays as it was.
  bool Append(const uint8_t* data, size_t n);
  void Empty() { length_ = 0; }
  void Free();
  const uint8_t* data() const { return data_.get(); }
  uint32_t length() const { return length_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
};

// Values of the private descriptors 0x40 to 0x44.
struct PrivateDescriptorValues {
  KeyFrameTime absTime{};          // 0x40 (day of the week 0)
  bool timeSeen = false;
  uint8_t company[16] = {};        // 0x41
  uint16_t width = 0, height = 0;  // 0x42
  uint8_t interlaced = 0;         // the video flag (byte 10 bit 7)
  uint8_t bFrames = 0;
  uint8_t eFrame = 0;
  uint32_t frameInterval = 0;      // 90 kHz ticks
  uint8_t channels = 0;            // 0x43
  uint32_t sampleRate = 0, bitRate = 0;
  bool sizeSeen = false;           // 0x44
  uint16_t sizeWord = 0, sizeValue = 0;
  uint16_t displayWidth = 0, displayHeight = 0;
};

// Walks a descriptor loop of len bytes into *values. False when a descriptor
// runs past the loop. *privateSeen is set by tag 0x40 or 0x41.
bool WalkPrivateDescriptors(const uint8_t* p, size_t len, PrivateDescriptorValues* values,
                            bool* privateSeen = nullptr);

// Stream-type classes of a PMT entry.
bool IsTsVideoStreamType(uint8_t type);
bool IsTsAudioStreamType(uint8_t type);
// The codec (es_parse.h) of a transport stream's video stream type; 0 when
// the type is none this library parses.
uint32_t TsVideoCodec(uint8_t type);

enum class TsStep { kNeedData, kLostSync, kFrame, kConsumed };

// Frame kinds of the sources and demultiplexers.
enum : int { kKindB = 0, kKindP = 1, kKindE = 2, kKindI = 3, kKindAudio = 4, kKindPrivate = 5 };

// The state of one walk over a transport stream.
class CTsFrameCutter {
 public:
  // Forgets the program, the descriptors and the frame being collected.
  void Clear();
  // Whether the program's first stream of neither a video nor an audio type
  // (private data, stream ids 0xBD and 0xBF) is collected too; off at first,
  // kept by Clear. Private stream 2 (0xBF) carries no time stamp: its
  // payload takes the last one met.
  void FollowPrivateStream(bool on) { followPrivate_ = on; }
  // Whether the sound stream types that only the transcoding splitter
  // decodes (0x93 G.723.1, 0x98 G.726) count as sound too; off at first,
  // kept by Clear.
  void TakeSpeechTypes(bool on) { speechTypes_ = on; }
  // Steps the packet at p (avail bytes from p to the end of the data):
  // kNeedData for fewer than 188 bytes, kLostSync for a broken packet, PAT,
  // PMT or PES header, kFrame when the frame being collected ends before this
  // packet (the packet is not consumed: step it again after EmptyFrame), and
  // kConsumed otherwise.
  TsStep Step(const uint8_t* p, size_t avail);

  bool programKnown() const { return patDone_ && pmtDone_; }
  bool patOrPmtDone() const { return patDone_ || pmtDone_; }
  const CFrameCollector& frame() const { return frame_; }
  uint16_t framePid() const { return framePid_; }
  uint32_t frameStamp() const { return frameStamp_; }  // PTS / 2
  void EmptyFrame() { frame_.Empty(); }
  void FreeFrame() { frame_.Free(); }
  uint16_t videoPid() const { return videoPid_; }
  uint16_t audioPid() const { return audioPid_; }
  uint8_t videoType() const { return videoType_; }
  uint8_t audioType() const { return audioType_; }
  uint16_t privatePid() const { return privatePid_; }
  // The stream id of the private stream's last PES header when it is 0xBD
  // or 0xBF, else 0.
  uint8_t privateId() const { return privateId_; }
  uint32_t streamFlags() const { return streamFlags_; }
  const PrivateDescriptorValues& descriptors() const { return desc_; }

 private:
  bool ParsePat(const uint8_t* s, size_t len);
  bool ParsePmt(const uint8_t* s, size_t len);

  bool patDone_ = false, pmtDone_ = false;
  uint16_t pmtPid_ = 0, program_ = 0;
  uint32_t streamFlags_ = 0;  // 1 video, 2 audio listed
  uint8_t videoType_ = 0, audioType_ = 0;
  uint16_t videoPid_ = 0, audioPid_ = 0;
  bool followPrivate_ = false;
  bool speechTypes_ = false;
  uint16_t privatePid_ = 0;  // 0: none
  uint8_t privateId_ = 0;
  PrivateDescriptorValues desc_;
  CFrameCollector frame_;
  uint16_t framePid_ = 0;
  uint32_t frameStamp_ = 0;
};

// The PTS of a PES header (bytes 9 to 13) divided by 2.
uint32_t PesStampHalf(const uint8_t* pes);

}  // namespace media

#endif  // GORVEL_CONTAINER_TS_PACKET_H
