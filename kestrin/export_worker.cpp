// The export stage: one thread that hands pictures and sound, stamped by its
// own clocks, to a transcoding session.
#include "export_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "composer.h"
#include "formats/chroma_planes.h"
#include "formats/picture_turn.h"
#include "kestrin.h"
#include "kst_memory.h"
#include "kst_util.h"
#include "photo_range.h"
#include "play_state.h"
#include "stages.h"

namespace {

constexpr uint32_t kSilenceBytes = 1280;  // 640 samples of 16-bit mono
constexpr uint32_t kClipExtraMs = 2500;   // progress share of an opening or closing clip
constexpr uint32_t kShortTolerance = 67;  // two pictures: the timeline counts as complete

}  // namespace

void CUpsampler::Reset(uint32_t from, uint32_t to) {
  from_ = from;
  to_ = to;
  pos_ = 0;
  prev_ = 0;
  primed_ = false;
}

void CUpsampler::Convert(const int16_t* in, size_t count, std::vector<int16_t>* out) {
  if (!from_ || !to_ || !count) return;
  const double step = static_cast<double>(from_) / to_;
  size_t i = 0;
  if (!primed_) {
    prev_ = in[0];
    i = 1;
    primed_ = true;
  }
  // Output samples lie between prev_ (at 0) and in[i] (at 1).
  for (; i < count; ++i) {
    const int next = in[i];
    while (pos_ < 1.0) {
      out->push_back(static_cast<int16_t>(prev_ + (next - prev_) * pos_));
      pos_ += step;
    }
    pos_ -= 1.0;
    prev_ = static_cast<int16_t>(next);
  }
}

uint32_t KstWriteFailure(int error, uint32_t otherwise) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return KST_ERR_NOSPACE;
    case EACCES:
    case EPERM:
    case EROFS: return KST_ERR_ACCESS;
    default: return otherwise;
  }
}

uint32_t KstSessionFailure(uint32_t tsq) {
  switch (tsq) {
    case TSQ_E_NO_SPACE: return KST_ERR_NOSPACE;
    case TSQ_E_WRITE_DENIED: return KST_ERR_ACCESS;
    case TSQ_E_RESOURCES: return KST_ERR_RESOURCE;
    default: return KST_ERR_MUXER;
  }
}

uint32_t KstCreatePartial(const std::string& part) {
  struct stat st;
  if (::lstat(part.c_str(), &st) == 0) {
    // Only a leftover of an earlier export of this user goes; unlink never
    // follows a link, and the exclusive open below never writes through one.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return KST_ERR_PARAMETER;
    if (::unlink(part.c_str()) != 0 && errno != ENOENT) return KstWriteFailure(errno, KST_ERR_PARAMETER);
  }
  int fd;
  do {
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return KstWriteFailure(errno, KST_ERR_PARAMETER);
  ::close(fd);
  return KST_OK;
}

bool KstCommitPartial(const std::string& part, const std::string& target, int* error) {
  int unused = 0;
  int& failure = error ? *error : unused;
  failure = 0;
  const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    failure = errno;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
    failure = EINVAL;
  } else if (::fsync(fd) != 0) {
    failure = errno;
  }
  ::close(fd);
  if (failure) return false;
  if (std::rename(part.c_str(), target.c_str()) != 0) {
    failure = errno;
    return false;
  }
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);  // best effort: the movie is in place either way
    ::close(dir);
  }
  return true;
}

void KstFitMovieSize(uint16_t* width, uint16_t* height) {
  // The limit turns with the movie: a portrait movie is at most 1080 wide
  // and 1920 high, so a 1080 x 1920 clip keeps its shape.
  const bool portrait = *height > *width;
  *width = std::min<uint16_t>(*width, portrait ? 1080 : 1920);
  *height = std::min<uint16_t>(*height, portrait ? 1920 : 1080);
  if (*width >= 8) *width = static_cast<uint16_t>(*width & ~7u);
  if (*height >= 8) *height = static_cast<uint16_t>(*height & ~7u);
}

