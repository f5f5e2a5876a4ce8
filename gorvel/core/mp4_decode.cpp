#include "core/mp4_decode.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "core/audio_decoder.h"
#include "core/video_decoder.h"
#include "avc/avc_bits.h"
#include "media_start_code.h"
#include "mpeg4_dec.h"
#include "plat.h"

namespace {

uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// Closes and frees the H.264 drivers of ended runs on a thread of its own, in
// order. Handing back the hundreds of megabytes of a 2160p decoder's pictures
// takes a large part of a second on a busy machine, and the studio stops
// sessions from its interface thread. The decoder's threads have stopped work
// (the driver was drained or aborted) and its callbacks no longer reach the
// caller, so nothing of the run outlives the stop but memory. The releaser
// is never destroyed: sessions that the handle table releases at exit still
// find it, and its thread ends with the process.
class DriverReleaser {
 public:
  static DriverReleaser& Get() {
    static DriverReleaser* releaser = new DriverReleaser;
    return *releaser;
  }

  void Later(std::unique_ptr<CAvcDecodeDriver> driver) {
    if (!driver) return;
    std::unique_lock<std::mutex> hold(lock_);
    if (!started_) {
      // The starting thread's priority; never waited for: the thread lives
      // as long as the process.
      const int priority = PLAT_PRIORITY_CALLER;
      PlatThread thread = Plat_CreateThread(&priority, &DriverReleaser::RunThread, this);
      if (!thread) {
        hold.unlock();
        driver.reset();  // no thread: freed here
        return;
      }
      Plat_CloseThreadHandle(thread);
      started_ = true;
    }
    queue_.push_back(std::move(driver));
    wake_.notify_one();
  }

 private:
  DriverReleaser() = default;

