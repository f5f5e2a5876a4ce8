// The two halves of a transcoding session. The push worker takes raw pictures
// and PCM on the caller's thread, or for a coded source runs its own thread
// (source reader, splitter, decoders, reorder buffer), lets the frame
// processor fit the pictures and sound to the target and puts them into the
// frame queue; the pull worker's thread encodes
// what the queue holds, multiplexes it and finishes the target at the end of
// input.
#ifndef TANSOQ_SESSION_SESSION_WORKERS_H
#define TANSOQ_SESSION_SESSION_WORKERS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "session/decoder_host.h"
#include "session/encoder_host.h"
#include "session/frame_processor.h"
#include "session/frame_queue.h"
#include "session/source_reader.h"
#include "mux/muxer_host.h"
#include "mux/output_sink.h"
#include "session/tsq_records.h"
#include "plat.h"
#include "plat_signal.h"

// What both workers see of the session while they run: the input's end mark
// (100 once the caller has ended its input, 50 while input runs) and whether
// the consumer still takes frames.
// A source that fails to be read to its end leaves its code in sourceError
// for the end report; a consumer that ended on a failure (a write to the
// target among them) leaves its internal code in pullError, and every later
// frame is refused with it.
// Every wait of the workers (and of a caller whose frame waits for room) is
// on changed: the frame queue notifies it when a frame comes or a slot is
// freed, the source reader when bytes come, and the workers when the end
// mark, a pause, a stop or the consumer's end changes what they look at.
struct TsqSessionLink {
  std::atomic<uint32_t> inputPercent{0};
  std::atomic<bool> pullRunning{false};
  std::atomic<uint32_t> sourceError{0};
  std::atomic<uint32_t> pullError{0};
  PlatSignal changed;
};

// What the session gives the push worker for a coded source.
struct TsqPushStart {
  TsqStreamDesc stream;  // what the splitter is told
  CSourceReader* reader;
  CFrameQueue* queue;
  char sourcePath[kTsqPathBytes];  // a file the splitter reads itself (MP4), else empty
  uint32_t reserved[3];
};

// What the processing of one picture or PCM block needs to know of it.
struct TsqPushFrame {
  bool video;
  uint32_t timeStamp;
  uint32_t width, height;  // picture
  float frameRate;
  uint32_t channels, bitsPerSample, sampleRate;  // PCM
};

class CPushWorker {
 public:
  CPushWorker() = default;
  ~CPushWorker() { Stop(); }
  CPushWorker(const CPushWorker&) = delete;
  CPushWorker& operator=(const CPushWorker&) = delete;

  TsqResult SetTarget(const TsqMediaInfo* target);
  TsqResult SetSource(const TsqMediaInfo* source);
  // Flag 0x02: a message of type 2 for every raw frame taken.
  void SetMessages(uint32_t flags, TsqMsgCallback fn, void* user);
  // Raw input needs no thread: frames arrive on the caller's thread.
  TsqResult Start(CFrameQueue* queue, TsqSessionLink* link);
  // A coded source: starts the thread that reads, splits and decodes it.
  // TSQ_IE_BAD_ARG for a missing part; TSQ_IE_NOT_READY while a thread runs;
  // TSQ_IE_NO_MEMORY.
  TsqResult StartSource(const TsqPushStart* start, TsqSessionLink* link);
  // Ends the thread and forgets the run's parts.
  void Stop();
  // One raw frame (type 3 picture, type 4 PCM block) or the end mark.
  TsqResult InputRaw(int type, const TsqFrameData* frame);
  // The end of raw input: the sound the converter still holds is queued.
  TsqResult EndRaw();
  // The decoding path of a coded source, as TSQ_SetCap names it (a TSQ_
  // code): 1 the decoders (TSQ_OK); 2 each access unit transcoded to the
  // target by the Quillon library (TSQ_OK; TSQ_E_STATE before the target
  // names its video codec, TSQ_E_UNSUPPORTED for a codec other than H.264 or
  // a library that is absent or does not answer the probe); 4
  // TSQ_E_UNSUPPORTED; anything else TSQ_E_ARGUMENT. The path holds for the
  // runs until Stop, which returns to the decoders.
  uint32_t SetDecodePath(uint32_t value);
  // The Quillon library from Tansoq's own folder, tried: its three entry
  // points found, a handle made, started with a standard-definition target
  // and destroyed again; the library is let go. TSQ_OK when the calls
  // answered 1; TSQ_E_STATE without the library or an entry point;
  // TSQ_E_LAYOUT when a call failed. Runs on the caller's thread.
  static uint32_t ProbeQuillon();
  // 1 pauses the thread of a coded source, 0 resumes it.
  void SetPause(uint32_t pause);
  // Raw input: always; a coded source: once its input is over and everything
  // taken from it is in the frame queue.
  bool IsWaiting() const { return waiting_; }
  // True while a coded source runs: the pictures and sound it queues carry
  // the source's presentation times, on one clock. Raw frames carry the
  // caller's.
  bool CodedSource() const { return threaded_; }