void KstCopySwappingChroma(const uint8_t* in, size_t w, size_t h, uint8_t* out) {
  formats::CopySwappingChroma420(in, w, h, out);
}

TsqHandle KstOpenMp4Session(const KstEncodeFormat& format, const char* path, TsqMsgCallback done, void* user) {
  TsqHandle session = TSQ_CreateHandle();
  if (!session) return nullptr;
  TsqMediaInfo source{};
  source.systemFormat = TSQ_FORMAT_RAW;
  source.videoCount = 1;
  source.audioCount = 1;
  source.video[0] = {TSQ_VIDEO_RAW, 0, 0, format.frameRate, format.width, format.height};
  source.audio[0] = {TSQ_AUDIO_PCM, 0, 1, 16, format.sampleRate, 0};
  TsqSessionData rec{TSQ_SESSION_MEDIA_INFO, sizeof(TsqMediaInfo), &source};
  TsqMediaInfo target{};
  target.systemFormat = TSQ_FORMAT_MP4;
  target.videoCount = 1;
  target.audioCount = 1;
  target.video[0] = {TSQ_VIDEO_H264, 0, format.videoKbits, format.frameRate, format.width, format.height};
  target.audio[0] = {TSQ_AUDIO_AAC, 0, 1, 16, format.sampleRate, 64000};
  TsqTargetOption option{1, 10, {}};
  if (TSQ_SetSourceSessionInfo(session, 0, &rec) != TSQ_OK || TSQ_SetTargetMediaInfo(session, &target, &option) != TSQ_OK ||
      TSQ_RegisterMsgCallBack(session, TSQ_MSG_FINISHED, done, user) != TSQ_OK ||
      TSQ_Start(session, nullptr, path) != TSQ_OK) {
    KstDebugLog("export: the encoder refused %ux%u at %u Hz", format.width, format.height, format.sampleRate);
    TSQ_DestroyHandle(session);
    return nullptr;
  }
  return session;
}

uint32_t CExportWorker::Init(const KstExportWiring& wiring) {
  Release();
  video_ = wiring.composedVideo;
  audio_ = wiring.mixedAudio;
  track_ = wiring.video;
  SetRunState(0);
  return KST_OK;
}

void CExportWorker::SetRunState(uint32_t state) {
  state_ = state;
  wake_.Notify();
}

uint32_t CExportWorker::SetFrontTail(const KstFrontTail& frontTail) {
  frontTail_ = frontTail;
  return KST_OK;
}

uint32_t CExportWorker::SetOutputFormat(const KstOutputFormat& format) {
  width_ = format.width;
  height_ = format.height;
  rate_ = format.sampleRate ? format.sampleRate : 44100;
  return KST_OK;
}

uint32_t CExportWorker::Start(const char* target) {
  if (!target) return KST_ERR_PARAMETER;
  if (state_ == 6 || state_ == 3) return KST_ERR_CALLORDER;
  if (thread_.joinable()) thread_.join();
  if (session_) TSQ_DestroyHandle(session_);
  session_ = nullptr;
  target_ = target;
  temp_ = KstPartialPath(target_);
  finished_ = 0;
  finishError_ = 0;
  failed_ = 0;
  failCause_ = 0;
  sessionFailed_ = 0;
  done_ = 0;
  const uint32_t kbits = static_cast<uint32_t>(width_) * height_ >= 1920u * 1080u ? 5120 : 3584;
  session_ = KstOpenMp4Session({width_, height_, 30.0f, kbits, rate_}, temp_.c_str(), &CExportWorker::Message, this);
  if (!session_) {
    std::remove(temp_.c_str());
    return KST_ERR_RESOURCE;
  }
  if (clipSession_) GRV_DestroyHandle(clipSession_);
  clipSession_ = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  if (!clipSession_) {
    TSQ_Stop(session_);
    std::remove(temp_.c_str());
    return KST_ERR_RESOURCE;
  }
  exportedMs_ = 0;
  audioClockMs_ = 0;
  videoNumber_ = audioNumber_ = 0;
  intervals_.Reset();
  for (CFramePool* pool : {video_, audio_}) {
    if (pool) pool->AddListener(&wake_);
  }
  SetRunState(6);
  try {
    thread_ = std::thread(&CExportWorker::Run, this);
  } catch (...) {
    SetRunState(0);
    TSQ_Stop(session_);
    std::remove(temp_.c_str());
    Release();
    return KST_ERR_DECODER;
  }
  return KST_OK;
}