  static unsigned RunThread(void* self) {
    static_cast<DriverReleaser*>(self)->Run();
    return 0;
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [this] { return !queue_.empty(); });
      std::unique_ptr<CAvcDecodeDriver> driver = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      driver.reset();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<CAvcDecodeDriver>> queue_;
  bool started_ = false;
};

// Frames read at open before the first video frame (sound tracks first in
// the file): past these the run tells instead.
constexpr int kFramesBeforeVideo = 512;

// What the header reader of a video frame's decoder says of the stream:
// GRV_OK when it takes the stream, or when the frame does not tell (no
// header in it, or a codec without a header check here); GRV_ERR_FAILED when
// the decoder does not decode the stream's coding (chroma format, bit depth,
// coding tools, size). An MPEG-4 decoder is made at the container's size
// (width x height): one the decoder refuses is refused too.
int CheckVideoFrame(uint32_t kind, uint32_t width, uint32_t height, const uint8_t* data, int length) {
  if (kind == kSplitMpeg4) {
    MPEG4DEC_PARAM size{nullptr, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    if (MPEG4DEC_GetMemSize(&size) != MPEG4DEC_OK) {
      Plat_DebugLine("tqtest: ", "video file session: no decoder takes pictures of %ux%u\n", width, height);
      return GRV_ERR_FAILED;
    }
  }
  uint32_t codec = 0;
  if (kind == kSplitHevc) codec = VDEC_CODEC_HEVC;
  if (kind == kSplitMpeg4) codec = VDEC_CODEC_MPEG4;
  if (kind == kSplitMpeg2) codec = VDEC_CODEC_MPEG2;
  if (kind == kSplitH264) codec = VDEC_CODEC_H264;
  if (kind == kSplitSvac) codec = VDEC_CODEC_SVAC;
  if (codec == 0) return GRV_OK;
  // Without a decoder to ask (none in this build, no memory) the check is
  // not made: the run tells.
  CodecHandle* handle = nullptr;
  if (VDEC_Create(codec, &handle) != VDEC_OK || !handle) return GRV_OK;
  VDEC_STREAM_INFO stream{};
  const int32_t r = VDEC_GetStreamInfo(handle, data, length, &stream);
  VDEC_Destroy(handle);
  if (r != VDEC_ERR_UNSUPPORTED) return GRV_OK;
  Plat_DebugLine("tqtest: ", "video file session: the decoder of codec %u does not take the stream\n", codec);
  return GRV_ERR_FAILED;
}

// Reads frames of an open splitter up to the first video frame and checks
// it (CheckVideoFrame). The splitter's position is left behind it.
template <typename Splitter>
int CheckFirstVideoFrame(Splitter& splitter) {
  for (int i = 0; i < kFramesBeforeVideo; ++i) {
    GRV_FRAME_INFOR record;
    uint8_t* data = nullptr;
    int length = 0;
    if (splitter.ReadFrame(&record, &data, &length) != GRV_OK || !data || length <= 0) return GRV_OK;
    if (record.kind == kSplitAac || record.kind == kSplitMp3 || record.kind == kSplitPcm16 ||
        record.kind == kSplitG711A || record.kind == kSplitG711U) {
      continue;
    }
    return CheckVideoFrame(record.kind, record.width, record.height, data, length);
  }
  return GRV_OK;
}

}  // namespace

int CheckVideoFileDecodable(const char* path, media::CMediaFile* open, std::shared_ptr<const CMovieIndex> index) {
  if (!path || strnlen(path, GRV_MAX_PATH + 1) > GRV_MAX_PATH) return GRV_ERR_ARGUMENT;
  GRV_INPUT_PARAM param{};
  param.path = path;
  param.end = UINT32_MAX;
  ISOSplitter file;
  int r = open && index ? file.OpenOn(&param, open, std::move(index)) : file.Open(&param);
  if (r == GRV_OK) return CheckFirstVideoFrame(file);
  if (r != GRV_ERR_FILE || !CMpegStreamSplitter::Recognises(path)) return r;
  CMpegStreamSplitter stream;
  r = stream.Open(&param);
  return r == GRV_OK ? CheckFirstVideoFrame(stream) : r;
}

CMP4Decode::CMP4Decode() {
  Plat_InitLock(&sessionLock_);
  Plat_InitLock(&driverLock_);
}

CMP4Decode::~CMP4Decode() {
  Release(false);
  Plat_DeleteLock(&sessionLock_);
  Plat_DeleteLock(&driverLock_);
}

void CMP4Decode::Release(bool keepFile) {
  if (worker_) {
    Plat_WaitThread(worker_);
    Plat_CloseThreadHandle(worker_);
    worker_ = nullptr;
  }
  // The H.264 driver stays with the open file: the next range on it (a
  // seek) goes on with the same decoder.
  if (!keepFile) ReleaseDriver();
  driverStarted_ = false;
  if (!keepFile) {
    splitter_.reset();
    streamSplitter_.reset();
  }
  picture_.Release();
  pictureSize_ = 0;
  if (pictureCodec_) VDEC_Destroy(pictureCodec_);
  pictureCodec_ = nullptr;
  if (soundCodec_) VDEC_Destroy(soundCodec_);
  soundCodec_ = nullptr;
  if (keepFile) {
    EndHevcRun();
  } else {
    ReleaseHevc();
  }
  pictureWidth_ = pictureHeight_ = 0;
  pictureInterlaced_ = false;
  lead_ = 0;
  opened_ = false;
  param_ = GRV_INPUT_PARAM{};
  stop_ = 0;
  pause_ = 0;
}

void CMP4Decode::EndHevcRun() {
  // A stopped run's pictures still in the H.265 decoder leave and are
  // dropped (the stop flag is still set): the end of sequence also makes
  // the next key picture a new random access, so the next range on the file
  // decodes on the same decoder, its threads and picture buffers.
  if (hevcCodec_ && hevcPictureSize_ != 0) DrainHevc();
  hevcHolding_ = hevcLastDelivered_ = false;
}

void CMP4Decode::ReleaseHevc() {
  if (hevcCodec_) {
    VDEC_Reset(hevcCodec_, 1);
    VDEC_Destroy(hevcCodec_);
  }
  hevcCodec_ = nullptr;
  for (AlignedBuffer& b : hevcPictures_) b.Release();
  hevcHeld_.Release();
  hevcBufferCount_ = 1;
  hevcPictureSize_ = 0;
  hevcWidth_ = hevcHeight_ = 0;
  hevcUnitCount_ = 0;
  hevcTopLayer_ = -1;
  hevcHolding_ = hevcLastDelivered_ = false;
}

void CMP4Decode::ReleaseDriver() {
  std::unique_ptr<CAvcDecodeDriver> driver;
  {
    PlatScopedLock hold(&driverLock_);
    driver = std::move(driver_);
  }
  DriverReleaser::Get().Later(std::move(driver));
}

int CMP4Decode::InputParam(const GRV_INPUT_PARAM* param) {
  if (!param) return GRV_ERR_ARGUMENT;
  // A new record starts a new run: whatever ran before ends first.
  Stop();
  if (!param->path || strnlen(param->path, GRV_MAX_PATH + 1) > GRV_MAX_PATH) return GRV_ERR_ARGUMENT;
  // The same unchanged file as the last range: its open demultiplexer seeks.
  if (streamSplitter_ && streamSplitter_->Restart(param)) {
    // A program or transport stream again.
  } else if (!splitter_ || !splitter_->Restart(param)) {
    ReleaseDriver();
    ReleaseHevc();
    streamSplitter_.reset();
    splitter_.reset(new (std::nothrow) ISOSplitter);
    if (!splitter_) return GRV_ERR_RESOURCE;
    int r = splitter_->Open(param);
    if (r == GRV_ERR_FILE && CMpegStreamSplitter::Recognises(param->path)) {
      // Not an MP4 file: a program or transport stream.
      splitter_.reset();
      streamSplitter_.reset(new (std::nothrow) CMpegStreamSplitter);
      r = streamSplitter_ ? streamSplitter_->Open(param) : GRV_ERR_RESOURCE;
    }
    // A stream that the decoders do not take is refused here, not ended
    // without pictures: the first video frame's header is checked, then
    // the reading starts again at the range.
    if (r == GRV_OK) r = splitter_ ? CheckFirstVideoFrame(*splitter_) : CheckFirstVideoFrame(*streamSplitter_);
    if (r == GRV_OK && !(splitter_ ? splitter_->Restart(param) : streamSplitter_->Restart(param))) r = GRV_ERR_FILE;
    if (r != GRV_OK) {
      Release(false);
      return r;
    }
  }
  param_ = *param;
  param_.path = nullptr;  // the caller's string is not kept
  need_ = needSet_;
  needUser_ = needUserSet_;
  neededFrom_ = param_.start;
  jumpTo_ = 0;
  keysRestart_ = true;
  keysChecked_ = 0;
  resume_ = false;
  pictures_ = 0;
  sounds_ = 0;
  opened_ = true;
  lastError_ = GRV_OK;
  worker_ = Plat_CreateThread(nullptr, &CMP4Decode::Worker, this);
  if (!worker_) {
    Release(false);
    return GRV_ERR_RESOURCE;
  }
  return GRV_OK;
}

int CMP4Decode::Stop() {
  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    stop_ = 1;
  }
  pauseWake_.notify_all();
  {
    // The worker may be waiting for a picture of the H.264 decoder, which at
    // 2160p on a busy machine takes long: the pictures in flight are dropped
    // and the decoder stops working on them. It stays open for a next range
    // on the same file, which starts it afresh in its memory.
    PlatScopedLock hold(&driverLock_);
    if (driver_) driver_->Interrupt();
  }
  Release(true);
  return GRV_OK;
}

int CMP4Decode::Pause(int flag) {
  {
    std::lock_guard<std::mutex> hold(pauseLock_);
    pause_ = flag != 0 ? 1u : 0u;
  }
  pauseWake_.notify_all();
  return GRV_OK;
}

int CMP4Decode::SetNeedCallback(GRV_NeedCallback need, void* user) {
  needSet_ = need;
  needUserSet_ = user;
  return GRV_OK;
}

uint32_t CMP4Decode::NeededFrom() {
  const uint32_t asked = need_ ? need_(needUser_) : 0;
  return std::max(param_.start, asked);
}

