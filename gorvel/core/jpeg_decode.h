// The picture session behind a handle of kind 3: one JPEG file decoded to a
// 4:2:0 picture, delivered once (still) or turned into a 30 frames-per-second
// pan/zoom clip made and delivered on a worker thread.
#ifndef GORVEL_CORE_JPEG_DECODE_H
#define GORVEL_CORE_JPEG_DECODE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/aligned_buffer.h"
#include "core/decoder_session.h"
#include "mproc.h"
#include "plat.h"

struct CodecHandle;

class CJPEGDecode : public VT_GORVEL_NAMESPACE::IDecoder {
 public:
  CJPEGDecode() = default;
  ~CJPEGDecode() override;
  CJPEGDecode(const CJPEGDecode&) = delete;
  CJPEGDecode& operator=(const CJPEGDecode&) = delete;

  // GRV_OK, GRV_ERR_ARGUMENT (null record; a clip shorter than one frame),
  // GRV_ERR_FILE (cannot open or read, or empty), GRV_ERR_RESOURCE (a file
  // over 10 MiB, allocation, decoder or thread), GRV_ERR_DECODER.
  int InputParam(const GRV_INPUT_PARAM* param) override;
  int Stop() override;
  int Pause(int flag) override;
  // GRV_SetPictureCover: width x height, 0 x 0 for whole pictures. Kept
  // across Stop.
  int SetPictureCover(uint32_t width, uint32_t height) override;

  // The decode scale shift for a picture of width x height in a sampling
  // layout that takes up to limit: the largest that divides both sides into
  // whole even numbers and leaves them at least coverW and coverH (0 when
  // there is no cover).
  static uint32_t ScaleFor(uint32_t width, uint32_t height, int32_t limit, uint32_t coverW, uint32_t coverH);

  // The clip's frame count for an end time in ms (30 frames per second).
  static uint32_t FrameCount(uint32_t endMs) { return static_cast<uint32_t>(uint64_t{endMs} * 30 / 1000); }

  // How many times a clip's worker has begun to wait in its pause: once when
  // it pauses and once more for every wake (a Pause(1) while paused wakes it)
  // that finds the session still paused. A paused worker makes no frame and
  // waits until a resume or a stop tells it. The count goes up under the
  // pause lock just before the wait, so a Pause call made after a test saw
  // it reaches the waiting worker. Tests watch it instead of sleeping.
  uint32_t PauseWaits() const { return pauseWaits_.load(std::memory_order_acquire); }

 private:
  static unsigned Worker(void* self);
  void RunClip();
  int PreparePicture();
  bool MakeFrame(uint32_t a, uint32_t frames);
  void JoinWorker();
  // Sets stop_ under the pause lock and wakes a paused worker.
  void SetStop(uint32_t stop);
  // Waits while paused and not stopped.
  void WaitWhilePaused();
  void ReleaseAll();

  CodecHandle* decoder_ = nullptr;
  AlignedBuffer file_;
  uint32_t fileLength_ = 0;
  AlignedBuffer picture_;
  size_t pictureCapacity_ = 0;
  int firstOpen_ = 1;
  uint32_t width_ = 0, height_ = 0;      // of the picture as coded
  uint32_t shift_ = 0;                   // the decoder's scale
  uint32_t coverW_ = 0, coverH_ = 0;     // GRV_SetPictureCover's size, 0 x 0 for none
  uint32_t outWidth_ = 0, outHeight_ = 0; // of the clip's frames
  PlatThread worker_ = nullptr;
  AlignedBuffer pristine_;
  AlignedBuffer turned_;  // the picture shown as its recorded orientation asks
  bool havePristine_ = false;
  std::atomic<uint32_t> stop_{0};
  std::atomic<uint32_t> pause_{0};
  std::atomic<uint32_t> pauseWaits_{0};
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;  // a resume or a stop
  MPROC_CONTEXT* mproc_ = nullptr;
  GRV_INPUT_PARAM param_{};
  bool motionReady_ = false;
  uint16_t w0_ = 0, h0_ = 0;
};

// The session factory's maker of picture sessions.
int NewPictureSession(VT_GORVEL_NAMESPACE::IDecoder** out);

#endif  // GORVEL_CORE_JPEG_DECODE_H