uint32_t CExportWorker::SetState(uint32_t state) {
  switch (state) {
    case kKstPaused:
    case kKstExporting:
      SetRunState(state);
      return KST_OK;
    case kKstStopped:
    case kKstIdle:
      return Stop();
    default:
      return KST_OK;
  }
}

uint32_t CExportWorker::Stop() {
  clipEnded_ = 1;
  SetRunState(1);
  Release();
  exportedMs_ = 0;
  audioClockMs_ = 0;
  finished_ = 0;
  failed_ = 0;
  failCause_ = 0;
  done_ = 0;
  video_ = audio_ = nullptr;
  track_ = nullptr;
  frontTail_ = KstFrontTail();
  SetRunState(0);
  return KST_OK;
}

uint32_t CExportWorker::GetProgress(float* out) const {
  if (!out) return KST_ERR_PARAMETER;
  if (failed_) {
    *out = kKstExportFailed;
    const uint32_t cause = failCause_.load();
    return cause ? cause : KST_ERR_MUXER;
  }
  if (done_) {
    *out = 1.0f;
    return KST_OK;
  }
  uint64_t total = track_ ? track_->GetTotal() : 0;
  if (!frontTail_.opening.empty()) total += kClipExtraMs;
  if (!frontTail_.closing.empty()) total += kClipExtraMs;
  const float share = total ? static_cast<float>(exportedMs_.load()) / static_cast<float>(total) : 0.0f;
  *out = std::min(share, 0.99f);
  return KST_OK;
}

uint32_t CExportWorker::Release() {
  if (thread_.joinable()) {
    SetRunState(1);
    thread_.join();
  }
  for (CFramePool* pool : {video_, audio_}) {
    if (pool) pool->RemoveListener(&wake_);
  }
  if (session_) {
    TSQ_Stop(session_);
    TSQ_DestroyHandle(session_);
    session_ = nullptr;
  }
  // A movie that did not complete is never left behind.
  if (!temp_.empty()) std::remove(temp_.c_str());
  if (clipSession_) GRV_DestroyHandle(clipSession_);
  clipSession_ = nullptr;
  MPROC_Destroy(clipAudio_);
  MPROC_Destroy(clipVideo_);
  clipAudio_ = clipVideo_ = nullptr;
  KstFree(clipFit_);
  clipFit_ = nullptr;
  clipFitCapacity_ = 0;
  std::vector<uint8_t>().swap(silence_);
  std::vector<uint8_t>().swap(clipPicture_);
  std::vector<uint8_t>().swap(clipTurned_);
  std::vector<uint8_t>().swap(clipBlack_);
  return KST_OK;
}

void CExportWorker::Message(TsqMessage* message, void* user) {
  auto* self = static_cast<CExportWorker*>(user);
  if (!self) return;
  if (message) self->finishError_ = message->error;
  self->finished_ = 1;
  self->wake_.Notify();
}

