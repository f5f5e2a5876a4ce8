#include "core/jpeg_decode.h"

#include <cstring>
#include <utility>
#include <new>

#include "core/video_decoder.h"
#include "formats/exif_orientation.h"
#include "formats/picture_turn.h"
#include "mjpeg_dec.h"

namespace {

constexpr int64_t kMaxFileBytes = 0xA00000;  // 10 MiB
constexpr uint32_t kMaxArea = 1920 * 1080;

// The even number above v: v + 2 for an even v, v + 1 for an odd one, and 2
// below 2.
uint32_t EvenAbove(uint32_t v) { return v < 2 ? 2 : (v % 2 == 0 ? v + 2 : v + 1); }

MPROC_PICTURE Picture(uint8_t* data, size_t capacity, uint32_t w, uint32_t h) {
  MPROC_PICTURE p{};
  p.data = data;
  p.size = static_cast<int32_t>(capacity);
  p.width = static_cast<int32_t>(w);
  p.height = static_cast<int32_t>(h);
  return p;
}

}  // namespace

CJPEGDecode::~CJPEGDecode() { ReleaseAll(); }

void CJPEGDecode::JoinWorker() {
  if (!worker_) return;
  Plat_WaitThread(worker_);
  Plat_CloseThreadHandle(worker_);
  worker_ = nullptr;
}

void CJPEGDecode::ReleaseAll() {
  JoinWorker();
  file_.Release();
  picture_.Release();
  pristine_.Release();
  turned_.Release();
  fileLength_ = 0;
  pictureCapacity_ = 0;
  havePristine_ = false;
  if (decoder_) VDEC_Destroy(decoder_);
  decoder_ = nullptr;
  MPROC_Destroy(mproc_);
  mproc_ = nullptr;
  width_ = height_ = outWidth_ = outHeight_ = shift_ = 0;
  param_ = GRV_INPUT_PARAM{};
  motionReady_ = false;
  w0_ = h0_ = 0;
  firstOpen_ = 1;
}

void CJPEGDecode::SetStop(uint32_t stop) {
  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    stop_ = stop;
  }
  pauseWake_.notify_all();
}

int CJPEGDecode::Stop() {
  firstOpen_ = 1;
  SetStop(1);
  ReleaseAll();
  std::lock_guard<std::mutex> hold(pauseLock_);
  pause_ = 0;
  return GRV_OK;
}

int CJPEGDecode::Pause(int flag) {
  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    pause_ = static_cast<uint32_t>(flag);
  }
  pauseWake_.notify_all();
  return GRV_OK;
}

void CJPEGDecode::WaitWhilePaused() {
  std::unique_lock<std::mutex> hold(pauseLock_);
  while (pause_ && !stop_) {
    pauseWaits_.fetch_add(1, std::memory_order_release);
    pauseWake_.wait(hold);
  }
}

int CJPEGDecode::SetPictureCover(uint32_t width, uint32_t height) {
  coverW_ = width;
  coverH_ = height;
  return GRV_OK;
}

uint32_t CJPEGDecode::ScaleFor(uint32_t width, uint32_t height, int32_t limit, uint32_t coverW, uint32_t coverH) {
  uint32_t shift = 0;
  if (coverW == 0 || coverH == 0) return 0;
  for (uint32_t s = 1; int32_t(s) <= limit; ++s) {
    const uint32_t unit = 2u << s;  // the scaled sides must be whole and even
    if (width % unit != 0 || height % unit != 0) break;
    if ((width >> s) < coverW || (height >> s) < coverH) break;
    shift = s;
  }
  return shift;
}

