// MP4 file muxer over the MP4 writer.
#include "mux/iso_muxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "plat.h"

namespace {

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a new file beside path under a name no other file has ("<path>.<tag>
// <process>-<number>"), exclusively: an existing file or link of that name is
// never opened, the next number is tried. Mode goes through the umask. The
// descriptor as a stream, its name in *made; null when the folder takes no
// file.
std::FILE* CreateBeside(const std::string& path, const char* tag, mode_t mode, std::string* made) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = path + "." + tag + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd;
    do {
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
      ::close(fd);
      ::unlink(name.c_str());
      return nullptr;
    }
    *made = name;
    return f;
  }
  return nullptr;
}

// The frame rate that durations are made from: a rate a source's damaged
// timing fields make tiny (or none) would give durations past 32 bits, so
// only rates from one picture in 16 seconds up are taken, else 25.
float UsableRate(float rate) { return rate >= 0.0625f ? rate : 25.0f; }

// Flushes a folder's entries (a rename in it) to the disk.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

CISOMuxer::~CISOMuxer() { ReleaseAll(); }

void CISOMuxer::ReleaseWriter() {
  if (context_) Mp4Writer_Destroy(context_);
  context_ = nullptr;
  Plat_AlignedFree(contextMemory_);
  contextMemory_ = nullptr;
  Plat_AlignedFree(buffer_);
  buffer_ = nullptr;
  bufferCapacity_ = 0;
}

void CISOMuxer::DropFiles() {
  if (temp_) {
    std::fclose(temp_);
    ::unlink(tempPath_.c_str());
  }
  temp_ = nullptr;
  tempPath_.clear();
  if (!outPath_.empty()) ::unlink(outPath_.c_str());
  outPath_.clear();
  writeFailure_ = TSQ_IE_OK;
}

void CISOMuxer::ReleaseAll() {
  ReleaseWriter();
  DropFiles();
}

bool CISOMuxer::ReserveBuffer(uint64_t size) {
  if (buffer_ && bufferCapacity_ >= size) return true;
  if (size < kBufferBytes) size = kBufferBytes;
  if (size > SIZE_MAX / 2) return false;
  auto* p = static_cast<uint8_t*>(Plat_AlignedAlloc(static_cast<size_t>(size), 32));
  if (!p) return false;
  Plat_AlignedFree(buffer_);
  buffer_ = p;
  bufferCapacity_ = size;
  return true;
}

TsqResult CISOMuxer::OpenTarget(const TsqMediaInfo*, const char* path) {
  if (!path) return TSQ_IE_BAD_ARG;
  std::string target(path);
  const size_t dot = target.rfind('.');
  const size_t slash = target.rfind('/');
  // A movie's name carries its extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return TSQ_IE_NO_MEMORY;
  }
  ReleaseAll();
  pending_ = true;
  // The media data's file is made now: a target in a missing or read-only
  // folder is refused at the start instead of failing with the first frame.
  temp_ = CreateBeside(target, "data", 0600, &tempPath_);
  if (!temp_) return TsqWriteFailure(errno, TSQ_IE_BAD_ARG);
  targetPath_ = target;
  return TSQ_IE_OK;
}

TsqResult CISOMuxer::Initialise(const TsqMuxFrame& frame) {
  ReleaseWriter();
  const uint32_t videoType = StreamTypeOfCodec(frame.videoCodec);
  if (videoType == 0) return TSQ_IE_NO_MUXER;  // an MP4 target needs video
  std::memset(&param_, 0, sizeof param_);
  param_.mode = 1;
  param_.trackFlags = kMp4TrackVideo;
  param_.videoStreamType = videoType;
  const uint32_t audioType = StreamTypeOfCodec(frame.audioCodec);
  if (audioType != 0) {
    if (frame.channels != 1 && frame.channels != 2) return TSQ_IE_BAD_ARG;
    param_.trackFlags = kMp4TrackVideo | kMp4TrackAudio;
    param_.audioStreamType = audioType;
    param_.channelsMinusOne = frame.channels - 1u;
    param_.sampleRate = frame.sampleRate;
  }
  param_.width = frame.width;
  param_.height = frame.height;
  const float rate = UsableRate(frame.frameRate);
  param_.videoFrameDuration = static_cast<uint32_t>(90000.0 / rate);

  if (Mp4Writer_GetMemSize(&param_) != media::kOk) return TSQ_IE_NO_MEMORY;
  contextMemory_ = Plat_AlignedAlloc(param_.memSize, 64);
  if (!contextMemory_) return TSQ_IE_NO_MEMORY;
  param_.mem = contextMemory_;
  if (Mp4Writer_Create(&param_, &context_) != media::kOk) {
    context_ = nullptr;
    return TSQ_IE_NO_MEMORY;
  }
  if (!ReserveBuffer(kBufferBytes)) return TSQ_IE_NO_MEMORY;
  if (!temp_) return TSQ_IE_NOT_READY;  // no target, or finished
  timeBase_ = 0;
  pictures_ = 0;
  sourceClock_ = frame.sourceClock != 0;
  earliestPicture_ = 0;
  soundTimed_ = false;
  soundStart_ = 0;
  return TSQ_IE_OK;
}