// A frame the session refuses is never offered again: its queue and writer
// fail for good (a full disk, a writer that ended), so the export fails.
bool CExportWorker::PutVideo(const uint8_t* data, uint32_t length, uint32_t stamp) {
  if (coverDue_) {
    // The cover is the movie's first picture, in the place of the one that
    // came first: the movie keeps its length and its pictures their times
    // against the sound.
    coverDue_ = false;
    data = frontTail_.cover;
    length = frontTail_.coverLength;
  }
  TsqFrameData rec{videoNumber_ + 1, stamp, length, const_cast<uint8_t*>(data)};
  if (const uint32_t r = TSQ_InputSourceData(session_, 3, &rec, sizeof(rec))) {
    KstDebugLog("export: picture %u refused (%x)", videoNumber_ + 1, r);
    sessionFailed_ = 1;
    return SessionFail(r);
  }
  ++videoNumber_;
  return true;
}

bool CExportWorker::ToSessionOrder(const uint8_t* picture, size_t w, size_t h) {
  try {
    turned_.resize(w * h * 3 / 2);
  } catch (const std::bad_alloc&) {
    return Fail(KST_ERR_RESOURCE);
  }
  KstCopySwappingChroma(picture, w, h, turned_.data());
  return true;
}

// Sound is stamped with the end of the block on the worker's sound clock.
bool CExportWorker::PutAudio(const uint8_t* data, uint32_t length) {
  const double end = audioClockMs_ + static_cast<double>(length) * 8000.0 / (static_cast<double>(rate_) * 16.0);
  TsqFrameData rec{audioNumber_ + 1, static_cast<uint32_t>(end), length, const_cast<uint8_t*>(data)};
  if (const uint32_t r = TSQ_InputSourceData(session_, 4, &rec, sizeof(rec))) {
    KstDebugLog("export: sound block %u refused (%x)", audioNumber_ + 1, r);
    sessionFailed_ = 1;
    return SessionFail(r);
  }
  ++audioNumber_;
  audioClockMs_ = end;
  return true;
}

bool CExportWorker::PadSound(double until) {
  const double frames = std::round((until - audioClockMs_) * rate_ / 1000.0);
  if (frames < 1) return true;
  if (silence_.empty()) silence_.assign(kSilenceBytes, 0);
  for (uint64_t bytes = 2 * static_cast<uint64_t>(frames); bytes > 0;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, kSilenceBytes));
    if (!PutAudio(silence_.data(), n)) return false;
    bytes -= n;
  }
  return true;
}

bool CExportWorker::FillSilence() {
  if (silence_.empty()) silence_.assign(kSilenceBytes, 0);
  const double d = static_cast<double>(kSilenceBytes) * 8000.0 / (static_cast<double>(rate_) * 16.0);
  while (audioClockMs_ + d <= exportedMs_) {
    if (!PutAudio(silence_.data(), kSilenceBytes)) return false;
  }
  return true;
}

int CExportWorker::ClipFrame(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  auto* self = static_cast<CExportWorker*>(user);
  if (!self) return 0;
  if (!info) {
    self->clipEnded_ = 1;
    self->wake_.Notify();
    return 0;
  }
  if (self->state_ != 1 && data && *data && length && *length > 0) {
    if (info->kind == GRV_FRAME_YUV420) {
      ++self->clipPictures_;
      self->clipLastMs_ = std::max(self->clipLastMs_.load(), info->time);
      self->ClipPicture(*info, static_cast<uint8_t*>(*data), *length);
    }
    if (info->kind == GRV_FRAME_PCM16) self->ClipSound(*info, static_cast<uint8_t*>(*data), *length);
  }
  if (info->last) {
    self->clipEnded_ = 1;
    self->wake_.Notify();
  }
  return 0;
}