int CJPEGDecode::InputParam(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  // A clip needs at least one frame: an end below 1/30 s has none.
  if (param->motion != 0 && param->callback && FrameCount(param->end) == 0) return GRV_ERR_ARGUMENT;
  // A clip still running from an earlier call ends before its buffers change.
  SetStop(1);
  JoinWorker();
  SetStop(0);
  if (firstOpen_) {
    ReleaseAll();
    if (VDEC_Create(VDEC_CODEC_MJPEG, &decoder_) != VDEC_OK || MPROC_Create(&mproc_) != MPROC_OK) {
      ReleaseAll();
      return GRV_ERR_RESOURCE;
    }
    firstOpen_ = 0;
  }

  PlatFile file = Plat_OpenFile(param->path, PLAT_FILE_READ);
  if (!file) return GRV_ERR_FILE;
  // An empty file holds no picture; one larger than any picture is not read.
  const int64_t size = Plat_GetFileSize(file);
  if (size < 1 || size > kMaxFileBytes) {
    Plat_CloseFile(file);
    return size < 1 ? GRV_ERR_FILE : GRV_ERR_RESOURCE;
  }
  if (!file_.Reserve(static_cast<size_t>(size))) {
    Plat_CloseFile(file);
    ReleaseAll();
    return GRV_ERR_RESOURCE;
  }
  const uint32_t got = Plat_ReadFile(file, static_cast<uint32_t>(size), file_.data());
  Plat_CloseFile(file);
  if (got == 0) return GRV_ERR_FILE;
  fileLength_ = got;

  VDEC_STREAM_INFO info{};
  if (VDEC_GetStreamInfo(decoder_, file_.data(), static_cast<int32_t>(fileLength_), &info) != VDEC_OK ||
      info.width <= 0 || info.height <= 0)
    return GRV_ERR_DECODER;
  const uint32_t w = static_cast<uint32_t>(info.width), h = static_cast<uint32_t>(info.height);
  // The decode scale: the layout's limit comes from the frame header.
  uint32_t shift = 0;
  if (coverW_ != 0) {
    MJPEGDEC_SAMPLING_INFO sampling{};
    MJPEGDEC_STREAM_INFO header{0, 0, &sampling};
    if (MJPEGDEC_GetStreamInfo(file_.data(), static_cast<int32_t>(fileLength_), &header) != MJPEGDEC_OK) {
      return GRV_ERR_DECODER;
    }
    shift = ScaleFor(w, h, MJPEGDEC_ScaleLimit(sampling.code), coverW_, coverH_);
  }
  const uint32_t sw = w >> shift, sh = h >> shift;  // exact when scaled
  const size_t bytes = size_t{sw} * sh * 3 / 2;
  if (w != width_ || h != height_ || shift != shift_) {
    VDEC_OPEN_PARAM open{static_cast<int32_t>(w), static_cast<int32_t>(h), 0, static_cast<int32_t>(shift)};
    if (VDEC_Open(decoder_, &open, 1, nullptr, nullptr) != VDEC_OK) return GRV_ERR_DECODER;
    if (pictureCapacity_ < bytes) {
      if (!picture_.Reserve(bytes)) {
        ReleaseAll();
        return GRV_ERR_RESOURCE;
      }
      pictureCapacity_ = bytes;
    }
    width_ = w;
    height_ = h;
    shift_ = shift;
  }
  // The picture's own size: the planes lie packed at it even in a buffer
  // kept from a larger picture.
  VDEC_DECODE_INPUT in{GRV_PICTURE_I, 0, file_.data(), picture_.data(), static_cast<int32_t>(fileLength_),
                       static_cast<int32_t>(bytes)};
  DECODE_OUTPUT_INFO out{};
  int32_t pictures = 0;
  if (VDEC_Decode(decoder_, &in, &out, &pictures) < 0 || pictures != 1) return GRV_ERR_DECODER;
  // An odd side comes out one smaller, the picture packed at that size.
  outWidth_ = out.cropped && out.croppedWidth ? static_cast<uint32_t>(out.croppedWidth) : sw;
  outHeight_ = out.cropped && out.croppedHeight ? static_cast<uint32_t>(out.croppedHeight) : sh;
  // The picture leaves the way the camera's recorded orientation shows it,
  // so every view and every export of a photo gets it upright.
  const uint32_t orientation = formats::JpegOrientation(file_.data(), fileLength_);
  if (orientation != 1) {
    const size_t shown = size_t{outWidth_} * outHeight_ * 3 / 2;
    if (!turned_.Reserve(shown)) {
      ReleaseAll();
      return GRV_ERR_RESOURCE;
    }
    formats::OrientPicture420(picture_.data(), outWidth_, outHeight_, orientation, turned_.data());
    memcpy(picture_.data(), turned_.data(), shown);
    if (formats::OrientationSwapsSides(orientation)) std::swap(outWidth_, outHeight_);
  }

  if (!param->callback) return GRV_OK;
  if (param->motion != 0) {
    param_ = *param;
    param_.path = nullptr;  // only valid during this call
    havePristine_ = false;
    motionReady_ = false;
    worker_ = Plat_CreateThread(nullptr, Worker, this);
    if (!worker_) {
      ReleaseAll();
      return GRV_ERR_RESOURCE;
    }
    return GRV_OK;
  }
  GRV_FRAME_INFOR frame{};
  frame.kind = GRV_FRAME_YUV420;
  frame.time = 0;
  frame.last = 1;
  frame.width = static_cast<uint16_t>(outWidth_);
  frame.height = static_cast<uint16_t>(outHeight_);
  frame.rate.frameRate = 0;
  frame.frameType = 1;
  VT_GORVEL_NAMESPACE::DeliverFrame(param->callback, &frame, picture_.data(),
                                    static_cast<int>(size_t{outWidth_} * outHeight_ * 3 / 2), param->user);
  return GRV_OK;
}

