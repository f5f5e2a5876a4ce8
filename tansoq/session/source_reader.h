// The input side of a session up to the first frame: the source and stream
// descriptions, the source reader (a two-buffer byte store filled by the
// caller or by its own refill thread from a file, emptied by the push
// worker), and the splitter host with the splitter interface.
#ifndef TANSOQ_SESSION_SOURCE_READER_H
#define TANSOQ_SESSION_SOURCE_READER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "plat.h"
#include "plat_signal.h"

// A session's description of its source (376 bytes, no pointers), filled by
// the media probe or, for raw input, from the caller's TsqMediaInfo.
struct TsqSourceVideo {
  uint32_t codec;
  uint16_t width;
  uint16_t height;
  float frameRate;
  uint16_t streamIndex;  // 0
  uint16_t payloadType;  // RTP sources
};
struct TsqSourceAudio {
  uint32_t codec;
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t bitrate;
  uint16_t streamIndex;  // 1 from the file probe, else 0
  uint16_t payloadType;  // RTP sources
};
struct TsqSourcePrivate {
  uint32_t value;
  uint16_t a, b;
};
struct TsqSourceDesc {
  uint32_t systemFormat;
  uint32_t reserved;
  uint32_t videoCount;
  uint32_t audioCount;
  uint32_t privateCount;
  uint32_t duration;  // whole seconds, file probe only
  TsqSourceVideo video[8];
  TsqSourceAudio audio[8];
  TsqSourcePrivate privateStreams[8];
};
static_assert(sizeof(TsqSourceVideo) == 16 && sizeof(TsqSourceAudio) == 20, "source entry layouts");
static_assert(sizeof(TsqSourceDesc) == 376 && offsetof(TsqSourceDesc, video) == 24 &&
                  offsetof(TsqSourceDesc, audio) == 152 && offsetof(TsqSourceDesc, privateStreams) == 312,
              "source description layout");

// What a splitter is told about the stream it splits (36 bytes).
struct TsqStreamDesc {
  uint32_t systemFormat;
  uint16_t videoCodec;
  uint16_t audioCodec;
  uint32_t reserved;
  uint16_t videoPayloadType;
  uint16_t audioPayloadType;
  uint16_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;
  uint32_t audioBitrate;
  uint32_t videoFrameCount;  // file probe
  float frameRate;
};
static_assert(sizeof(TsqStreamDesc) == 36 && offsetof(TsqStreamDesc, videoFrameCount) == 28,
              "stream description layout");

// One frame handed out by a splitter (76 bytes): a 40-byte frame head and a
// 36-byte stream block whose fields depend on the kind.
struct TsqSplitFrame {
  uint32_t kind;       // 0 video, 1 audio, 2 private data
  uint32_t frameType;
  uint32_t count;      // last-frame flag (MP4) or blocks of the group (own block stream)
  uint32_t timeStamp;  // ms
  uint32_t fromStream;
  uint32_t scrambling;
  uint16_t captureTime[8];
  uint32_t codec;
  uint32_t relativeNumber;  // audio from a file: decoded samples (per channel) to drop at the front
  uint32_t numberOrFormat;  // video: frame number; audio: u16 channels, u16 bits
  uint32_t rateBits;        // video: f32 frame rate; audio: sample rate
  uint32_t extraOrBitrate;  // video: extra blocks of the group; audio: bit rate
  uint16_t width;
  uint16_t height;
  uint16_t field;
  uint16_t deinterlaceHint;
  // Video of the own devices' streams: the values of the display-size
  // descriptor (0x44): its word, its value, display width and height.
  uint16_t sizeValues[4];
};
static_assert(sizeof(TsqSplitFrame) == 76 && offsetof(TsqSplitFrame, codec) == 40 &&
                  offsetof(TsqSplitFrame, width) == 60,
              "split frame layout");

// Bytes of a source path as the workers hand it on, terminator included.
constexpr int kTsqPathBytes = 260;

// Where a splitter stands once it gives no more frames: ended is set when its
// source has nothing more (a file splitter at the end of its file), error is
// the internal code of a source that could not be read to its end, skipped
// the frames it had to leave out.
struct TsqSplitterStatus {
  bool ended;
  uint32_t error;
  uint32_t skipped;
};

// A container splitter: takes source bytes, hands out stream frames. Runs on
// the push worker's thread only and takes no lock.
class ISplitter {
 public:
  virtual ~ISplitter() = default;
  // 0 frames ready; TSQ_IE_MORE_DATA more bytes needed; other codes errors.
  // *remainder: the bytes at the end of data not taken.
  virtual uint32_t InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) = 0;
  // 0 when a frame was delivered (data valid until the next call).
  virtual uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) = 0;
  // Byte-stream splitters end with their input: all zero.
  virtual void GetStatus(TsqSplitterStatus* status) const { *status = TsqSplitterStatus{}; }
  // At the end of a byte stream: makes the frame the splitter still gathers
  // ready for GetFrame; false when none is left.
  virtual bool Flush() { return false; }
  // How far (ms) the times of the video frames run ahead of the source's
  // clock, once the first video frame came out. A file whose edit list
  // starts inside a group of pictures holds pictures before its start that
  // the later ones refer to: they are decoded, and a picture that comes out
  // of the decoder earlier than this lies before the start and is not
  // shown; the others are this much earlier on the source's clock.
  virtual uint32_t VideoLeadMs() const { return 0; }
};