// The clip's picture is copied into the worker's own buffer of at least the
// output size, in the plane order the decode library gives and the session
// takes (Y, V, U), turned as the clip asks to be shown, and fitted there into
// the output keeping its shape (black bands beside a clip of another shape,
// as on the timeline).
void CExportWorker::ClipPicture(const GRV_FRAME_INFOR& info, const uint8_t* data, int length) {
  size_t w = info.width, h = info.height;
  const size_t luma = w * h, chroma = (w / 2) * (h / 2);
  const size_t outSize = static_cast<size_t>(width_) * height_ * 3 / 2;
  if (!w || !h || (w | h) & 1 || static_cast<size_t>(length) < luma + 2 * chroma) return;
  clipPicture_.resize(std::max(luma + 2 * chroma, outSize));
  if (clipTurn_ != 0) {
    formats::TurnPicture420(data, static_cast<uint32_t>(w), static_cast<uint32_t>(h), clipTurn_,
                            clipPicture_.data());
    if (formats::TurnSwapsSides(clipTurn_)) std::swap(w, h);
  } else {
    std::memcpy(clipPicture_.data(), data, luma + 2 * chroma);
  }
  if (w != width_ || h != height_) {
    if (!clipVideo_ && MPROC_Create(&clipVideo_) != MPROC_OK) return;
    if (!kstcompose::FitBetweenBands(clipVideo_, clipPicture_.data(), static_cast<uint32_t>(clipPicture_.size()),
                                     static_cast<int32_t>(w), static_cast<int32_t>(h), width_, height_, MPROC_CR_FIRST,
                                     &clipFit_, &clipFitCapacity_))
      return;
  }
  // A clip of another frame rate keeps its speed: each picture goes out at
  // the output pictures nearest its own time, repeated or dropped.
  const uint32_t due = clipBaseMs_ + 33 + info.time;
  if (clipPictures_ == 1) {
    // Pictures that start after the clip does (after its sound, or an empty
    // edit) have black in front of them: the first one keeps its place.
    const uint8_t* black = KstBlackPicture(width_, height_, &clipBlack_);
    while (black && exportedMs_ + intervals_.Peek() + 16 < due) {
      const uint32_t stamp = exportedMs_ + intervals_.Next();
      if (!PutVideo(black, static_cast<uint32_t>(outSize), stamp)) return;
      exportedMs_ = stamp;
    }
  }
  while (exportedMs_ + intervals_.Peek() <= due + 16) {
    const uint32_t stamp = exportedMs_ + intervals_.Next();
    if (!PutVideo(clipPicture_.data(), static_cast<uint32_t>(outSize), stamp)) return;
    exportedMs_ = stamp;
  }
}

// The clip's sound becomes mono at the output rate: lower rates are
// up-sampled, higher ones converted down.
void CExportWorker::ClipSound(const GRV_FRAME_INFOR& info, const uint8_t* data, int length) {
  const uint32_t rate = info.rate.sampleRate;
  if (!rate || !info.width || info.height != 16) return;
  if (!clipAudio_ && MPROC_Create(&clipAudio_) != MPROC_OK) return;
  // The sound goes where its time puts it: silence up to a sound that starts
  // after the clip does.
  if (!PadSound(clipBaseMs_ + static_cast<double>(info.time))) return;
  std::vector<uint8_t> block(data, data + length);
  MPROC_AUDIO a{};
  a.data = block.data();
  a.length = length;
  a.sampleRate = static_cast<int32_t>(rate);
  a.channels = info.width;
  a.bitsPerSample = 16;
  const uint32_t to = std::min(rate, rate_);
  if (MPROC_ConvertAudio(clipAudio_, 1, static_cast<int32_t>(to), &a) != MPROC_OK || a.length <= 0) return;
  const uint8_t* out = block.data();
  size_t bytes = static_cast<size_t>(a.length);
  if (rate < rate_) {
    if (upsampler_.From() != rate) upsampler_.Reset(rate, rate_);
    clipSound_.clear();
    upsampler_.Convert(reinterpret_cast<const int16_t*>(block.data()), bytes / 2, &clipSound_);
    out = reinterpret_cast<const uint8_t*>(clipSound_.data());
    bytes = clipSound_.size() * 2;
  }
  if (bytes) PutAudio(out, static_cast<uint32_t>(bytes));
}