bool CMP4Decode::JumpsOver(uint32_t time, bool restart, bool* arrived) {
  *arrived = false;
  if (jumpTo_ != 0) {
    // On the way: the restart point at the key frame (or a later one) ends it.
    if (restart && time >= jumpTo_) {
      jumpTo_ = 0;
      *arrived = true;
      return false;
    }
    return true;
  }
  // Only a caller that is behind this unit, and only as far as a key frame
  // of the file's index: pictures past it need nothing decoded before it.
  if (!splitter_ || neededFrom_ <= time || neededFrom_ <= param_.start) return false;
  // Only to key frames that decoding restarts from: every one met so far
  // was one (a file without a sync-sample table lists every sample: its
  // first two tell).
  if (!keysRestart_ || keysChecked_ < (splitter_->EverySampleKey() ? 2 : 1)) return false;
  const media::Mp4KeyFrame* keys = splitter_->KeyFrames();
  const uint32_t count = splitter_->KeyFrameCount();
  if (!keys || count == 0) return false;
  auto firstAfter = [&](uint32_t t) {
    return std::upper_bound(keys, keys + count, t, [](uint32_t v, const media::Mp4KeyFrame& k) { return v < k.timeMs; });
  };
  const media::Mp4KeyFrame* after = firstAfter(neededFrom_);
  uint32_t key = after == keys ? 0 : after[-1].timeMs;
  if (key <= time) {
    // No key frame up to the time asked for lies ahead. A caller far behind
    // takes the next one, later than it asked: the pictures up to there
    // would all come late.
    const media::Mp4KeyFrame* next = firstAfter(time);
    if (neededFrom_ - time < kFarBehindMs || next == keys + count) return false;
    key = next->timeMs;
  }
  jumpTo_ = key;
  return JumpsOver(time, restart, arrived);
}

unsigned CMP4Decode::Worker(void* self) {
  static_cast<CMP4Decode*>(self)->Run();
  return 0;
}

void CMP4Decode::Run() {
  // The sessions decoding at once share the cores.
  const CAvcDecodeDriver::Running running;
  int error = GRV_OK;
  // Key-frames-only mode: whether a key picture was taken, and its time.
  bool keyTaken = false;
  uint32_t keyTime = 0;
  uint32_t videoUnits = 0;  // video frames of the range read
  const uint32_t end = splitter_ ? splitter_->EndTime() : streamSplitter_ ? streamSplitter_->EndTime() : 0;
  while (!stop_) {
    if (pause_) {
      // Only Pause(0) and Stop end the pause; both change the flags under
      // this lock and then notify.
      std::unique_lock<std::mutex> hold(pauseLock_);
      while (pause_ && !stop_) {
        pauseWaits_.fetch_add(1, std::memory_order_release);
        pauseWake_.wait(hold);
      }
      continue;
    }
    if (!splitter_ && !streamSplitter_) break;
    GRV_FRAME_INFOR record;
    uint8_t* data = nullptr;
    int length = 0;
    SplitFrameInfo info{};
    const int r = splitter_ ? splitter_->ReadFrame(&record, &data, &length, &info)
                            : streamSplitter_->ReadFrame(&record, &data, &length, &info);
    if (r != GRV_OK || !data || length == 0) {
      const bool atEnd = splitter_ ? splitter_->AtEnd() : streamSplitter_->AtEnd();
      if (r != GRV_OK && !atEnd) error = r;
      if (r == GRV_OK) error = GRV_ERR_FILE;  // an empty frame
      break;
    }
    if (param_.keyFramesOnly) {
      // I pictures only: the first one, then each at least 600 ms after the
      // last one taken. One that the edit list puts before the file's start
      // is never shown and takes no place (a copy cut inside a group of
      // pictures begins with one).
      if (record.frameType != GRV_PICTURE_I) continue;
      if (info.presentationMs < 0) continue;
      if (keyTaken && record.time - keyTime < 600) continue;
      keyTaken = true;
      keyTime = record.time;
    }
    int result = GRV_OK;
    const bool sound = record.kind == kSplitAac || record.kind == kSplitMp3 || record.kind == kSplitPcm16 ||
                       record.kind == kSplitG711A || record.kind == kSplitG711U;
    if (!sound) {
      neededFrom_ = NeededFrom();
      ++videoUnits;
    }
    switch (record.kind) {
      case kSplitMpeg2:
        result = DecodePicture(VDEC_CODEC_MPEG2, &record, data, length, info);
        break;
      case kSplitMpeg4:
        result = DecodePicture(VDEC_CODEC_MPEG4, &record, data, length, info);
        break;
      case kSplitMjpeg:
        result = DecodePicture(VDEC_CODEC_MJPEG, &record, data, length, info);
        break;
      case kSplitSvac:
        result = DecodePicture(VDEC_CODEC_SVAC, &record, data, length, info);
        break;
      case kSplitH264:
        result = DecodeH264(&record, data, length, info);
        break;
      case kSplitHevc:
        result = DecodeHevc(&record, data, length, info);
        break;
      case kSplitAac:
      case kSplitMp3:
      case kSplitPcm16:
      case kSplitG711A:
      case kSplitG711U:
        // Sound past the caller's end is not part of the range; up to it the
        // sound track is delivered to its last sample, also where it goes on
        // after the last picture.
        if (!param_.audio || record.time > param_.end) continue;
        // A sound frame that fails is not delivered.
        if (record.kind == kSplitG711A || record.kind == kSplitG711U) {
          DecodeG711(&record, data, length, info);
        } else {
          DecodeSound(record.kind == kSplitPcm16 ? 0u
                      : static_cast<uint32_t>(record.kind == kSplitAac ? ADEC_CODEC_AAC : ADEC_CODEC_MPA),
                      &record, data, length, info);
        }
        continue;
      default:
        continue;
    }
    // A video decoder that failed decodes nothing more: the run ends.
    if (result == GRV_ERR_DECODER || result == GRV_ERR_NO_MEMORY) {
      error = result;
      break;
    }
    // A key picture that the decoder holds back for B pictures to come
    // leaves now, with its own time: the next one taken lies far later.
    if (param_.keyFramesOnly && mpeg4Pending_ && pictureCodec_) LetHeldPictureOut(false);
    // Every picture shown before the end is decoded before the first one
    // decoded after it; that one is the last of the run.
    if (info.decodeTime > end) break;
  }

  if (mpeg4Pending_ && pictureCodec_ && !stop_ && (error == GRV_OK || error == GRV_ERR_FILE)) LetHeldPictureOut(true);
  if (hevcCodec_ && !stop_ && (error == GRV_OK || error == GRV_ERR_FILE)) EndHevc();
  if (driver_ && driverStarted_) {
    if (stop_) {
      driver_->Abandon();
    } else if (driver_->Drain() != GRV_OK && error == GRV_OK) {
      error = GRV_ERR_DECODER;
    }
  }
  // A run that ends by itself having handed nothing over says why: the
  // range holds no picture of the file, or none of what was read decoded
  // (the file holds no frame at all: nothing could be read).
  if (error == GRV_OK && !stop_ && pictures_.load(std::memory_order_relaxed) == 0) {
    if (videoUnits > 0) {
      error = param_.start > end ? GRV_ERR_FILE : GRV_ERR_DECODER;
    } else if (sounds_ == 0) {
      error = GRV_ERR_FILE;
    }
  }
  lastError_ = error;
  if (error != GRV_OK) Plat_DebugLine("tqtest: ", "video file session ended with error %d\n", error);
  if (param_.callback) {
    void* none = nullptr;
    int zero = 0;
    param_.callback(nullptr, &none, &zero, param_.user);
  }
}

