// The compose stage: three threads between the decoded pools and the
// composed pools. The video thread brings each decoded picture to the output
// size (fitted inside black bars when its shape differs), draws the subtitle
// of its time, lays the picture slice over it, applies fades and dissolves
// and stamps its output time. The clip-audio thread turns the clips' decoded
// sound into mono at the output rate with each slice's volume and queues it
// in a byte stream; the mix thread cuts that stream into 1280-byte blocks,
// mixes in the music slices' PCM files (faded out before their end) and
// stamps each block's time.
#ifndef KESTRIN_COMPOSER_H
#define KESTRIN_COMPOSER_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "frame_pool.h"
#include "mproc.h"
#include "plat.h"
#include "slice_track.h"
#include "stages.h"
#include "stream_buffer.h"
#include "kst_memory.h"
#include "kst_signal.h"

// Bytes of one mixed sound block: mono 16-bit PCM.
constexpr uint32_t kKstMixBlock = 1280;

// Pure rules of the stage, shared by its threads and its tests.
namespace kstcompose {

// 30 pictures a second in whole milliseconds: 33, 33, 34, repeating.
struct IntervalGenerator {
  uint16_t last = 0, count = 0;
  uint32_t Next();
};

// Subtitle opacity at time t for a slice from start for duration ms: with
// the fade effect (4) it rises over the first 2000 ms and falls over the
// last 2000 ms, min(1, (t-s)/2000, (s+d-t)/2000) of the opacity.
uint32_t TextOpacity(uint32_t effect, uint32_t opacity, uint32_t t, uint32_t start, uint32_t duration);

// Music gain (0 to 1) of a fade-out with `left` ms to go until its end: full
// until 5000 ms before the end, then falling smoothly as the square of the
// time left, (left / 5000)^2, to silence at the end.
double MusicFadeGain(double left);

// Where a picture of w x h lands inside an output of W x H: the largest even
// size of the same shape that fits, centred on even offsets.
struct FitBox {
  int32_t x, y, width, height;
};
FitBox FitInside(int32_t w, int32_t h, int32_t W, int32_t H);

// Scales the w x h picture at data (capacity bytes) in place to box's
// width x height; nothing to do when the sizes agree. chromaOrder is the
// MPROC chroma order of its planes. False when the scaler refuses.
bool ScaleToBox(MPROC_CONTEXT* mproc, uint8_t* data, uint32_t capacity, int32_t w, int32_t h, const FitBox& box,
                uint32_t chromaOrder);

// Lays a picture already scaled to box.width x box.height, whose bytes start
// at frame's data, into frame's W x H at box's place, black bands filling the
// rest. scratch (grown as needed) holds the scaled picture meanwhile.
bool LayBetweenBands(MPROC_CONTEXT* mproc, const FitBox& box, MPROC_PICTURE* frame, uint8_t** scratch,
                     uint32_t* scratchCapacity);

// Brings the w x h picture at data (capacity bytes, at least W x H's) to
// W x H keeping its shape: scaled to FitInside's box and laid between black
// bands. chromaOrder is the MPROC chroma order of its planes. False when the
// scaler refuses or memory is short (data then holds no whole picture).
bool FitBetweenBands(MPROC_CONTEXT* mproc, uint8_t* data, uint32_t capacity, int32_t w, int32_t h, int32_t W,
                     int32_t H, uint32_t chromaOrder, uint8_t** scratch, uint32_t* scratchCapacity);

// The byte of a PCM file of fileSize bytes covering fileLength ms that holds
// time inPoint + offset, rounded up to a whole 16-bit sample.
int64_t MusicBytePosition(uint32_t inPoint, uint32_t offset, int64_t fileSize, uint32_t fileLength);

// UTF-8 text of at most length bytes (up to its first NUL) to NUL-terminated
// UTF-16 in out (capacity units). False, out untouched, when the text is not
// UTF-8 or does not fit with its terminator.
bool ToUtf16(const char* text, uint32_t length, char16_t* out, uint32_t capacity);

// The font file of a font index (an index past the table's 15 reads entry 0):
// the table's file in the engine library's folder when it is there, else the
// free face of the entry's family and style found by fontconfig, else a
// sans-serif face covering Chinese. Empty when none. *face (when given)
// receives the face to draw within that file: a collection of the Chinese,
// Japanese and Korean forms of a family holds each as a face of its own, and
// the Simplified Chinese one is meant.
void FontPathFor(uint32_t index, char* out, uint32_t capacity, uint32_t* face = nullptr);

// Grow a pool slot's data buffer (keeping its contents) or its header to at
// least the given size; false when memory is short.
bool GrowSlotData(FrameSlot* slot, uint32_t bytes);
bool GrowSlotHeader(FrameSlot* slot);
// Grows a stage buffer (contents not kept) to at least bytes.
bool GrowBuffer(uint8_t** buffer, uint32_t* capacity, uint32_t bytes);

}  // namespace kstcompose

