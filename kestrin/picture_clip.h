// The pictures-to-clip maker: turns a series of JPEG pictures into an MP4
// clip (H.264, silent AAC). Each picture is decoded on the caller's thread,
// brought to the clip's size, repeated for its share of the clip (a single
// picture optionally panned or zoomed) and handed with silence to a
// transcoding session. The clip is written under a temporary name beside the
// target and renamed onto it once complete.
#ifndef KESTRIN_PICTURE_CLIP_H
#define KESTRIN_PICTURE_CLIP_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gorvel.h"
#include "kst_signal.h"
#include "kestrin.h"
#include "mproc.h"
#include "tansoq.h"

// Frame intervals of a clip's frame rate: 7, 15, 30 and 60 frames per second
// follow cycles that keep whole seconds; 8 gives 125 ms, others 40 ms.
class CClipIntervals {
 public:
  explicit CClipIntervals(uint32_t frameRate = 30);
  uint32_t Next();

 private:
  uint16_t a_ = 40, aCount_ = 1, b_ = 40, bCount_ = 0;
  bool startsAtZero_ = false, started_ = false;
  uint32_t place_ = 0;  // place in the cycle
};

// The smallest even number above v, and 2 for v below 2.
int32_t KstEvenAbove(int32_t v);

// Clip size of a picture (after a large 4:3 picture was cut to 16:9): one
// larger than 1920 x 1080 in area is fitted inside 1920 x 1080 keeping its
// aspect; both sides are then rounded down to multiples of 8, as the encoder
// needs.
struct KstClipSize {
  int32_t width, height;
};
KstClipSize KstPictureClipSize(int32_t width, int32_t height);

class CPictureClipMaker {
 public:
  CPictureClipMaker() = default;
  ~CPictureClipMaker() { Stop(); }
  CPictureClipMaker(const CPictureClipMaker&) = delete;
  CPictureClipMaker& operator=(const CPictureClipMaker&) = delete;

  uint32_t Start(const char* target);
  uint32_t SetParameters(const KST_PIC_PARA* param);
  uint32_t InputPicture(const char* path);
  uint32_t Stop();
  // The job's progress: 0 to 0.99 by the frames made, 1.0 once the clip is
  // complete; KST_ERR_CALLORDER when no job was started.
  uint32_t GetProgress(float* progress) const;
  uint32_t FramesPerPicture() const { return framesPerPicture_; }
  // A flag another thread raises to end the job in progress: the encode
  // checks it before each frame and while it waits for the clip to finish.
  // The raiser notifies signal (when given) after raising the flag; the
  // maker notifies it when the clip has finished.
  void SetCancelFlag(const std::atomic<bool>* flag, CKstSignal* signal = nullptr) {
    cancel_ = flag;
    wake_ = signal ? signal : &ownWake_;
  }

 private:
  static int Frame(GRV_FRAME_INFOR* info, void** data, int* length, void* user);
  static void Message(TsqMessage* message, void* user);
  uint32_t Picture(const GRV_FRAME_INFOR& info, const uint8_t* data, int length);
  uint32_t Prepare(const GRV_FRAME_INFOR& info, const uint8_t* data);
  uint32_t OpenSession();
  void MakeFrame(uint32_t i);
  void Progress(uint32_t i);
  bool PutSilence(uint32_t videoStamp);
  uint32_t Finish();
  void ReleaseJob();
  bool Stopping() const { return state_ == 1 || (cancel_ && cancel_->load()); }

  std::atomic<uint32_t> state_{0};
  const std::atomic<bool>* cancel_ = nullptr;
  CKstSignal ownWake_;
  CKstSignal* wake_ = &ownWake_;
  GRV_HANDLE grv_ = nullptr;
  MPROC_CONTEXT* mproc_ = nullptr;
  TsqHandle session_ = nullptr;
  std::string target_, temp_;
  uint16_t refWidth_ = 0, refHeight_ = 0, outWidth_ = 0, outHeight_ = 0;
  uint32_t framesPerPicture_ = 1, videoTimeMs_ = 0, sessionOpen_ = 0, picturesIn_ = 0;
  std::atomic<uint32_t> finished_{0}, finishError_{0};
  std::atomic<float> progress_{0.0f};  // what the progress callback was last given
  uint32_t videoNumber_ = 0, audioNumber_ = 0;
  uint64_t audioSamples_ = 0;  // silence handed over so far, in samples at 44.1 kHz
  std::vector<uint8_t> picture_, effectSource_, silence_;
  KST_PIC_PARA param_{};
  CClipIntervals intervals_;
  struct Crop {
    int32_t x0, y0, x1, y1, dx0, dy0, dx1, dy1, w0, h0;
  } crop_{};
};

#endif  // KESTRIN_PICTURE_CLIP_H