TsqResult CISOMuxer::InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) {
  if (!frame || !data || len == 0) return TSQ_IE_BAD_ARG;
  if (pending_) {
    TsqResult r = Initialise(*frame);
    if (r != TSQ_IE_OK) return r;
    pending_ = false;
  }
  if (!context_ || !temp_) return TSQ_IE_NOT_READY;  // finished
  const float rate = UsableRate(frame->frameRate);

  Mp4WriterFrame f{};
  switch (frame->frameType) {
    case TSQ_FRAME_I:
      f.kind = kMp4KindKey;
      if (frame->frameNumber == 0) timeBase_ = frame->timeStamp;
      break;
    case TSQ_FRAME_P: f.kind = kMp4KindP; break;
    case TSQ_FRAME_B: f.kind = kMp4KindB; break;
    case TSQ_FRAME_AUDIO:
    case TSQ_FRAME_AUDIO2: f.kind = kMp4KindAudio; break;
    default: return TSQ_IE_NO_MUXER;
  }
  if (f.kind == kMp4KindAudio) {
    f.decodeTimeMs = frame->timeStamp;
    f.audioDelay = frame->audioDelay;
    f.audioPadding = frame->audioPadding;
  } else {
    const int64_t sinceBase = int64_t(frame->timeStamp) - int64_t(timeBase_);
    if (frame->reorderFlag == 0) {
      f.decodeTimeMs = sinceBase > 0 ? static_cast<uint32_t>(sinceBase) : 0;
    } else {
      // Decode times from the frame count; the presentation order goes into
      // composition offsets, lifted by five frame durations to stay positive.
      const auto decode = static_cast<uint32_t>(double(frame->frameNumber) * 1000.0 / rate);
      const int64_t offset = sinceBase - decode + static_cast<int64_t>(5000.0 / rate);
      f.decodeTimeMs = decode;
      f.compositionOffsetMs = offset > 0 ? static_cast<uint32_t>(offset) : 0;
    }
  }
  f.keyFlag = f.kind == kMp4KindKey ? 1 : 0;
  f.frameNumber = frame->frameNumber;
  f.data = data;
  f.len = len;
  // Length prefixes can exceed 3-byte start codes by one byte per unit.
  if (!ReserveBuffer(uint64_t(len) + len / 3 + 16)) return TSQ_IE_NO_MEMORY;
  f.out = buffer_;
  f.outCapacity = bufferCapacity_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bufferCapacity_);
  if (Mp4Writer_InputFrame(context_, &f) != media::kOk) return TSQ_IE_NO_MUXER;
  if (f.kind != kMp4KindAudio) {
    ++pictures_;
    // With composition offsets the track is presented from its earliest
    // picture on; without them from the first.
    if (frame->reorderFlag) {
      earliestPicture_ = std::min<int64_t>(earliestPicture_, int64_t(frame->timeStamp) - timeBase_);
    }
  } else if (!soundTimed_ && (param_.trackFlags & kMp4TrackAudio)) {
    // The sound starts with its first frame, the edit list hiding the
    // encoder's priming.
    soundTimed_ = true;
    soundStart_ = frame->timeStamp;
  }
  if (f.outLen) {
    if (writeFailure_ == TSQ_IE_OK &&
        (std::fwrite(buffer_, 1, f.outLen, temp_) != f.outLen || std::fflush(temp_) != 0)) {
      writeFailure_ = TsqWriteFailure(errno, TSQ_IE_NO_MUXER);
    }
    // The sample is in the index already: a lost write spoils the whole movie.
    if (writeFailure_ != TSQ_IE_OK) return writeFailure_;
  }
  return TSQ_IE_OK;
}

