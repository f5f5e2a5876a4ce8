// The splitter of MPEG-2 program streams (system format 2) and transport
// streams (system format 3). The media layer's piece reader walks the units
// and packets and hands out elementary payload with its stream type and
// time stamp; the splitter gathers the pieces of one stream and one time
// stamp into a frame, which ends when a piece of another stream or another
// time stamp comes (or, in the own devices' program streams, where the
// writer marks the end of a frame). Video frames are parsed for their type,
// size and rate; nothing is delivered before the first I picture. Sound
// that comes before that picture is held, as pictures leave the piece reader
// only once the next one begins: it follows the picture, from the picture's
// time on, or where the sound starts more than 100 ms ahead of the pictures
// from up to 10 s before it (the sound keeps its lead).
#ifndef TANSOQ_SESSION_MPEG2_SPLITTER_H
#define TANSOQ_SESSION_MPEG2_SPLITTER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "container/mpeg2_pieces.h"
#include "session/source_reader.h"

class CMPEG2Splitter final : public ISplitter {
 public:
  CMPEG2Splitter() = default;
  ~CMPEG2Splitter() override = default;
  CMPEG2Splitter(const CMPEG2Splitter&) = delete;
  CMPEG2Splitter& operator=(const CMPEG2Splitter&) = delete;

  // 0 when a frame is ready (GetFrame), TSQ_IE_MORE_DATA when the bytes
  // gave none (also for len 0), TSQ_IE_BAD_ARG for null data or desc,
  // TSQ_IE_NO_MEMORY when a frame cannot be held, TSQ_IE_UNSUPPORTED for a
  // frame of the older H.264 without its picture block header (it is
  // dropped; the next call goes on behind it). *remainder: the bytes at
  // the end of data not taken (kept for the next call with more bytes).
  uint32_t InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) override;
  uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) override;
  // Called once the input has ended: the frame still being gathered (and the
  // piece reader's last one) become ready; false when none is left.
  bool Flush() override;

  // Resynchronisations on damaged input so far.
  uint32_t resyncs() const { return resyncs_; }

 private:
  // Takes one piece; true when a frame became ready.
  bool TakePiece(const media::Mpeg2Piece& piece);
  // Makes the pending payload a frame; true when one is ready.
  bool FinishPending();
  // The video and private-data halves of FinishPending.
  bool FinishVideo(uint32_t codec, TsqSplitFrame* f);
  bool FinishPrivate(TsqSplitFrame* f);
  // The held group as one frame of its pictures; false when none is held.
  bool DeliverGroup();
  // Makes f with the bytes of *from the ready frame.
  void Deliver(const TsqSplitFrame& f, std::vector<uint8_t>* from);
  // Whether held sound waits for GetFrame.
  bool SoundWaiting() const;
  // The time of a frame of stream (0 video, 1 sound) on a clock that keeps
  // rising where the stream's time stamps jump back (streams joined end to
  // end, a wrap): see the members below.
  uint32_t ContinuousTime(int stream, uint32_t ms);
  // The G.726 (type 0x96) bit rate: named, or measured from the stream.
  bool G726RateKnown(TsqSplitFrame* f, uint32_t named);
  void ReleaseRateless(uint32_t bitRate);

  std::unique_ptr<media::CMpeg2PieceReader> reader_;
  TsqStreamDesc desc_{};
  // The payload being gathered.
  std::vector<uint8_t> pending_;
  uint8_t pendingType_ = 0;
  uint32_t pendingPts_ = 0;
  uint8_t pendingScrambling_ = 0;
  // The frame ready for GetFrame.
  std::vector<uint8_t> frame_;
  TsqSplitFrame ready_{};
  bool readyWaiting_ = false;
  bool failed_ = false;    // memory ran short
  uint32_t failure_ = 0;   // a frame that could not be made (its code)
  bool keySeen_ = false;
  uint16_t width_ = 0, height_ = 0, field_ = 0;
  float rate_ = 25;
  uint32_t frameNumber_ = 0;
  uint32_t resyncs_ = 0;
  // Times in ms of the first video frame (once set) and the latest video time.
  bool firstVideoSet_ = false;
  uint32_t firstVideoMs_ = 0;
  bool latestVideoSet_ = false;
  uint32_t latestVideoMs_ = 0;
  bool firstNumberSet_ = false;
  uint32_t firstNumber_ = 0;
  // The previous time of a private-data frame of stream 0xBF.
  uint32_t previousPrivateMs_ = 0;
  // The capture time (TsqSplitFrame layout) of the own devices' streams.
  uint16_t captureTime_[8] = {};
  // Sound frames that came before the first I picture, oldest first, and the
  // bytes of the one handed out last.
  struct EarlySound {
    TsqSplitFrame frame;
    std::vector<uint8_t> data;
  };
  std::deque<EarlySound> early_;
  std::vector<uint8_t> earlyOut_;
  // G.726 of type 0x96: its bit rate once known (named, measured, or the
  // rate the own devices write); the previous packet's time and payload
  // bytes that measure it; the frames that wait for it.
  uint32_t g726Rate_ = 0;
  bool soundTimed_ = false;
  uint32_t soundPts_ = 0;
  size_t soundBytes_ = 0;
  std::deque<EarlySound> rateless_;
  // The clock across jumps back. Each stream keeps its latest time out and
  // the step between its last two frames; the first stream whose time falls
  // far behind its latest starts a new section (its shift continues that
  // stream one step after its latest), and the other stream takes the same
  // shift at its own jump, so that sound stays beside its pictures.
  struct StreamClock {
    bool seen = false;
    int64_t latest = 0, last = 0;  // output ms: the latest, and the last frame's
    int64_t step = 0;              // ms, the shortest rise between two frames; 0 unknown
    int64_t shift = 0;             // ms added to its time stamps
    uint32_t section = 0;          // the section whose shift it takes
  };
  StreamClock clocks_[2];
  uint32_t section_ = 0;
  int64_t shift_ = 0;  // ms, of the newest section
  // A P picture held for its B pictures, and how many came.
  std::vector<uint8_t> group_;
  bool groupHeld_ = false;
  uint32_t groupB_ = 0;
  TsqSplitFrame groupFrame_{};
};

#endif  // TANSOQ_SESSION_MPEG2_SPLITTER_H