// Creates the splitter of a source's system format on first input.
class CSplitterHost {
 public:
  CSplitterHost() = default;
  ~CSplitterHost() { Reset(); }
  CSplitterHost(const CSplitterHost&) = delete;
  CSplitterHost& operator=(const CSplitterHost&) = delete;

  uint32_t InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder);
  uint32_t GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len);
  // All zero without a splitter.
  void GetStatus(TsqSplitterStatus* status) const;
  // The splitter's Flush; false without a splitter.
  bool Flush() { return splitter_ && splitter_->Flush(); }
  // The splitter's VideoLeadMs; 0 without a splitter.
  uint32_t VideoLeadMs() const { return splitter_ ? splitter_->VideoLeadMs() : 0; }
  // TSQ_IE_BAD_ARG for a null desc; TSQ_IE_UNSUPPORTED for a system format
  // without a splitter in this build (all but MP4, program and transport
  // streams and RTP).
  uint32_t CreateSplitter(const TsqStreamDesc* desc);
  void Reset();
  // Tests: the splitters of the host are made by factory instead (null puts
  // the built-in choice back). Not for use while a host runs.
  static void SetFactoryForTest(ISplitter* (*factory)(uint32_t systemFormat));

 private:
  ISplitter* splitter_ = nullptr;
  TsqStreamDesc desc_{};
};

// The size request of SetBuffer.
struct TsqBufferRequest {
  uint32_t size;
  uint32_t reserved;
  uint32_t systemFormat;
};

constexpr uint32_t kSourceBufferBytes = 0x200000;  // what sessions and file sources ask for

class CSourceReader {
 public:
  CSourceReader();
  ~CSourceReader();
  CSourceReader(const CSourceReader&) = delete;
  CSourceReader& operator=(const CSourceReader&) = delete;

  // Sizes outside 1024..5 MB become 1 MB; RTP sources (format 4) get a 4-byte
  // length before every pushed block. TSQ_IE_NO_MEMORY leaves no buffer.
  uint32_t SetBuffer(const TsqBufferRequest* request);
  // Reads path on the refill thread. TSQ_IE_BAD_ARG, TSQ_IE_NO_MEMORY,
  // TSQ_IE_OPEN_FILE (nothing then stays open).
  uint32_t OpenFile(const char* path, uint32_t systemFormat);
  // Ends the refill thread, closes the file and forgets every position; the
  // buffers stay.
  void Close();
  // One block of pushed bytes (null with -1 ends the input). TSQ_IE_FULL
  // when the block does not fit now (nothing is stored); TSQ_IE_NOT_READY
  // without a buffer; TSQ_IE_BAD_ARG for a bad block.
  uint32_t PushData(const void* data, int len);
  // The signal notified when bytes or the end of input arrive, so that a
  // consumer waiting for them wakes; null (the start) notifies none. Set
  // before the consumer runs.
  void SetNotify(PlatSignal* signal) { notify_ = signal; }
  // The unread bytes, valid until the next Peek (push worker's thread only).
  void Peek(const uint8_t** data, uint32_t* len);
  uint32_t Consume(uint32_t n);
  // 0..100: files by bytes read; pushed input 100 after its end, else 50.
  uint32_t GetProgress() const;
  void SetProgress(uint32_t percent);
  // A file that ended before the size it had when it was opened (it shrank
  // while it was read, or a read failed): its bytes are not the whole
  // source. Known once the file's end is reached; false for pushed input.
  bool Cut() const { return cut_; }

  uint32_t BufferSize() const;
  // Bytes waiting in the input buffer (not yet moved to the read-out buffer).
  uint32_t InputBytes() const;

 private:
  static unsigned RefillMain(void* self);
  void RefillLoop();
  bool Allocate(uint32_t size);
  void FreeBuffers();
  void AppendTerminator();  // under lock_
  void NotifyData();

  // Notified when Peek makes room in the input buffer or Close ends the
  // refill thread: what the refill thread waits for while the buffer is half
  // full.
  PlatSignal room_;
  std::atomic<PlatSignal*> notify_{nullptr};

  mutable PlatLock lock_;
  uint8_t* in_ = nullptr;
  uint32_t size_ = 0, inRead_ = 0, inWrite_ = 0;
  uint8_t* out_ = nullptr;
  uint32_t outRead_ = 0, outWrite_ = 0;
  PlatFile file_ = nullptr;
  PlatThread thread_ = nullptr;
  std::atomic<uint32_t> running_{0};
  uint64_t fileSize_ = 0, bytesRead_ = 0;
  std::atomic<uint32_t> percent_{0};
  std::atomic<bool> cut_{false};
  std::atomic<uint32_t> endMark_{0};
  std::atomic<uint32_t> fileMode_{0};
  uint32_t prefix_ = 0;
  uint32_t systemFormat_ = 0;
};

#endif  // TANSOQ_SESSION_SOURCE_READER_H
