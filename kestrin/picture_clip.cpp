// The pictures-to-clip maker. Everything runs on the caller's thread inside
// InputPicture, except the transcoding library's end message.
#include "picture_clip.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "export_worker.h"
#include "kst_util.h"
#include "photo_range.h"

namespace {

constexpr uint32_t kClipRate = 44100;
constexpr uint32_t kSilenceSamples = 640;  // one 1280-byte block of 16-bit mono
constexpr int64_t kLargeFourThree = 2088960;
constexpr int64_t kMaxArea = 1920 * 1080;
constexpr int kFinishWaitMs = 60000;

}  // namespace

CClipIntervals::CClipIntervals(uint32_t frameRate) {
  struct Row {
    uint32_t rate;
    uint16_t a, aCount, b, bCount;
    bool zero;
  };
  static constexpr Row kRows[] = {
      {7, 143, 6, 144, 1, true},  {8, 125, 1, 125, 0, false}, {15, 66, 5, 67, 10, true},
      {30, 33, 2, 34, 1, true},   {60, 17, 4, 16, 2, true},
  };
  for (const Row& r : kRows) {
    if (r.rate != frameRate) continue;
    a_ = r.a;
    aCount_ = r.aCount;
    b_ = r.b;
    bCount_ = r.bCount;
    startsAtZero_ = r.zero;
  }
}

uint32_t CClipIntervals::Next() {
  if (startsAtZero_ && !started_) {
    started_ = true;
    return 0;
  }
  const uint32_t v = place_ < aCount_ ? a_ : b_;
  place_ = (place_ + 1) % (aCount_ + bCount_);
  return v;
}

int32_t KstEvenAbove(int32_t v) {
  if (v < 2) return 2;
  return (v + 1) % 2 == 0 ? v + 1 : v + 2;
}

KstClipSize KstPictureClipSize(int32_t width, int32_t height) {
  double w = width, h = height;
  if (static_cast<int64_t>(width) * height > kMaxArea) {
    const double s = std::min(1920.0 / w, 1080.0 / h);
    w = std::min(1920.0, w * s + 1e-6);
    h = std::min(1080.0, h * s + 1e-6);
  }
  return {static_cast<int32_t>(w) & ~7, static_cast<int32_t>(h) & ~7};
}

uint32_t CPictureClipMaker::Start(const char* target) {
  if (!target) return KST_ERR_PARAMETER;
  ReleaseJob();
  if (std::strlen(target) > 1024) return KST_ERR_PARAMETER;
  target_ = target;
  temp_ = KstPartialPath(target_);
  // Every job starts from the beginning: its own pictures, clocks and session.
  framesPerPicture_ = 1;
  videoTimeMs_ = sessionOpen_ = picturesIn_ = 0;
  finished_ = finishError_ = 0;
  progress_ = 0.0f;
  videoNumber_ = audioNumber_ = 0;
  audioSamples_ = 0;
  crop_ = Crop{};
  param_ = KST_PIC_PARA{};
  intervals_ = CClipIntervals();
  grv_ = GRV_CreateHandle(GRV_SESSION_PICTURE);
  if (!grv_ || MPROC_Create(&mproc_) != MPROC_OK) {
    ReleaseJob();
    return KST_ERR_RESOURCE;
  }
  state_ = 6;
  return KST_OK;
}

uint32_t CPictureClipMaker::SetParameters(const KST_PIC_PARA* param) {
  if (!param) return KST_ERR_PARAMETER;
  if (state_ != 6) return KST_ERR_CALLORDER;
  param_ = *param;
  if (param_.count == 0 || param_.duration == 0 || param_.effect > 5 || (param_.effect != 0 && param_.count != 1)) {
    return KST_ERR_PARAMETER;
  }
  const uint64_t frames = static_cast<uint64_t>(param_.frameRate) * (param_.duration / 1000) / param_.count;
  if (static_cast<uint64_t>(param_.frameRate) * param_.duration < param_.count || frames == 0) {
    framesPerPicture_ = 1;
  } else {
    framesPerPicture_ = static_cast<uint32_t>(frames);
  }
  intervals_ = CClipIntervals(param_.frameRate);
  // Still pictures end at most 1920 x 1080 (KstPictureClipSize): large ones
  // are decoded at 1/2, 1/4 or 1/8 while they keep at least 1928 x 1088, so
  // that a 4:3 picture still holds more than 1920 x 1088 after the 16:9 cut
  // and every picture comes to the clip size it has whole (the scales keep
  // the shape exactly). Pan and zoom crop into the picture: it stays whole.
  const bool still = param_.effect == 0;
  if (GRV_SetPictureCover(grv_, still ? 1928 : 0, still ? 1088 : 0) != GRV_OK) return KST_ERR_DECODER;
  return KST_OK;
}