void CMP4Decode::LetHeldPictureOut(bool last) {
  // The end of the sequence gives the picture held back; the decoder goes
  // on with the next key picture.
  static const uint8_t kEndOfSequence[4] = {0x00, 0x00, 0x01, 0xB1};
  static const uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
  GRV_FRAME_INFOR held = mpeg4Last_;
  held.last = last ? 1 : 0;
  const bool mpeg2 = pendingCodec_ == VDEC_CODEC_MPEG2;
  DecodePicture(pendingCodec_, &held, mpeg2 ? kSequenceEnd : kEndOfSequence, 4, mpeg4LastInfo_);
  mpeg4Pending_ = false;
}

int CMP4Decode::DecodePicture(uint32_t codec, GRV_FRAME_INFOR* record, const uint8_t* data, int length,
                              const SplitFrameInfo& info) {
  if (!pictureCodec_) {
    CodecHandle* handle = nullptr;
    if (VDEC_Create(codec, &handle) != VDEC_OK || !handle) return GRV_ERR_DECODER;
    pictureCodec_ = handle;
    mpeg4Times_.clear();
    mpeg4Pending_ = false;
    int32_t width = record->width, height = record->height;
    VDEC_STREAM_INFO stream{};
    if (codec == VDEC_CODEC_MJPEG) {
      // The first picture's own header decides the size and the sampling.
      if (VDEC_GetStreamInfo(pictureCodec_, data, length, &stream) != VDEC_OK) return GRV_ERR_DECODER;
      width = stream.width;
      height = stream.height;
    } else if (VDEC_GetStreamInfo(pictureCodec_, data, length, &stream) == VDEC_ERR_UNSUPPORTED) {
      return GRV_ERR_DECODER;
    }
    if (width <= 0 || height <= 0) return GRV_ERR_DECODER;
    // The sequence header of the first frame (when it has one) tells whether
    // the stream is interlaced: the wrapper deinterlaces such pictures.
    const VDEC_OPEN_PARAM open{width, height, codec == VDEC_CODEC_MJPEG ? 0 : stream.interlaced, 0};
    if (VDEC_Open(pictureCodec_, &open, 1, nullptr, nullptr) != VDEC_OK) return GRV_ERR_DECODER;
    // Sized once, from the first frame.
    const uint32_t size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3 / 2;
    if (!picture_.Reserve(size)) return GRV_ERR_NO_MEMORY;
    pictureSize_ = size;
    pictureWidth_ = static_cast<uint32_t>(width);
    pictureHeight_ = static_cast<uint32_t>(height);
    pictureInterlaced_ = open.interlaced != 0;
  }
  // A B picture shown before the start is not decoded: MPEG-2 and MPEG-4
  // pictures never refer to one, so a seek into a group of pictures gets to
  // its first shown picture sooner. Not where the times come from the order
  // of the frames (no composition times), nor where pictures are
  // deinterlaced against the one shown before them.
  const bool timedByOrder = codec == VDEC_CODEC_MPEG4 && info.frameMs;
  if ((codec == VDEC_CODEC_MPEG2 || codec == VDEC_CODEC_MPEG4) && record->frameType == GRV_PICTURE_B &&
      record->time < neededFrom_ && !timedByOrder && !pictureInterlaced_) {
    return GRV_OK;
  }
  VDEC_DECODE_INPUT input{record->frameType, 0, data, picture_.data(), length, static_cast<int32_t>(pictureSize_)};
  DECODE_OUTPUT_INFO out{};
  int32_t pictures = 0;
  if (VDEC_Decode(pictureCodec_, &input, &out, &pictures) < 0) return GRV_OK;  // not delivered
  if (codec == VDEC_CODEC_MPEG4 && info.frameMs) {
    // No composition times: the picture takes the time of this frame; the
    // end of the stream's a period after the last frame's.
    mpeg4Last_ = *record;
    mpeg4LastInfo_ = info;
    if (length > 4) {
      mpeg4Pending_ = true;
      pendingCodec_ = codec;
    } else {
      // The picture held back is shown where a later frame would have let
      // it out (the reader tells for a key picture), else a period after.
      record->time = info.heldShownMs ? info.heldShownMs : SaturatingAdd(record->time, info.frameMs);
    }
  } else if (codec == VDEC_CODEC_MPEG4 || codec == VDEC_CODEC_MPEG2) {
    // The picture that leaves is the earliest of those decoded. The last
    // one of the run is the picture the end of the stream gives (Run marks
    // it); none leaves marked before it.
    if (length > 4) {
      record->last = 0;
      mpeg4Times_.push_back(record->time);
      mpeg4Last_ = *record;
      mpeg4LastInfo_ = info;
      mpeg4Pending_ = true;
      pendingCodec_ = codec;
    }
    if (pictures > 0 && !mpeg4Times_.empty()) {
      auto earliest = std::min_element(mpeg4Times_.begin(), mpeg4Times_.end());
      record->time = *earliest;
      mpeg4Times_.erase(earliest);
    }
  }
  if (pictures <= 0) return GRV_OK;
  // In display order the picture shown is not always the unit's own.
  if (out.frameType) record->frameType = out.frameType;
  // Pictures that the edit list puts before the start are references only.
  if (record->time >= param_.start && info.presentationMs >= 0) {
    pictures_.fetch_add(1, std::memory_order_relaxed);
    if (!param_.callback) return GRV_OK;
    uint32_t width = pictureWidth_, height = pictureHeight_;
    if (out.cropped) {
      if (out.croppedWidth) width = static_cast<uint32_t>(out.croppedWidth);
      if (out.croppedHeight) height = static_cast<uint32_t>(out.croppedHeight);
    }
    record->kind = GRV_FRAME_YUV420;
    record->width = static_cast<uint16_t>(width);
    record->height = static_cast<uint16_t>(height);
    VT_GORVEL_NAMESPACE::DeliverFrame(param_.callback, record, picture_.data(),
                                      static_cast<int>(width * height * 3 / 2), param_.user);
  }
  return GRV_OK;
}

