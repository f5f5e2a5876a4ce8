// The RTP splitter: a stored RTP stream (records of a little-endian u32
// length and the packet, as the source reader keeps pushed packets and as
// the RTP muxer's target files hold them) into stream frames. Underneath,
// the depacketiser parses one record per call, undoes the payload formats
// (H.264 single, aggregated and fragmented NAL units; AAC access units; MPEG
// audio; JPEG of the scaled standard tables, its headers rebuilt; MPEG-4
// Part 2 and the G.7xx codecs as they are) and reads the
// maker's stream descriptors from the private packets (payload type 112).
// Pieces of one RTP time stamp collect into a frame until the marker bit or
// a new time stamp ends it. Times come from each codec's RTP clock rate
// (TsqRtpClockRate), so they agree with the RTP muxer.
//
// Sound before the first I picture: the frames that came after the last
// picture before it (the sound sent with that picture) follow it; earlier
// ones are dropped, as nothing can be shown with them.
//
// Damage: a record whose length is below an RTP header or above 64 KiB, or
// whose bytes are not an RTP version-2 packet, is no record; the splitter
// drops bytes up to the next place where a record can start. A packet that
// does not parse is dropped whole.
#ifndef TANSOQ_SESSION_RTP_SPLITTER_H
#define TANSOQ_SESSION_RTP_SPLITTER_H

#include <cstdint>
#include <deque>
#include <vector>

#include "session/source_reader.h"
#include "tansoq.h"

// One track of the depacketiser.
struct RtpTrackInfo {
  uint32_t codec = 0;          // what the frames carry (0: no track)
  uint32_t encoding = 0;       // four characters, big-endian
  uint32_t payloadType = 0;
  uint32_t clockRate = 90000;  // ticks per second
  // From the private descriptors.
  bool described = false;
  uint16_t width = 0, height = 0;
  uint8_t interlaced = 0, bFrames = 0, value3 = 0;
  float frameRate = 0;         // 0: unknown
  // The display-size descriptor (0x44): its word, value, display width and height.
  bool sizeSeen = false;
  uint16_t sizeValues[4] = {};
  uint32_t channels = 0, sampleRate = 0, bitrate = 0;
};

// One payload piece of a packet. A rebuilt NAL header (fragmented H.264)
// goes in front of the bytes when prefixed is set.
struct RtpPiece {
  const uint8_t* data;
  uint32_t length;
  bool start, end;
  bool prefixed;
  uint8_t prefix;
  uint32_t total;  // AAC: the size of the whole access unit
};

struct RtpParsed {
  int track = -1;              // 0 video, 1 audio, 2 private data, -1 nothing to hand on
  uint32_t timeStamp = 0;      // RTP ticks
  bool marker = false;
  uint32_t extensionType = 0;  // private data
  std::vector<RtpPiece> pieces;
};

class CRtpDepacketiser {
 public:
  static constexpr uint32_t kMaxRecord = 65536;  // packet bytes of one record at most
  static constexpr int kMaxPieces = 64;
  static constexpr uint32_t kJpegHeaderBytes = 618;    // the rebuilt JPEG headers
  static constexpr uint32_t kJpegRebuildBytes = 65536;

  // Tracks: video then audio (codec 0 for none).
  void SetTracks(const RtpTrackInfo& video, const RtpTrackInfo& audio);
  // Takes one record from data. Returns the bytes taken: 0 when a whole
  // record is not there yet (fewer than len bytes wait), else the record's
  // size or the bytes skipped to resynchronise. *damaged is set for a
  // record that was dropped or skipped bytes, *out describes the payload.
  uint32_t Parse(const uint8_t* data, uint32_t len, RtpParsed* out, bool* damaged);

  const RtpTrackInfo& Track(int i) const { return tracks_[i]; }
  bool HasPrivate() const { return privateSeen_; }
  const uint16_t* AbsoluteTime() const { return absoluteTime_; }
  bool SequenceGap() const { return gap_; }

 private:
  bool ParsePacket(const uint8_t* p, uint32_t n, RtpParsed* out);
  bool ParseDescriptors(const uint8_t* p, uint32_t n);
  bool H264(const uint8_t* p, uint32_t n, RtpParsed* out);
  // The first fragment of a JPEG frame behind its rebuilt headers.
  bool Jpeg(const uint8_t* p, uint32_t n, RtpParsed* out);

  RtpTrackInfo tracks_[2];
  uint16_t lastSequence_[2] = {};
  bool sequenceKnown_[2] = {};
  bool gap_ = false;
  uint32_t noHeaderMode_ = 0;
  bool privateSeen_ = false;
  uint16_t absoluteTime_[8] = {};  // year, month, day of week, day, hour, minute, second, ms
  uint8_t company_[16] = {};
  std::vector<uint8_t> jpeg_;  // headers and first fragment of a JPEG frame
};

class CRTPSplitter : public ISplitter {
 public:
  static constexpr uint32_t kMaxPiece = 0x20000;

  CRTPSplitter() = default;
  ~CRTPSplitter() override = default;

  uint32_t InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) override;
  uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) override;

 private:
  void Begin(const TsqStreamDesc& desc);
  // Appends one packet's pieces to the pending frame; false for a piece too
  // long.
  bool Append(const RtpParsed& p);
  // Turns the pending bytes into a frame (or drops them).
  void Finish();

  bool begun_ = false;
  TsqStreamDesc desc_{};
  CRtpDepacketiser depack_;
  std::vector<uint8_t> buffer_;
  uint32_t length_ = 0;
  int pendingTrack_ = -1;
  uint32_t pendingTime_ = 0;
  uint32_t pendingExtension_ = 0;
  bool complete_ = false;
  bool keySeen_ = false;
  bool firstVideoSet_ = false, firstAudioSet_ = false;
  uint32_t firstVideo_ = 0, firstAudio_ = 0;
  uint32_t lastVideoType_ = TSQ_FRAME_P;
  uint16_t width_ = 0, height_ = 0, interlaced_ = 0;
  uint32_t frameCounter_ = 0;
  // The capture time of the frames: the time descriptor's at every I
  // picture, advanced by how far later pictures pass the latest one.
  bool captureSet_ = false;
  uint16_t captureTime_[8] = {};
  uint32_t latestVideoMs_ = 0;
  TsqSplitFrame frame_{};
  // Sound frames held for the first I picture, and the bytes of the one
  // handed out last.
  struct EarlySound {
    TsqSplitFrame frame;
    std::vector<uint8_t> data;
  };
  std::deque<EarlySound> early_;
  std::vector<uint8_t> earlyOut_;
};

#endif  // TANSOQ_SESSION_RTP_SPLITTER_H