namespace {

// The length of a clip's video and the time one of its pictures lasts, from
// the file's own index: KST_OK; KST_ERR_DEMUXER when it cannot be probed,
// KST_ERR_DECODER when it is cut short.
uint32_t ClipLength(const std::string& path, uint32_t* duration, uint32_t* pictureMs, uint32_t* turn) {
  GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  if (!probe) return KST_ERR_RESOURCE;
  GRV_MEDIA_INFOR media{};
  const bool probed = GRV_GetSourceMediaInfor(probe, path.c_str(), &media) == GRV_OK && media.videoCount > 0 &&
                      media.video[0].duration > 0;
  GRV_DestroyHandle(probe);
  if (!probed) return KST_ERR_DEMUXER;
  // A clip that ends before the samples its index lists is damaged, even
  // though the probe gives the length that is left.
  if (media.video[0].reserved1 & GRV_VIDEO_CUT_SHORT) return KST_ERR_DECODER;
  *duration = media.video[0].duration;
  const float rate = media.video[0].frameRate;
  *pictureMs = rate >= 1.0f ? static_cast<uint32_t>(1000.0f / rate) + 1 : 1000;
  *turn = formats::NormalTurn(media.video[0].rotation);
  return KST_OK;
}

}  // namespace

// A clip counts as played when its pictures reached the end its index
// gives: a damaged file whose decoding ends early fails the export instead of
// making a shorter movie.
bool CExportWorker::PlayClip(const std::string& path) {
  uint32_t duration = 0, pictureMs = 0;
  if (const uint32_t r = ClipLength(path, &duration, &pictureMs, &clipTurn_)) {
    KstDebugLog("export: clip %s cannot be probed or is cut short", path.c_str());
    return Fail(r);
  }
  clipPictures_ = 0;
  clipLastMs_ = 0;
  GRV_INPUT_PARAM p{};
  p.path = path.c_str();
  p.start = 0;
  p.end = 0xFFFFFFFFu;
  p.callback = &CExportWorker::ClipFrame;
  p.user = this;
  p.audio = 1;
  clipEnded_ = 0;
  clipBaseMs_ = exportedMs_;
  upsampler_.Reset(0, 0);
  if (!clipSession_ || GRV_InputParam(clipSession_, &p) != GRV_OK) {
    KstDebugLog("export: clip %s cannot be decoded", path.c_str());
    return Fail(KST_ERR_DEMUXER);
  }
  for (;;) {
    const uint64_t mark = wake_.Mark();
    if (clipEnded_ || state_ == 1 || SessionBroken()) break;
    wake_.WaitFrom(mark);
  }
  GRV_Stop(clipSession_);
  if (state_ == 1) return false;
  if (SessionBroken()) return SessionFail(finishError_);
  // The last picture stands for the time up to the clip's end: two of its
  // durations, at least 100 ms, may lie between them.
  const uint32_t slack = std::max(2 * pictureMs, 100u);
  if (clipPictures_ == 0 || clipLastMs_ + slack < duration) {
    KstDebugLog("export: clip %s ended at %u of %u ms", path.c_str(), clipLastMs_.load(), duration);
    return Fail(KST_ERR_DECODER);
  }
  return true;
}