unsigned CJPEGDecode::Worker(void* self) {
  static_cast<CJPEGDecode*>(self)->RunClip();
  return 0;
}

int CJPEGDecode::PreparePicture() {
  MPROC_PICTURE p = Picture(picture_.data(), pictureCapacity_, outWidth_, outHeight_);
  if (uint64_t{outWidth_} * 3 == uint64_t{outHeight_} * 4 && uint64_t{outWidth_} * outHeight_ > kMaxArea) {
    if (MPROC_CropToAspect(mproc_, 2, &p) != MPROC_OK) return GRV_ERR_DECODER;
  }
  if (static_cast<uint64_t>(p.width) * p.height > kMaxArea) {
    // Fit inside 1920 x 1080 keeping the shape (16:9 gives exactly 1920 x 1080).
    int32_t w = 1920, h = 1080;
    if (int64_t{p.width} * 1080 >= int64_t{p.height} * 1920)
      h = static_cast<int32_t>(int64_t{p.height} * 1920 / p.width) & ~1;
    else
      w = static_cast<int32_t>(int64_t{p.width} * 1080 / p.height) & ~1;
    p.boxWidth = w < 2 ? 2 : w;
    p.boxHeight = h < 2 ? 2 : h;
    if (MPROC_ScalePicture(mproc_, &p) != MPROC_OK) return GRV_ERR_DECODER;
  }
  outWidth_ = static_cast<uint32_t>(p.width);
  outHeight_ = static_cast<uint32_t>(p.height);
  return GRV_OK;
}