namespace {

// Each unit of an access unit (units behind start codes), in order: its
// first byte and the bytes left from it to the end, to look until look
// returns false.
template <typename Look>
void ForEachUnit(const uint8_t* data, int length, Look look) {
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  for (size_t c = MediaStartCode_Find(data, n, 0); c + 3 < n; c = MediaStartCode_Find(data, n, c + 3)) {
    if (!look(data + c + 3, static_cast<ptrdiff_t>(n - c - 3))) return;
  }
}

// The header byte of each unit of an H.264 access unit, in order, to look
// until look returns false.
template <typename Look>
void ForEachUnitHeader(const uint8_t* data, int length, Look look) {
  ForEachUnit(data, length, [&](const uint8_t* unit, ptrdiff_t) { return look(*unit); });
}

// The highest temporal sub-layer that the H.265 sequence parameter set of an
// access unit allows (sps_max_sub_layers_minus1), or -1 without one.
int HevcTopLayer(const uint8_t* data, int length) {
  int top = -1;
  ForEachUnit(data, length, [&](const uint8_t* unit, ptrdiff_t left) {
    if (left < 3 || ((unit[0] >> 1) & 0x3F) != 33) return true;
    top = (unit[2] >> 1) & 7;
    return false;
  });
  return top;
}

// True for an H.265 access unit whose every slice is a sub-layer
// non-reference picture (TRAIL_N, TSA_N, STSA_N, RADL_N, RASL_N and the
// reserved even types below 16) of the highest sub-layer `top`: no picture of
// its own sub-layer refers to it and there is no higher one, so leaving it
// out changes no other picture (nor the order count of those after it).
bool UnreferencedHevcPicture(const uint8_t* data, int length, int top) {
  if (top < 0) return false;
  bool slice = false, referenced = false;
  ForEachUnit(data, length, [&](const uint8_t* unit, ptrdiff_t left) {
    if (left < 2) return true;
    const int type = (unit[0] >> 1) & 0x3F;
    if (type > 31) return true;  // not a slice
    const int layer = (unit[1] & 7) - 1;
    if (type > 14 || type % 2 != 0 || layer != top) {
      referenced = true;
      return false;
    }
    slice = true;
    return true;
  });
  return slice && !referenced;
}

// True for an H.264 access unit whose every slice is a non-IDR slice with
// nal_ref_idc 0: no other picture refers to it, and leaving it out changes
// no other picture.
bool UnreferencedPicture(const uint8_t* data, int length) {
  bool slice = false, referenced = false;
  ForEachUnitHeader(data, length, [&](uint8_t header) {
    const int type = header & 0x1F;
    if (type == 5 || ((type >= 1 && type <= 4) && (header & 0x60) != 0)) {
      referenced = true;
      return false;
    }
    slice = slice || (type >= 1 && type <= 4);
    return true;
  });
  return slice && !referenced;
}

// True for an H.264 access unit with an IDR slice.
bool IdrPicture(const uint8_t* data, int length) {
  bool idr = false;
  ForEachUnitHeader(data, length, [&](uint8_t header) {
    idr = (header & 0x1F) == 5;
    return !idr;
  });
  return idr;
}

// True for an SEI unit (its bytes after the header, to the end of the access
// unit) that holds a recovery point message with recovery_frame_cnt 0: the
// pictures from this one on in display order decode exactly without any
// picture before it.
bool RecoveryPointNow(const uint8_t* unit, ptrdiff_t left) {
  // The unit's payload up to the next start code, as far as a recovery point
  // message may lie (the messages before it are short), without its
  // emulation-prevention bytes.
  uint8_t rbsp[1024];
  size_t n = std::min(MediaStartCode_Find(unit, static_cast<size_t>(left), 0), sizeof rbsp);
  std::memcpy(rbsp, unit, n);
  n = NalBits_RemoveEmulationBytes(rbsp, n);
  size_t at = 0;
  while (at < n && rbsp[at] != 0x80) {  // the stop bit ends the messages
    uint32_t type = 0, size = 0;
    while (at < n && rbsp[at] == 0xFF) type += rbsp[at++];
    if (at >= n) return false;
    type += rbsp[at++];
    while (at < n && rbsp[at] == 0xFF) size += rbsp[at++];
    if (at >= n) return false;
    size += rbsp[at++];
    // recovery_frame_cnt is the payload's first Exp-Golomb code: 0 is a
    // single 1 bit.
    if (type == 6) return at < n && size > 0 && (rbsp[at] & 0x80) != 0;
    at += size;
  }
  return false;
}

// True for an H.264 access unit that decoding can start from with a decoder
// that knows nothing of the pictures before it: an IDR picture, or an I
// picture that a recovery point of count 0 marks (the key frames of open
// groups of pictures); either with its parameter sets in front (the
// splitter's frame type I says so).
bool RestartPoint(const uint8_t* data, int length, uint32_t frameType, bool idr) {
  if (frameType != GRV_PICTURE_I) return false;
  if (idr) return true;
  bool recovery = false;
  ForEachUnit(data, length, [&](const uint8_t* unit, ptrdiff_t left) {
    if (left < 2) return true;
    const int type = unit[0] & 0x1F;
    if (type == 6) recovery = RecoveryPointNow(unit + 1, left - 1);
    // The messages of a picture come before its first slice.
    return !recovery && type != 1 && type != 5;
  });
  return recovery;
}

}  // namespace