TsqResult CISOMuxer::FinishTarget() {
  if (!temp_) return TSQ_IE_NOT_READY;
  // Without a picture there is no movie: nothing is written.
  const TsqResult r = context_ && buffer_ && pictures_ > 0 ? WriteTarget() : TSQ_IE_NO_MUXER;
  DropFiles();
  return r;
}

// The index, then the media data, into a new file beside the target that
// replaces the target once it is on the disk.
TsqResult CISOMuxer::WriteTarget() {
  if (writeFailure_ != TSQ_IE_OK) return writeFailure_;
  if (sourceClock_) {
    // The earliest track starts the movie; the other one keeps its place
    // against it behind an empty edit.
    const int64_t picture = int64_t{timeBase_} + earliestPicture_;
    const int64_t origin = soundTimed_ ? std::min<int64_t>(picture, soundStart_) : picture;
    auto after = [origin](int64_t t) { return static_cast<uint32_t>(std::min<int64_t>(t - origin, UINT32_MAX)); };
    if (Mp4Writer_SetTrackStart(context_, kMp4TrackVideo, after(picture)) != media::kOk) return TSQ_IE_NO_MUXER;
    if (soundTimed_ && Mp4Writer_SetTrackStart(context_, kMp4TrackAudio, after(soundStart_)) != media::kOk) {
      return TSQ_IE_NO_MUXER;
    }
  }
  uint64_t indexBytes = 0;
  if (Mp4Writer_GetIndexSize(context_, &indexBytes) != media::kOk || !ReserveBuffer(indexBytes)) {
    return TSQ_IE_NO_MUXER;
  }
  std::memset(buffer_, 0, static_cast<size_t>(indexBytes));
  Mp4WriterOutput out{buffer_, bufferCapacity_, 0};
  if (Mp4Writer_Finish(context_, &out) != media::kOk) return TSQ_IE_NO_MUXER;
  std::FILE* movie = CreateBeside(targetPath_, "movie", 0666, &outPath_);
  if (!movie) return TsqWriteFailure(errno, TSQ_IE_NO_MUXER);
  // The first failed step's errno, for the code that names the cause.
  int error = 0;
  auto step = [&error](bool ok) {
    if (!ok && error == 0) error = errno ? errno : EIO;
    return ok;
  };
  bool failed = !step(std::fwrite(buffer_, 1, static_cast<size_t>(out.length), movie) == out.length);
  std::rewind(temp_);
  const size_t chunk = static_cast<size_t>(bufferCapacity_);
  while (!failed) {
    const size_t n = std::fread(buffer_, 1, chunk, temp_);
    if (n == 0) {
      if (std::ferror(temp_)) failed = !step(false);
      break;
    }
    failed = !step(std::fwrite(buffer_, 1, n, movie) == n);
  }
  if (!step(std::fflush(movie) == 0 && ::fsync(::fileno(movie)) == 0)) failed = true;
  if (!step(std::fclose(movie) == 0)) failed = true;
  if (!failed && !step(std::rename(outPath_.c_str(), targetPath_.c_str()) == 0)) failed = true;
  if (failed) return TsqWriteFailure(error, TSQ_IE_NO_MUXER);
  outPath_.clear();
  // The rename itself goes to the disk too (some file systems cannot sync a
  // folder; the movie is in place either way).
  SyncFolder(FolderOf(targetPath_));
  return TSQ_IE_OK;
}

TsqResult CISOMuxer::GetOutput(TsqMuxOutput* out, const uint8_t**, uint32_t*) {
  return out ? TSQ_IE_UNSUPPORTED : TSQ_IE_BAD_ARG;
}

TsqResult CISOMuxer::SetSwitchLimits(uint32_t, uint32_t) { return TSQ_IE_UNSUPPORTED; }