 private:
  TsqResult Queue(const TsqFrameHeader& h, const uint8_t* data, uint32_t length);
  TsqResult FlushConverter();
  uint32_t ConvertedTime(uint32_t length);
  void SendRawFrame(int type, const TsqFrameData* frame);
  // Fits a picture or PCM block to the target and queues it.
  TsqResult ProcessAndQueue(const TsqPushFrame& f, const uint8_t* data, uint32_t length);
  TsqResult QueueDecoded(const TsqDecodeOutput& out, const uint8_t* data, uint32_t length);
  static unsigned RunThread(void* self);
  void Run();
  // 0 to go on; anything else ends the thread (the input is over).
  TsqResult Turn();
  // The pictures the reorder buffer holds and the sound the converter holds,
  // then the end of input with the source's code.
  void FinishSource(uint32_t error);
  // Ends the input early once the target has failed.
  void AbandonSource();
  TsqResult DecodeFrame(const TsqSplitFrame& f, const uint8_t* data, uint32_t length);
  // Queues what the decoders give for the input just passed to them.
  void TakeDecoded(const TsqDecodeInput& in, float frameRate, uint32_t trim);
  void FreeParts();

  // Coded sources.
  TsqPushStart start_{};
  CSplitterHost* splitters_ = nullptr;
  CDecoderHost* decoders_ = nullptr;
  CReorderBuffer* reorder_ = nullptr;
  PlatThread thread_ = nullptr;
  std::atomic<bool> running_{false};
  bool threaded_ = false;
  std::atomic<uint32_t> pause_{2};
  std::atomic<bool> waiting_{true};
  // Sound frames given to the decoders, and whether PCM came out of any: a
  // sound stream of which nothing decodes fails the run.
  uint32_t soundIn_ = 0;
  bool soundOut_ = false;
  // A picture of a size the target cannot take came: the run ends with
  // TSQ_E_UNSUPPORTED.
  bool sizeRefused_ = false;
  bool keySeen_ = false;
  bool lastFrame_ = false;
  // The last video frame's input and rate: an MPEG-4 Part 2 decoder holds a
  // picture back, which the end of the source asks of it.
  TsqDecodeInput lastVideo_{};
  float lastVideoRate_ = 0;
  uint32_t videoSeen_ = 0;
  // Why the video decoder failed: a stream it does not decode at all,
  // memory that ran short (pictures are lost, whatever came before), or
  // (when no picture ever came out of it) the last failure. The end report
  // says so instead of leaving the reason to the empty target.
  bool videoRefused_ = false;
  bool videoNoMemory_ = false;
  bool videoDecoded_ = false;
  uint32_t videoFailure_ = 0;

  TsqMediaInfo target_{};
  TsqMediaInfo source_{};
  CFrameProcessor processor_;
  std::vector<uint8_t> cropped_;  // a picture cut to whole blocks of 8
  CFrameQueue* queue_ = nullptr;
  TsqSessionLink* link_ = nullptr;
  bool converting_ = false;
  // Converted sound: the time of the first block the converter took, and the
  // samples (per channel) it gave out since.
  uint32_t convertFrom_ = 0;
  uint64_t convertedSamples_ = 0;
  bool rawMessages_ = false;
  TsqMsgCallback msgFn_ = nullptr;
  void* msgUser_ = nullptr;
  // Each access unit of a coded source transcoded by the Quillon library
  // (TSQ_SetCap's path 2) instead of decoded.
  bool perFrame_ = false;
};

class CPullWorker {
 public:
  CPullWorker() = default;
  ~CPullWorker() { Stop(); }
  CPullWorker(const CPullWorker&) = delete;
  CPullWorker& operator=(const CPullWorker&) = delete;