bool CJPEGDecode::MakeFrame(uint32_t a, uint32_t n) {
  const uint32_t W = outWidth_, H = outHeight_;
  const size_t bytes = size_t{W} * H * 3 / 2;
  if (!havePristine_) {
    if (!pristine_.Reserve(bytes)) return true;  // delivered as it is; tried again next frame
    memcpy(pristine_.data(), picture_.data(), bytes);
    havePristine_ = true;
  }
  const uint32_t mode = param_.motion;
  if (!motionReady_) {
    const uint32_t w8 = static_cast<uint32_t>(0.8f * static_cast<float>(W));
    const uint32_t h8 = static_cast<uint32_t>(0.8f * static_cast<float>(H));
    const uint32_t w2 = static_cast<uint32_t>(0.2f * static_cast<float>(W));
    const uint32_t h2 = static_cast<uint32_t>(0.2f * static_cast<float>(H));
    switch (mode) {
      case 1: w0_ = EvenAbove(w8) - 2; h0_ = EvenAbove(h8) - 2; break;
      case 2: w0_ = EvenAbove(W) - EvenAbove(w2); h0_ = EvenAbove(h8) - 2; break;
      case 3: w0_ = EvenAbove(w8) - 2; h0_ = EvenAbove(H) - EvenAbove(h2); break;
      case 4: w0_ = EvenAbove(W) - EvenAbove(w2); h0_ = EvenAbove(H) - EvenAbove(h2); break;
      case 5: w0_ = W; h0_ = H; break;
      default: w0_ = 0; h0_ = 0; break;
    }
    motionReady_ = true;
  }
  uint32_t w, h;
  if (mode == 5) {
    w = EvenAbove(static_cast<uint32_t>(static_cast<float>(W) - 0.25f * static_cast<float>(W) * a / n));
    h = EvenAbove(static_cast<uint32_t>(static_cast<float>(H) - 0.25f * static_cast<float>(H) * a / n));
  } else {
    w = EvenAbove(w0_ + static_cast<uint32_t>(uint64_t{W - w0_} * a / n));
    h = EvenAbove(h0_ + static_cast<uint32_t>(uint64_t{H - h0_} * a / n));
  }
  if (w > W) w = W;
  if (h > H) h = H;
  int32_t x = 0, y = 0;
  switch (mode) {
    case 2: x = static_cast<int32_t>(W - w); break;
    case 3: y = static_cast<int32_t>(H - h); break;
    case 4: x = static_cast<int32_t>(W - w); y = static_cast<int32_t>(H - h); break;
    case 5: x = static_cast<int32_t>((W - w) / 2); y = static_cast<int32_t>((H - h) / 2); break;
    default: break;
  }
  MPROC_PICTURE src = Picture(pristine_.data(), bytes, W, H);
  src.boxX = x;
  src.boxY = y;
  src.boxWidth = static_cast<int32_t>(w);
  src.boxHeight = static_cast<int32_t>(h);
  MPROC_PICTURE dst = Picture(picture_.data(), pictureCapacity_, W, H);
  dst.boxWidth = static_cast<int32_t>(W);
  dst.boxHeight = static_cast<int32_t>(H);
  MPROC_CropScale(mproc_, &src, &dst);
  return true;
}

void CJPEGDecode::RunClip() {
  const GRV_INPUT_PARAM p = param_;
  if (PreparePicture() != GRV_OK) {
    void* data = nullptr;
    int length = 0;
    p.callback(nullptr, &data, &length, p.user);
    return;
  }
  const uint32_t n = FrameCount(p.end);
  const uint32_t first = static_cast<uint32_t>(uint64_t{n} * p.start / p.end);
  uint32_t t = p.start;
  int length = static_cast<int>(size_t{outWidth_} * outHeight_ * 3 / 2);
  for (uint32_t i = first; i < n && !stop_; ++i) {
    if (pause_) {
      WaitWhilePaused();
      --i;
      continue;
    }
    if (!MakeFrame(i + 1, n)) return;
    t += (i >= 3 && i % 3 == 0) ? 34 : 33;
    GRV_FRAME_INFOR frame{};
    frame.kind = GRV_FRAME_YUV420;
    frame.time = t;
    frame.last = i == n - 1 ? 1 : 0;
    frame.width = static_cast<uint16_t>(outWidth_);
    frame.height = static_cast<uint16_t>(outHeight_);
    frame.rate.frameRate = 0;
    frame.frameType = 1;
    if (t >= p.start) VT_GORVEL_NAMESPACE::DeliverFrame(p.callback, &frame, picture_.data(), length, p.user);
  }
}

int NewPictureSession(VT_GORVEL_NAMESPACE::IDecoder** out) {
  *out = new (std::nothrow) CJPEGDecode();
  return *out ? GRV_OK : GRV_ERR_FAILED;
}