int CMP4Decode::DriverPicture(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  CMP4Decode* self = static_cast<CMP4Decode*>(user);
  if (!info) return 0;
  self->pictures_.fetch_add(1, std::memory_order_relaxed);
  info->time -= std::min(info->time, self->lead_);
  return VT_GORVEL_NAMESPACE::DeliverFrame(self->param_.callback, info, data ? *data : nullptr, length ? *length : 0,
                                           self->param_.user);
}

void CMP4Decode::RestartDriver(uint32_t from) {
  // What the decoder holds goes out first, none of it as the last picture.
  driver_->Drain(false);
  GRV_INPUT_PARAM p = driverParam_;
  p.start = std::max(p.start, from);
  driver_->Restart(&p);
}

int CMP4Decode::DecodeH264(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info) {
  if (!driverStarted_) {
    // Pictures that the edit list puts before the start are decoded (later
    // pictures refer to them) but not shown: the driver sees every time moved
    // by the lead, so that those pictures keep their order and fall before
    // the start it is given.
    lead_ = info.leadMs;
    GRV_INPUT_PARAM p = param_;
    p.start = SaturatingAdd(param_.start, lead_);
    p.end = SaturatingAdd(splitter_->EndTime(), lead_);
    p.callback = &CMP4Decode::DriverPicture;
    p.user = this;
    driverParam_ = p;
    int r = GRV_OK;
    if (driver_ && IdrPicture(data, length)) {
      // The run of an earlier range on this file left its decoder open: an
      // IDR picture owes nothing to the pictures before it.
      r = driver_->Restart(&p);
    } else {
      ReleaseDriver();
      std::unique_ptr<CAvcDecodeDriver> driver(new (std::nothrow) CAvcDecodeDriver);
      if (!driver) return GRV_ERR_DECODER;
      r = driver->SetParam(&p);
      PlatScopedLock hold(&driverLock_);
      driver_ = std::move(driver);
    }
    if (r != GRV_OK) return r;
    driverStarted_ = true;
    // A stop that came before the driver was ready reaches it here.
    PlatScopedLock hold(&driverLock_);
    if (stop_) driver_->Interrupt();
  }
  const bool idr = IdrPicture(data, length);
  const bool restart = RestartPoint(data, length, record->frameType, idr);
  // The key frames of the file's index are taken for points to restart
  // decoding from only while every one the run meets is one.
  if (info.sync) {
    if (!restart) keysRestart_ = false;
    if (keysChecked_ < 2) ++keysChecked_;
  }
  // The time the driver sees: moved by the lead.
  const int64_t shown = info.presentationMs + lead_;
  const uint32_t driverTime = shown <= 0 ? 0 : shown >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(shown);
  if (resume_) {
    // The decoder failed: decoding goes on from the next point it can
    // restart from; the units before it are not decoded.
    if (!restart) return GRV_OK;
    RestartDriver(driverTime);
    resume_ = false;
  }
  // A picture shown before the start that no other picture refers to is
  // not decoded: a seek into a group of pictures gets to its first shown
  // picture sooner.
  if (info.presentationMs < static_cast<int64_t>(neededFrom_) && UnreferencedPicture(data, length)) return GRV_OK;
  // A caller behind the next key frame needs nothing before it. Decoding
  // goes on at an IDR picture as it is; at a recovery point it starts
  // afresh there, and the pictures shown before it (which refer to pictures
  // left out) are not handed over.
  bool arrived = false;
  if (JumpsOver(record->time, restart, &arrived)) return GRV_OK;
  if (arrived && !idr) RestartDriver(driverTime);
  if (lead_) record->time = driverTime;
  int r = DecodeOnDriver(record, data, length, info);
  if (r == GRV_ERR_DECODER) {
    // Damage the decoder does not get past (a broken parameter set or slice
    // header): what it decoded goes out, and decoding goes on from this unit
    // when it is a restart point, else from the next one.
    Plat_DebugLine("tqtest: ", "H.264 decoder failed at %u ms; going on from the next restart point\n", record->time);
    driver_->Drain(false);
    resume_ = true;
    r = GRV_OK;
    if (restart) {
      RestartDriver(driverTime);
      resume_ = false;
      r = DecodeOnDriver(record, data, length, info);
      if (r == GRV_ERR_DECODER) {
        resume_ = true;
        r = GRV_OK;
      }
    }
  }
  return r;
}

int CMP4Decode::DecodeOnDriver(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info) {
  if (info.composition) driver_->UseReorderQueue();
  // Pictures after this one in decode order are shown at its decode time or
  // later: the pictures shown before it need not wait for them.
  driver_->SetShownFrom(info.composition && info.shownAfterDecode && info.decodeTime > 0
                            ? SaturatingAdd(info.decodeTime, lead_)
                            : 0);
  return driver_->Decode(record, data, length);
}