uint32_t CPictureClipMaker::InputPicture(const char* path) {
  if (!path) return KST_ERR_PARAMETER;
  if (state_ != 6 || framesPerPicture_ == 0) return KST_ERR_CALLORDER;
  if (picturesIn_ >= 6 && !sessionOpen_) return KST_ERR_RESOURCE;
  if (++picturesIn_ > param_.count) return KST_ERR_MUXER;
  GRV_INPUT_PARAM p{};
  p.path = path;
  p.start = 0;
  p.end = 0xFFFFFFFFu;
  p.callback = &CPictureClipMaker::Frame;
  p.user = this;
  if (GRV_InputParam(grv_, &p) != GRV_OK) return KST_ERR_DECODER;
  if (Stopping()) return KST_ERR_CALLORDER;
  if (picturesIn_ == param_.count) return Finish();
  return KST_OK;
}

// The end marker, then the clip takes the target's name once the
// transcoding library has finished it cleanly.
uint32_t CPictureClipMaker::Finish() {
  TsqFrameData end{videoNumber_ + 1, 0, TSQ_FRAME_END_LENGTH, nullptr};
  if (!session_ || TSQ_InputSourceData(session_, 3, &end, sizeof(end)) != TSQ_OK) return KST_ERR_MUXER;
  const KstClock::time_point until = KstClock::now() + std::chrono::milliseconds(kFinishWaitMs);
  for (;;) {
    const uint64_t mark = wake_->Mark();
    if (finished_ || Stopping() || !wake_->WaitFrom(mark, until)) break;
  }
  if (!finished_ && Stopping()) return KST_ERR_CALLORDER;
  if (!finished_ || finishError_) return KST_ERR_MUXER;
  if (TSQ_Stop(session_) != TSQ_OK || !KstCommitPartial(temp_, target_)) return KST_ERR_MUXER;
  progress_ = 1.0f;
  if (param_.callback) param_.callback(1.0f, param_.user);
  return KST_OK;
}

uint32_t CPictureClipMaker::Stop() {
  state_ = 1;
  wake_->Notify();
  ReleaseJob();
  return KST_OK;
}

void CPictureClipMaker::ReleaseJob() {
  if (session_) {
    TSQ_Stop(session_);
    TSQ_DestroyHandle(session_);
    session_ = nullptr;
  }
  // An unfinished clip is never left behind.
  if (!temp_.empty()) std::remove(temp_.c_str());
  temp_.clear();
  if (grv_) GRV_DestroyHandle(grv_);
  grv_ = nullptr;
  MPROC_Destroy(mproc_);
  mproc_ = nullptr;
  std::vector<uint8_t>().swap(picture_);
  std::vector<uint8_t>().swap(effectSource_);
  std::vector<uint8_t>().swap(silence_);
  refWidth_ = refHeight_ = 0;
}

void CPictureClipMaker::Message(TsqMessage* message, void* user) {
  auto* self = static_cast<CPictureClipMaker*>(user);
  if (!self) return;
  if (message) self->finishError_ = message->error;
  self->finished_ = 1;
  self->wake_->Notify();
}

int CPictureClipMaker::Frame(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  auto* self = static_cast<CPictureClipMaker*>(user);
  if (!self) return 1;
  if (!info || !data || !*data || !length || *length <= 0) return static_cast<int>(KST_ERR_PARAMETER);
  if (info->kind != GRV_FRAME_YUV420) {
    std::vector<uint8_t>().swap(self->effectSource_);
    return 0;
  }
  return static_cast<int>(self->Picture(*info, static_cast<const uint8_t*>(*data), *length));
}

uint32_t CPictureClipMaker::Picture(const GRV_FRAME_INFOR& info, const uint8_t* data, int length) {
  const uint32_t w = info.width, h = info.height;
  if (!w || !h || (w | h) & 1 || static_cast<uint64_t>(length) < static_cast<uint64_t>(w) * h * 3 / 2) {
    return KST_ERR_PARAMETER;
  }
  if (refWidth_ == 0 && refHeight_ == 0) {
    refWidth_ = static_cast<uint16_t>(w);
    refHeight_ = static_cast<uint16_t>(h);
  } else if (w != refWidth_ || h != refHeight_) {
    return KST_OK;  // only pictures of the first picture's size make up the clip
  }
  if (Prepare(info, data) != KST_OK) return KST_ERR_MUXER;
  if (!sessionOpen_) {
    if (OpenSession() != KST_OK) return KST_ERR_RESOURCE;
    sessionOpen_ = 1;
  }
  const uint32_t size = static_cast<uint32_t>(outWidth_) * outHeight_ * 3 / 2;
  uint32_t result = KST_OK;
  for (uint32_t i = 1; i <= framesPerPicture_ && !Stopping(); ++i) {
    MakeFrame(i);
    const uint32_t stamp = videoTimeMs_ + intervals_.Next();
    TsqFrameData rec{videoNumber_ + 1, stamp, size, picture_.data()};
    if (TSQ_InputSourceData(session_, 3, &rec, sizeof(rec)) != TSQ_OK) {
      result = KST_ERR_MUXER;
      break;
    }
    ++videoNumber_;
    PutSilence(stamp);
    videoTimeMs_ = stamp;
  }
  std::vector<uint8_t>().swap(effectSource_);
  return result;
}

