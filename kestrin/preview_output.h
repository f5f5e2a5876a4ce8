// The last stage of the preview: two threads take composed pictures and mixed
// sound blocks out of their pools and hand each to its renderer when its
// timeline time comes due on a stopwatch of its own stream. The stage also
// redraws the frame now shown while paused, shows black, reports the frame
// now shown and calls the play-end callback when the edit has been played to
// its end. In export (state 6) it stays idle and the export worker reads the
// pools instead.
#ifndef KESTRIN_PREVIEW_OUTPUT_H
#define KESTRIN_PREVIEW_OUTPUT_H

#include <atomic>
#include <cstdint>

#include "frame_pool.h"
#include "kestrin.h"
#include "plat.h"
#include "renderer.h"
#include "slice_track.h"

class CPreviewDecoder;
struct KstOutputWiring;

class CPreviewOutput {
 public:
  CPreviewOutput();
  ~CPreviewOutput();
  CPreviewOutput(const CPreviewOutput&) = delete;
  CPreviewOutput& operator=(const CPreviewOutput&) = delete;

  // KST_ERR_PARAMETER for a null pool, track or decode stage; KST_ERR_RESOURCE
  // when a holder or stopwatch cannot be made, KST_ERR_DECODER when a thread
  // cannot be started (nothing is left running then).
  uint32_t Init(const KstOutputWiring& wiring);
  uint32_t Release();
  // Play and pause enable output and play bases both streams anew; stop and
  // seek first wait until both threads have gone idle (KST_ERR_POSTPROC when
  // they do not within 100 ms; nothing else changes then), and stop shows
  // black and closes the display.
  uint32_t SetState(uint32_t state);
  uint32_t State() const { return state_.load(); }

  // port is not read. The audio renderer takes no window; that is no failure.
  uint32_t SetPlayWindow(uint32_t port, KstWindow window);
  // Draws the frame now shown again, or one black picture when the video
  // track is empty; only into a visible window.
  void Refresh();
  uint32_t SetDisplayCallback(KST_DisplayCallback fn, void* user);
  uint32_t SetPlayEndCallback(KST_PlayEndCallback fn, void* user);
  // Slice index, time in the slice and timeline time of the frame now shown;
  // the track's length once the end has been reached.
  uint32_t GetPlayPosition(KST_PLAY_POSITION* position);
  // The frame now shown, owned by the composed-video pool (planes Y, V, U);
  // KST_ERR_FAIL when nothing is there.
  uint32_t GetCurrentFrame(uint8_t** data, uint32_t* length);
  // The next picture shown switches the stage to pause.
  uint32_t PauseAfterFrame();
  uint32_t IsPausePending() const { return pauseAfterFrame_.load(); }
  // Set around a seek: sound is dropped until the video thread shows a picture.
  void SetAudioFlush(uint32_t value) { audioFlush_ = value; }
  uint32_t AudioFlush() const { return audioFlush_.load(); }

 private:
  static unsigned VideoThread(void* self);
  static unsigned AudioThread(void* self);
  void VideoLoop();
  void AudioLoop();
  // Hands a pool picture to the video renderer with its chroma planes in the
  // order the display takes them; buffer is the caller's conversion buffer.
  uint32_t ShowPicture(FrameSlot* slot, uint8_t*& buffer, uint32_t& size);
  void ShowBlack();
  uint32_t EndTest();
  uint32_t WaitIdle();
  void ResetTimes();

  PlatLock lock_;
  CFramePool* composedVideo_ = nullptr;
  CFramePool* mixedAudio_ = nullptr;
  CFramePool* decodedVideo_ = nullptr;
  CSliceTrack* track_ = nullptr;
  CPreviewDecoder* decoder_ = nullptr;
  std::atomic<uint32_t> state_{0};
  CRendererHolder* videoHolder_ = nullptr;
  CRendererHolder* audioHolder_ = nullptr;
  CPeriodicTimer* videoWatch_ = nullptr;
  CPeriodicTimer* audioWatch_ = nullptr;
  PlatThread videoThread_ = nullptr;
  PlatThread audioThread_ = nullptr;
  std::atomic<uint32_t> videoResync_{1}, audioResync_{1};
  uint8_t reserved_[16] = {};
  std::atomic<uint32_t> videoBase_{0xFFFFFFFF}, videoLast_{0xFFFFFFFF};
  std::atomic<uint32_t> audioBase_{0xFFFFFFFF}, audioLast_{0xFFFFFFFF};
  std::atomic<KstWindow> window_{nullptr};
  uint32_t shownSlice_ = 0, shownTime_ = 0;
  std::atomic<uint32_t> enabled_{1};
  uint32_t blackShown_ = 0;
  std::atomic<uint32_t> pauseAfterFrame_{0};
  uint8_t* black_ = nullptr;
  uint32_t blackSize_ = 0;
  // Conversion buffers of the video thread's hand-over and of Refresh.
  uint8_t* playBuffer_ = nullptr;
  uint32_t playSize_ = 0;
  uint8_t* redrawBuffer_ = nullptr;
  uint32_t redrawSize_ = 0;
  std::atomic<KST_PlayEndCallback> endFn_{nullptr};
  std::atomic<void*> endUser_{nullptr};
  std::atomic<uint32_t> videoIdle_{0}, audioIdle_{0};
  std::atomic<uint32_t> audioFlush_{0};
  std::atomic<uint32_t> ended_{0};
  std::atomic<uint32_t> endReported_{0};  // the end callback ran in this run
  // Set by stop, seek and teardown: the audio renderer gives up waiting on a
  // full device queue; play and pause clear it.
  std::atomic<uint32_t> audioAbort_{0};
};

#endif  // KESTRIN_PREVIEW_OUTPUT_H