int CMP4Decode::OpenHevc(const GRV_FRAME_INFOR& record, const uint8_t* data, int length) {
  if (!hevcCodec_) {
    CodecHandle* handle = nullptr;
    if (VDEC_Create(VDEC_CODEC_HEVC, &handle) != VDEC_OK || !handle) return GRV_ERR_DECODER;
    hevcCodec_ = handle;
  }
  VDEC_STREAM_INFO stream{};
  const int32_t r = VDEC_GetStreamInfo(hevcCodec_, data, length, &stream);
  if (r != VDEC_OK && r != VDEC_STREAM_CHANGED) return GRV_ERR_DECODER;
  if (r == VDEC_OK && hevcPictureSize_ != 0 && stream.width == hevcWidth_ && stream.height == hevcHeight_) {
    return GRV_OK;  // the open decoder goes on
  }
  if (hevcPictureSize_ != 0) {
    // The pictures of the sequence that ends leave first.
    DrainHevc();
    // The picture held back goes before the buffers change.
    if (hevcHolding_) DeliverHeldHevc(false);
    VDEC_Reset(hevcCodec_, 1);
  }
  hevcPictureSize_ = 0;
  const VDEC_OPEN_PARAM open{stream.width, stream.height, 0, 0};
  // As many threads as the H.264 driver would take for the clip.
  const int threads = CAvcDecodeDriver::ThreadCount(stream.width, stream.height, record.rate.frameRate,
                                                    CAvcDecodeDriver::UsableCores(),
                                                    CAvcDecodeDriver::RunningSessions());
  const int32_t opened = VDEC_Open(hevcCodec_, &open, threads, &CMP4Decode::HevcPicture, this);
  if (opened == VDEC_ERR_MEMORY) return GRV_ERR_NO_MEMORY;
  if (opened != VDEC_OK) return GRV_ERR_DECODER;
  hevcUnitCount_ = 0;  // the wrapper counts the units from 1 again
  // The decoder writes whole coded pictures, which the conformance window
  // makes larger than the shown one by less than a coding block.
  const uint64_t codedWidth = (static_cast<uint64_t>(stream.width) + 63) & ~uint64_t{63};
  const uint64_t codedHeight = (static_cast<uint64_t>(stream.height) + 63) & ~uint64_t{63};
  // Samples of more than 8 bits are written in 16-bit words and leave
  // rounded to 8 bits.
  const uint64_t sampleBytes = stream.highBitDepth ? 2 : 1;
  const uint64_t size = codedWidth * codedHeight * 3 / 2 * sampleBytes;
  if (size > INT32_MAX) return GRV_ERR_DECODER;
  // The decoder holds at most its thread count of units at once: a unit's
  // buffer is used again only after every unit before the last thread
  // count ones has been reported.
  hevcBufferCount_ = std::min(threads + 2, kHevcBuffers);
  for (int i = 0; i < hevcBufferCount_; ++i) {
    if (!hevcPictures_[i].Reserve(size)) return GRV_ERR_NO_MEMORY;
  }
  if (!hevcHeld_.Reserve(size)) return GRV_ERR_NO_MEMORY;
  hevcPictureSize_ = static_cast<uint32_t>(size);
  hevcWidth_ = stream.width;
  hevcHeight_ = stream.height;
  return GRV_OK;
}

int CMP4Decode::DecodeHevc(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info) {
  // Key frames carry the parameter sets: a changed sequence opens the
  // decoder again.
  if (!hevcCodec_ || hevcPictureSize_ == 0 || record->frameType == GRV_PICTURE_I) {
    const int r = OpenHevc(*record, data, length);
    if (r != GRV_OK) return r;
    const int top = HevcTopLayer(data, length);
    if (top >= 0) hevcTopLayer_ = top;
  }
  // A picture shown before the start that no other picture refers to is
  // not decoded: a seek into a group of pictures gets to its first shown
  // picture sooner.
  if (info.presentationMs < static_cast<int64_t>(neededFrom_) &&
      UnreferencedHevcPicture(data, length, hevcTopLayer_)) {
    return GRV_OK;
  }
  const uint32_t unit = hevcUnitCount_ + 1;
  hevcUnits_[unit % kHevcUnits] = HevcUnit{unit, *record, info.presentationMs};
  uint8_t* picture = hevcPictures_[unit % static_cast<uint32_t>(hevcBufferCount_)].data();
  const VDEC_DECODE_INPUT input{record->frameType, 0, data, picture, length, static_cast<int32_t>(hevcPictureSize_)};
  DECODE_OUTPUT_INFO out{};
  int32_t pictures = 0;
  const int32_t r = VDEC_Decode(hevcCodec_, &input, &out, &pictures);
  if (r == VDEC_OK) {
    hevcUnitCount_ = unit;
    return GRV_OK;
  }
  hevcUnits_[unit % kHevcUnits].unit = 0;
  return GRV_ERR_DECODER;
}

void CMP4Decode::EndHevc() {
  DrainHevc();
  if (hevcHolding_) DeliverHeldHevc(true);
}

void CMP4Decode::DrainHevc() {
  if (hevcCodec_ && hevcPictureSize_ != 0) {
    // An end of sequence lets every picture the decoder holds leave.
    // The decoder waits for the units in flight, then lets the held pictures
    // leave through this unit's buffer on this thread.
    static const uint8_t kEndOfSequence[6] = {0x00, 0x00, 0x00, 0x01, 0x48, 0x01};
    const uint32_t unit = hevcUnitCount_ + 1;
    uint8_t* picture = hevcPictures_[unit % static_cast<uint32_t>(hevcBufferCount_)].data();
    const VDEC_DECODE_INPUT input{0, 0, kEndOfSequence, picture, 6, static_cast<int32_t>(hevcPictureSize_)};
    DECODE_OUTPUT_INFO out{};
    int32_t pictures = 0;
    if (VDEC_Decode(hevcCodec_, &input, &out, &pictures) == VDEC_OK) ++hevcUnitCount_;
  }
}

void CMP4Decode::HevcPicture(int code, const DECODE_OUTPUT_INFO* info, void* user) {
  static_cast<CMP4Decode*>(user)->OnHevcPicture(code, info);
}