class CComposer : public CFormattedStage<KstComposerWiring> {
 public:
  CComposer();
  ~CComposer() override;
  CComposer(const CComposer&) = delete;
  CComposer& operator=(const CComposer&) = delete;

  // Wires the stage, makes its processing handles, buffers and stream buffer
  // and starts its threads. 0; KST_ERR_RESOURCE; KST_ERR_DECODER when a
  // thread does not start (everything made is released).
  uint32_t Init(const KstComposerWiring& wiring) override;
  // Ends the threads (the state must be 1) and frees everything.
  uint32_t Release() override;
  // Copies the format (a sample rate of 0 means 44100 at 16 bits); refits
  // the subtitles when the picture size changed.
  uint32_t SetOutputFormat(const KstOutputFormat& format) override;
  const KstOutputFormat& OutputFormat() const { return format_; }
  // The play state; 4 waits about 100 ms for both threads to park, then
  // resets the clocks (KST_ERR_POSTPROC, clocks kept, when one did not park).
  uint32_t SetState(uint32_t state) override;
  uint32_t State() const override { return state_.load(); }
  uint32_t Seek(uint32_t time);

  // Largest font size from 80 down to 16 in steps of 8 at which the entry's
  // text fits the output picture (8 when none fits); stored in the entry.
  uint32_t FitTextSize(KstSliceEntry* entry);
  uint32_t RefitTexts();
  uint32_t CloseMusicFile(uint32_t number);
  // Size of text at fontSize in the face that subtitles are drawn with.
  uint32_t MeasureText(const char* text, uint32_t fontSize, uint32_t* width, uint32_t* height);
  // Empties the clip-sound stream buffer.
  void ResetStreamBuffer();

 private:
  uint32_t ApplyState(uint32_t state);
  static unsigned VideoThread(void* self);
  static unsigned MixThread(void* self);
  static unsigned ClipAudioThread(void* self);
  void RunVideo();
  void RunMix();
  void RunClipAudio();

  // One pass of the video thread: true when a frame was committed.
  bool ComposeOne();
  // Transition, time stamps and commit of a composed frame.
  bool FinishFrame(FrameSlot* out);
  // Brings the slot's picture to the output size; false when that failed.
  bool FitToOutput(FrameSlot* slot);
  // Gives the slot's picture the quarter turn its header asks for (the
  // header then tells the turned size and no turn); false when that failed.
  bool TurnUpright(FrameSlot* slot);
  void DrawText(FrameSlot* slot);
  void DrawPicture(FrameSlot* slot);
  // Makes pictureBuffer_ hold the picture slice's raw picture (width x
  // height, from path) as it is drawn into a W x H output: scaled down to
  // fit when it is larger. Kept until another picture or size is asked for.
  bool LoadPicture(const char* path, uint32_t width, uint32_t height, int32_t W, int32_t H);
  enum { kTransitionDone, kTransitionFailed, kTransitionWait };
  int ApplyTransition(FrameSlot* slot);
  int Dissolve(FrameSlot* slot);
  // One pass of the mix thread: true when a block (or the end) was committed.
  bool MixOne(uint32_t state);
  uint32_t ReadMusic(uint32_t time, KstSliceRef* entry);
  bool ApplyLevel(MPROC_CONTEXT* handle, uint32_t level, uint8_t* data, uint32_t length, uint32_t bits);
  void CloseMusicLocked();