// Copies the picture in the encoder's plane order (Y, V, U) and video range,
// cuts a large 4:3 picture to 16:9 and brings it to the clip size.
uint32_t CPictureClipMaker::Prepare(const GRV_FRAME_INFOR& info, const uint8_t* data) {
  const size_t w = info.width, h = info.height, luma = w * h, chroma = (w / 2) * (h / 2);
  try {
    picture_.resize(luma + 2 * chroma);
  } catch (const std::bad_alloc&) {
    return KST_ERR_RESOURCE;
  }
  std::memcpy(picture_.data(), data, luma + 2 * chroma);  // the decode library's order is the encoder's
  KstPhotoToVideoRange(picture_.data(), w, h);
  MPROC_PICTURE p{};
  p.data = picture_.data();
  p.size = static_cast<int32_t>(picture_.size());
  p.width = static_cast<int32_t>(w);
  p.height = static_cast<int32_t>(h);
  // A large 4:3 picture is cut to 16:9; the clip size follows the shape of
  // the centred 16:9 region itself (width x 9/16 width), not the cut's sides
  // rounded to even, so that the same picture decoded whole or scaled down
  // makes a clip of one size.
  const bool cut = 4 * h == 3 * w && static_cast<int64_t>(luma) > kLargeFourThree;
  if (cut && MPROC_CropToAspect(mproc_, 2, &p) != MPROC_OK) return KST_ERR_POSTPROC;
  const KstClipSize size = cut ? KstPictureClipSize(p.width, static_cast<int32_t>(int64_t{p.width} * 9 / 16))
                               : KstPictureClipSize(p.width, p.height);
  if (size.width < 2 || size.height < 2) return KST_ERR_POSTPROC;
  if (size.width != p.width || size.height != p.height) {
    p.boxWidth = size.width;
    p.boxHeight = size.height;
    if (MPROC_ScalePicture(mproc_, &p) != MPROC_OK) return KST_ERR_POSTPROC;
  }
  if (!sessionOpen_) {
    outWidth_ = static_cast<uint16_t>(size.width);
    outHeight_ = static_cast<uint16_t>(size.height);
  }
  return size.width == outWidth_ && size.height == outHeight_ ? KST_OK : KST_ERR_POSTPROC;
}

uint32_t CPictureClipMaker::OpenSession() {
  if (session_) TSQ_DestroyHandle(session_);
  session_ = KstOpenMp4Session({outWidth_, outHeight_, static_cast<float>(param_.frameRate), 2048, kClipRate},
                               temp_.c_str(), &CPictureClipMaker::Message, this);
  return session_ ? KST_OK : KST_ERR_RESOURCE;
}

// Silence is stamped by the samples handed over, so the sound keeps pace with
// the pictures however long the clip.
bool CPictureClipMaker::PutSilence(uint32_t videoStamp) {
  if (silence_.empty()) silence_.assign(kSilenceSamples * 2, 0);
  while (audioSamples_ * 1000 <= static_cast<uint64_t>(videoStamp) * kClipRate) {
    const uint32_t end = static_cast<uint32_t>((audioSamples_ + kSilenceSamples) * 1000 / kClipRate);
    TsqFrameData rec{audioNumber_ + 1, end, static_cast<uint32_t>(silence_.size()), silence_.data()};
    if (TSQ_InputSourceData(session_, 4, &rec, sizeof(rec)) != TSQ_OK) return false;
    ++audioNumber_;
    audioSamples_ += kSilenceSamples;
  }
  return true;
}

void CPictureClipMaker::Progress(uint32_t i) {
  const uint32_t n = std::max<uint32_t>(1, param_.duration * 30 / 1000);
  float p = static_cast<float>(i) / static_cast<float>(n);
  if (p >= 1.0f) p = 0.99f;
  progress_ = p;
  if (param_.callback) param_.callback(p, param_.user);
}

uint32_t CPictureClipMaker::GetProgress(float* progress) const {
  if (!progress) return KST_ERR_PARAMETER;
  if (state_ != 6) return KST_ERR_CALLORDER;
  *progress = progress_;
  return KST_OK;
}