  TsqResult SetTarget(const TsqMediaInfo* target, const TsqTargetOption* option);
  void SetMessages(uint32_t flags, TsqMsgCallback fn, void* user);
  void SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs);
  void SetRegenerateTimeStamps() { regenerate_ = true; }
  // Where the packets of a stream target (program or transport stream) go
  // when the run has no target path.
  void SetTargetData(TsqTargetDataCallback fn, void* user) {
    dataFn_ = fn;
    dataUser_ = user;
  }
  // Reports a file the target is about to be written to as a message of
  // type 64 when the caller asked for them (self is the pull worker): the
  // AVI muxer's files and the sink's.
  static void NewFileMessage(const char* path, void* self);
  bool WantsNewFileMessages() const { return (msgFlags_ & TSQ_MSG_NEW_FILE) && msgFn_; }
  bool IsDone() const { return done_; }
  // The run's code, as the end message carries it: the public code of its
  // first failure (a run that failed keeps no target), 0 while there is
  // none.
  uint32_t Failure() const { return failure_; }
  // Waits until the thread has finished the target by itself (the input
  // is over, or the run failed); at once when no run is under way.
  void WaitEnd();
  // Opens the target file and starts the thread. The code of a target that
  // cannot be opened is returned and nothing runs.
  TsqResult Start(CFrameQueue* queue, CPushWorker* push, TsqSessionLink* link, const char* path);
  // Ends the thread and forgets the run's settings. A run still under way
  // first encodes the pictures and sound already queued and those the
  // encoders hold, then finishes the target and reports the end.
  void Stop();

 private:
  void FreeParts();
  static unsigned RunThread(void* self);
  void Run();
  TsqResult Turn();
  TsqResult EncodeSlot(TsqQueueSlot* slot);
  TsqResult Drain(uint32_t key);
  // Multiplexes a coded picture at its time (made anew from the picture
  // count where times are regenerated or missing), after the encoded-frame
  // message, then the sound held before it.
  TsqResult MuxPicture(uint32_t key, uint32_t frameType, uint32_t timeStamp, const uint8_t* data, uint32_t len);
  void EncodedMessage(const TsqMuxFrame& f, const uint8_t* data, uint32_t len);
  TsqResult MuxHeldBefore(uint32_t timeStamp);
  // Multiplexes one frame; the packets of a stream target go on to the sink.
  TsqResult Mux(const TsqMuxFrame& f, const uint8_t* data, uint32_t len);
  // The output sink's new-file callback: a message of type 64.
  static void OnNewFile(const char* path, void* user);
  TsqResult FinishInput();
  // Encodes every frame still queued.
  TsqResult EncodeQueued();
  void SendEnd(uint32_t error);
  TsqMuxFrame BaseFrame() const;

  TsqMediaInfo target_{};
  TsqTargetOption option_{1, 60, {}};
  CEncoderHost* encoders_ = nullptr;
  CMuxerHost* muxers_ = nullptr;
  COutputSink* sink_ = nullptr;  // stream targets only
  TsqTargetDataCallback dataFn_ = nullptr;
  void* dataUser_ = nullptr;
  CAudioHoldList* held_ = nullptr;
  CFrameQueue* queue_ = nullptr;
  CPushWorker* push_ = nullptr;
  TsqSessionLink* link_ = nullptr;
  std::string path_;
  PlatThread thread_ = nullptr;
  std::atomic<bool> running_{false};
  std::atomic<bool> done_{false};
  std::atomic<uint32_t> failure_{0};
  bool regenerate_ = false;
  uint32_t msgFlags_ = 0;
  TsqMsgCallback msgFn_ = nullptr;
  void* msgUser_ = nullptr;
  uint32_t splitSize_ = 0x80000000u;
  uint32_t splitTime_ = 7200000;
  uint32_t videoSequence_ = 0;
  uint32_t videoFrames_ = 0;
  uint32_t audioFrames_ = 0;
  // A coded source's frames keep their times (unless they are made anew):
  // the sound is timed from its first block's time on.
  bool sourceClock_ = false;
  bool soundStarted_ = false;
  uint32_t soundStart_ = 0;
  bool SourceClock() const { return sourceClock_ && !regenerate_; }
  std::vector<uint8_t> record_;  // an RTP packet behind its length, for a file
  std::vector<uint8_t> passed_;  // a coded picture passed on to the muxer
};

#endif  // TANSOQ_SESSION_SESSION_WORKERS_H