  KstComposerWiring wiring_{};
  PlatThread threads_[3] = {};
  std::atomic<uint32_t> state_{0};
  MPROC_CONTEXT* video_ = nullptr;
  MPROC_CONTEXT* clipAudio_ = nullptr;
  MPROC_CONTEXT* music_ = nullptr;
  MPROC_CONTEXT* mixer_ = nullptr;
  MPROC_CONTEXT* measure_ = nullptr;
  MPROC_CONTEXT* picture_ = nullptr;
  KstOutputFormat format_{};
  char* textBuffer_ = nullptr;  // 128 bytes, the text of the current subtitle

  std::atomic<uint32_t> fadeLevel_{0}, dissolveAlpha_{0};
  std::atomic<uint32_t> lastVideoTime_{0xFFFFFFFF};
  // The time of the run's first picture (its start, or a seek's target):
  // where the run's sound starts too. 0xFFFFFFFF until then.
  std::atomic<uint32_t> firstVideoTime_{0xFFFFFFFF};
  double audioClock_ = -1.0;  // ms; -1 until the first block
  // Keeps a seek's restart of the sound clock apart from a block being
  // mixed: the seek restarts it itself, as the mix thread may wake only
  // after the play that follows the seek.
  std::mutex mixLock_;
  std::atomic<uint32_t> outputClock_{0};
  std::atomic<uint32_t> seekTarget_{0};
  kstcompose::IntervalGenerator interval_;
  // A composed frame waits in the head slot for its dissolve partner.
  std::atomic<bool> pendingTransition_{false};
  // The composed pool's flush generation when the frame in hand was begun.
  uint64_t composeGeneration_ = 0;

  // Music reader; musicLock_ keeps a close from the caller apart from a read.
  std::mutex musicLock_;
  uint8_t* musicBuffer_ = nullptr;  // kKstMixBlock bytes
  uint32_t musicRead_ = 0;
  PlatFile musicFile_ = nullptr;
  uint32_t musicNumber_ = 0;        // number of the music entry found last
  KstSliceRef openEntry_;          // the entry whose file is open
  uint32_t openPosition_ = 0;

  std::atomic<uint32_t> videoBusy_{1}, mixBusy_{1}, audioActive_{1};
  // A run starts (a stop, a seek or an export was asked for): the clip-audio
  // thread starts its converter afresh before the run's first block, which
  // would otherwise begin with the converter's history of the run before.
  std::atomic<bool> freshConverter_{false};
  // The threads' signals: each is notified by the pools its thread waits
  // for and by every command; parked_ tells a stop that a thread parked.
  CKstSignal videoWake_, audioWake_, mixWake_, parked_;
  void WakeAll();
  // Each wired pool with the signal of the thread that waits on it.
  void ForEachListener(void (CFramePool::*call)(CKstSignal*));
  // A frame waiting for its dissolve partner goes out without the dissolve
  // at this time.
  KstClock::time_point transitionDeadline_{};
  // The end-of-stream frame of the clip sound has been taken (no more clip
  // sound in this run), and the mix has passed it on.
  std::atomic<bool> clipEnded_{false}, mixEnded_{false};
  KstUnique<CStreamBuffer> stream_;

  // The picture slice's raw picture as drawn, and what it was made from.
  uint8_t* pictureBuffer_ = nullptr;
  uint32_t pictureCapacity_ = 0;
  struct ShownPicture {
    std::string path;
    uint32_t sourceWidth = 0, sourceHeight = 0;
    int32_t width = 0, height = 0;
  } shownPicture_;
  // Room for a picture while it is fitted inside bars.
  uint8_t* fitBuffer_ = nullptr;
  uint32_t fitCapacity_ = 0;
};

#endif  // KESTRIN_COMPOSER_H