// Frame i of an animated picture: a crop box that moves and grows (effects
// 1..4, from 70 % at one corner to the whole picture) or shrinks to 75 % in
// the centre (effect 5), scaled back to the clip size.
void CPictureClipMaker::MakeFrame(uint32_t i) {
  const uint32_t effect = param_.effect;
  if (effect == 0) return Progress(i);
  const int32_t W = outWidth_, H = outHeight_;
  const int32_t n = static_cast<int32_t>(std::max<uint32_t>(1, param_.duration * 30 / 1000));
  const size_t size = static_cast<size_t>(W) * H * 3 / 2;
  if (i == 1) {
    try {
      effectSource_.assign(picture_.begin(), picture_.begin() + size);
    } catch (const std::bad_alloc&) {
      effectSource_.clear();
    }
  }
  if (effectSource_.size() != size) return Progress(i);
  const double f = 0.7;
  const auto E = KstEvenAbove;
  Crop& c = crop_;
  if (c.x1 == 0 && c.y1 == 0 && c.dx1 == 0) {
    const int32_t fw = static_cast<int32_t>(f * W), fh = static_cast<int32_t>(f * H);
    const int32_t gw = static_cast<int32_t>((1 - f) * W), gh = static_cast<int32_t>((1 - f) * H);
    switch (effect) {
      case 1:
        c = {E(0), E(0), E(fw), E(fh), 0, 0, 0, 0, 0, 0};
        c.dx0 = -E(c.x0 / n), c.dy0 = -E(c.y0 / n), c.dx1 = E((W - c.x1) / n), c.dy1 = E((H - c.y1) / n);
        c.w0 = c.x1 - c.x0, c.h0 = c.y1 - c.y0;
        break;
      case 2:
        c = {E(W), E(0), E(gw), E(fh), 0, 0, 0, 0, 0, 0};
        c.dx0 = E((W - c.x0) / n), c.dy0 = -E(c.y0 / n), c.dx1 = -E(c.x1 / n), c.dy1 = E((H - c.y1) / n);
        c.w0 = c.x0 - c.x1, c.h0 = c.y1 - c.y0;
        break;
      case 3:
        c = {E(0), E(H), E(fw), E(gh), 0, 0, 0, 0, 0, 0};
        c.dx0 = -E(c.x0 / n), c.dy0 = E((H - c.y0) / n), c.dx1 = E((W - c.x1) / n), c.dy1 = -E(c.y1 / n);
        c.w0 = c.x1 - c.x0, c.h0 = c.y0 - c.y1;
        break;
      case 4:
        c = {E(W), E(H), E(gw), E(gh), 0, 0, 0, 0, 0, 0};
        c.dx0 = E((W - c.x0) / n), c.dy0 = E((H - c.y0) / n), c.dx1 = -E(c.x1 / n), c.dy1 = -E(c.y1 / n);
        c.w0 = c.x0 - c.x1, c.h0 = c.y0 - c.y1;
        break;
      default: c = {0, 0, W, H, 0, 0, 0, 0, W, H}; break;
    }
  } else {
    c.x0 = std::clamp(c.x0 + c.dx0, 0, W);
    c.y0 = std::clamp(c.y0 + c.dy0, 0, H);
    c.x1 = std::clamp(c.x1 + c.dx1, 0, W);
    c.y1 = std::clamp(c.y1 + c.dy1, 0, H);
  }
  int32_t cw, ch;
  if (effect == 5) {
    cw = static_cast<int32_t>(W - W * 0.25 * i / n);
    ch = static_cast<int32_t>(H - H * 0.25 * i / n);
  } else {
    cw = c.w0 + static_cast<int32_t>(static_cast<int64_t>(W - c.w0) * i / n);
    ch = c.h0 + static_cast<int32_t>(static_cast<int64_t>(H - c.h0) * i / n);
  }
  cw = std::min(E(cw), W);
  ch = std::min(E(ch), H);
  int32_t x = c.x0, y = c.y0;
  if (effect == 2 || effect == 4) x = c.x0 - cw;
  if (effect == 3 || effect == 4) y = c.y0 - ch;
  if (effect == 5) x = (W - cw) / 2, y = (H - ch) / 2;
  MPROC_PICTURE source{effectSource_.data(), static_cast<int32_t>(size), W, H, std::max(x, 0), std::max(y, 0),
                       cw, ch, 0};
  MPROC_PICTURE target{picture_.data(), static_cast<int32_t>(picture_.size()), W, H, 0, 0, W, H, 0};
  MPROC_CropScale(mproc_, &source, &target);
  Progress(i);
}