// On the worker's thread or a frame worker of the decoder, one call at a
// time, in the order of the units; a stopped run delivers nothing more.
void CMP4Decode::OnHevcPicture(int code, const DECODE_OUTPUT_INFO* info) {
  // Failed units and units without a picture give nothing to show.
  if (code != VDEC_PICTURE_READY || !info || !info->picture || info->unit <= 0 || hevcLastDelivered_ || stop_) return;
  const HevcUnit& from = hevcUnits_[static_cast<uint32_t>(info->unit) % kHevcUnits];
  if (from.unit != static_cast<uint32_t>(info->unit)) return;
  // Pictures that the edit list puts before the start are references only.
  if (from.presentationMs < 0 || from.record.time < param_.start) return;
  int32_t width = hevcWidth_, height = hevcHeight_;
  if (info->cropped) {
    if (info->croppedWidth) width = info->croppedWidth;
    if (info->croppedHeight) height = info->croppedHeight;
  }
  // The picture before this one in presentation order goes out now.
  if (hevcHolding_) DeliverHeldHevc(false);
  if (hevcLastDelivered_) return;
  const uint32_t bytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3 / 2;
  if (bytes > hevcPictureSize_) return;
  std::memcpy(hevcHeld_.data(), info->picture, bytes);
  hevcHeldRecord_ = from.record;
  // The unit's record tells key frames only: the picture's own type.
  if (info->frameType) hevcHeldRecord_.frameType = info->frameType;
  hevcHeldRecord_.kind = GRV_FRAME_YUV420;
  hevcHeldRecord_.width = static_cast<uint16_t>(width);
  hevcHeldRecord_.height = static_cast<uint16_t>(height);
  hevcHeldBytes_ = bytes;
  hevcHolding_ = true;
}

void CMP4Decode::DeliverHeldHevc(bool last) {
  hevcHolding_ = false;
  if (hevcLastDelivered_) return;
  GRV_FRAME_INFOR record = hevcHeldRecord_;
  // In presentation order the first picture past the end is the last one.
  record.last = last || record.time > (splitter_ ? splitter_->EndTime() : param_.end) ? 1 : 0;
  if (record.last) hevcLastDelivered_ = true;
  pictures_.fetch_add(1, std::memory_order_relaxed);
  if (!param_.callback) return;
  VT_GORVEL_NAMESPACE::DeliverFrame(param_.callback, &record, hevcHeld_.data(), static_cast<int>(hevcHeldBytes_),
                                    param_.user);
}

int CMP4Decode::DecodeSound(uint32_t codec, GRV_FRAME_INFOR* record, const uint8_t* data, int length,
                            const SplitFrameInfo& info) {
  const bool pcm = codec == 0;
  if (!pcm && !soundCodec_) {
    CodecHandle* handle = nullptr;
    if (ADEC_Create(codec, &handle) != ADEC_OK || !handle) return GRV_ERR_DECODER;
    soundCodec_ = handle;
    if (ADEC_Open(soundCodec_, 0) != ADEC_OK) return GRV_ERR_DECODER;
  }
  const ADEC_INPUT input{data, length};
  ADEC_OUTPUT out{};
  if (pcm) {
    // Whole samples of every channel only.
    const int frame = 2 * static_cast<int>(record->width);
    out = ADEC_OUTPUT{data, frame > 0 ? length - length % frame : 0, static_cast<int32_t>(record->rate.sampleRate),
                      static_cast<int32_t>(record->width)};
  } else {
    // Codecs whose frames do not say their format (G.711) keep the container's.
    out.sampleRate = static_cast<int32_t>(record->rate.sampleRate);
    out.channels = static_cast<int32_t>(record->width);
    if (ADEC_Decode(soundCodec_, &input, &out) != ADEC_OK) return GRV_ERR_DECODER;
  }
  // Sound in front of the start of the presentation primes the decoder only.
  if (info.preroll || out.pcmLength <= 0 || out.channels <= 0) return GRV_OK;
  // Where the edit list starts inside the frame, the samples in front of it
  // are not played.
  const int64_t skip = std::min<int64_t>(static_cast<int64_t>(info.trimFront) * 2 * out.channels, out.pcmLength);
  const int64_t bytes = out.pcmLength - skip;
  if (bytes <= 0) return GRV_OK;
  PlatScopedLock hold(&sessionLock_);
  if (record->time >= param_.start) ++sounds_;
  if (param_.callback && record->time >= param_.start) {
    record->kind = GRV_FRAME_PCM16;
    record->last = 0;  // the last picture ends the range
    record->width = static_cast<uint16_t>(out.channels);
    record->rate.sampleRate = static_cast<uint32_t>(out.sampleRate);
    void* pcm = const_cast<uint8_t*>(out.pcm + skip);
    int size = static_cast<int>(bytes);
    param_.callback(record, &pcm, &size, param_.user);
  }
  return GRV_OK;
}

int CMP4Decode::DecodeG711(GRV_FRAME_INFOR* record, const uint8_t* data, int length, const SplitFrameInfo& info) {
  // The decoder takes at most half its PCM buffer of input a call: a chunk
  // goes in pieces of whole samples of every channel, each delivered with
  // the time of its first sample.
  const int channels = record->width > 0 ? record->width : 1;
  const uint32_t rate = record->rate.sampleRate;
  const int piece = kAdecPcmBytes / 2 / channels * channels;
  const GRV_FRAME_INFOR chunk = *record;
  for (int at = 0; at < length; at += piece) {
    GRV_FRAME_INFOR part = chunk;
    if (rate) part.time = chunk.time + static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(at / channels)} * 1000 / rate);
    const int r = DecodeSound(chunk.kind == kSplitG711A ? uint32_t{ADEC_CODEC_G711A} : uint32_t{ADEC_CODEC_G711U}, &part,
                              data + at, std::min(piece, length - at), info);
    if (r != GRV_OK) return r;
  }
  return GRV_OK;
}

int NewVideoFileSession(VT_GORVEL_NAMESPACE::IDecoder** out) {
  *out = new (std::nothrow) CMP4Decode;
  return *out ? GRV_OK : GRV_ERR_FAILED;
}