// The timeline ends with the end-of-stream frames of both composed pools.
bool CExportWorker::RunTimeline() {
  const uint32_t total = track_ ? track_->GetTotal() : 0;
  bool videoEnded = false, audioEnded = false;
  for (;;) {
    // Taken before the look at the state and the pools: what changes after
    // it ends the wait.
    const uint64_t mark = wake_.Mark();
    const uint32_t s = state_;
    if (s == 1) return false;
    if (SessionBroken()) return SessionFail(finishError_);
    if (s == 0 || s == 3) {
      wake_.WaitFrom(mark);
      continue;
    }
    FrameSlot* v = videoEnded ? nullptr : video_->GetReadableSlot();
    FrameSlot* a = audioEnded ? nullptr : audio_->GetReadableSlot();
    if (v && KstIsEnd(v->header)) {
      // A slice that could not be decoded leaves a hole in the movie: the
      // decode stage marks the end of such a run.
      if (v->header->marks & kKstMarkBroken) {
        KstDebugLog("export: a slice could not be decoded");
        return Fail(KST_ERR_DECODER);
      }
      videoEnded = true;
      video_->ReleaseSlot();
      v = nullptr;
    }
    if (a && KstIsEnd(a->header)) {
      audioEnded = true;
      audio_->ReleaseSlot();
      a = nullptr;
    }
    if (videoEnded && audioEnded) break;
    if (!v && !a) {
      wake_.WaitFrom(mark);
      continue;
    }
    if (v) {
      const uint32_t stamp = exportedMs_ + intervals_.Next();
      const uint8_t* picture = v->data;
      uint32_t length = v->dataLength;
      const KstFrameHeader* h = v->header;
      if (h && h->pixelFormat != kKstPixelYvu420 && uint64_t{h->width} * h->height * 3 / 2 <= v->dataLength) {
        // The session takes Y, V, U: a picture in the pools' order is turned
        // here, the one place on the way to the movie where the order changes.
        if (!ToSessionOrder(v->data, h->width, h->height)) return false;
        picture = turned_.data();
        length = static_cast<uint32_t>(turned_.size());
      }
      if (!PutVideo(picture, length, stamp)) return false;
      exportedMs_ = stamp;
      video_->ReleaseSlot();
    }
    if (a) {
      if (!PutAudio(a->data, a->dataLength)) return false;
      audio_->ReleaseSlot();
      // A picture lasts more than one sound block (2.5 at 48 kHz): the sound
      // up to the picture's time follows it, or the sound left behind would
      // fill the sound pools and hold the decoder up, pictures and all.
      while (v && audioClockMs_ < exportedMs_ && (a = audio_->GetReadableSlot()) && !KstIsEnd(a->header)) {
        if (!PutAudio(a->data, a->dataLength)) return false;
        audio_->ReleaseSlot();
      }
    }
  }
  // A timeline that stopped short of its length is a failed export, not a
  // shorter movie.
  if (exportedMs_ + kShortTolerance < total) {
    KstDebugLog("export: timeline ended at %u of %u ms", exportedMs_.load(), total);
    return Fail(KST_ERR_DECODER);
  }
  return true;
}

bool CExportWorker::Finish() {
  TsqFrameData end{videoNumber_ + 1, 0, TSQ_FRAME_END_LENGTH, nullptr};
  if (const uint32_t r = TSQ_InputSourceData(session_, 3, &end, sizeof(end))) return SessionFail(r);
  for (;;) {
    const uint64_t mark = wake_.Mark();
    if (finished_ || state_ == 1) break;
    wake_.WaitFrom(mark);
  }
  if (!finished_) return false;
  if (finishError_) return SessionFail(finishError_);
  if (const uint32_t r = TSQ_Stop(session_)) return SessionFail(r);
  int error = 0;
  if (!KstCommitPartial(temp_, target_, &error)) return Fail(KstWriteFailure(error, KST_ERR_MUXER));
  return true;
}

void CExportWorker::Run() {
  bool ok = session_ && video_ && audio_;
  coverDue_ = frontTail_.cover && frontTail_.coverLength;
  if (ok && !frontTail_.opening.empty()) ok = PlayClip(frontTail_.opening);
  if (ok) ok = FillSilence() && RunTimeline();
  if (ok && !frontTail_.closing.empty()) ok = PlayClip(frontTail_.closing);
  ok = ok && FillSilence() && Finish();
  if (!ok) {
    if (session_) TSQ_Stop(session_);
    std::remove(temp_.c_str());
    // Reported once nothing of the movie is left on the disk.
    failed_ = 1;
  }
  done_ = 1;
}
