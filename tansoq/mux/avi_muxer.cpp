// AVI file muxer.
#include "mux/avi_muxer.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include <unistd.h>

#include "formats/byte_order.h"

namespace {

constexpr uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

constexpr uint32_t kStreamListBytes = 2048;
constexpr uint32_t kVideoListOffset = 88;
constexpr uint32_t kAudioListOffset = kVideoListOffset + kStreamListBytes;
constexpr uint32_t kIndexFlagKey = 0x10;

bool IsAudio(uint32_t frameType) { return frameType == TSQ_FRAME_AUDIO || frameType == TSQ_FRAME_AUDIO2; }

bool IsVideo(uint32_t frameType) {
  return (frameType >= TSQ_FRAME_I && frameType <= TSQ_FRAME_V5) || frameType == TSQ_FRAME_B;
}

// Little-endian writer over the header area.
class AreaWriter {
 public:
  explicit AreaWriter(uint8_t* area) : area_(area) {}
  void U32(uint32_t v) { formats::StoreLE32(area_ + at_, v), at_ += 4; }
  void U16(uint16_t v) { formats::StoreLE16(area_ + at_, v), at_ += 2; }
  void Tag(const char* s) { U32(FourCC(s)); }
  void Zeros(uint32_t n) { std::memset(area_ + at_, 0, n), at_ += n; }
  void Seek(uint32_t at) { at_ = at; }
  uint32_t At() const { return at_; }
  // A "JUNK" chunk that fills the area up to end.
  void JunkTo(uint32_t end) {
    Tag("JUNK");
    U32(end - at_ - 4);
    Zeros(end - at_);
  }

 private:
  uint8_t* area_;
  uint32_t at_ = 0;
};

TsqResult WriteAll(PlatFile f, const void* data, uint32_t n) {
  errno = 0;
  if (Plat_WriteFile(f, n, data) != n) return TsqWriteFailure(errno, TSQ_IE_OPEN_FILE);
  return TSQ_IE_OK;
}

}  // namespace

uint32_t CAVIMuxer::AviCodeOfCodec(uint32_t codec) {
  switch (codec) {
    case TSQ_VIDEO_MPEG4: return FourCC("MP4V");
    case TSQ_VIDEO_MJPEG: return FourCC("MJPG");
    case TSQ_VIDEO_H264: return FourCC("H264");
    case TSQ_VIDEO_RESERVED_811: return FourCC("MP41");
    case TSQ_VIDEO_RESERVED_812: return FourCC("MP42");
    case TSQ_VIDEO_RESERVED_813: return FourCC("MP43");
    case TSQ_VIDEO_RESERVED_822: return FourCC("WMV2");
    case TSQ_AUDIO_MPEG: return 0x50;
    case TSQ_AUDIO_G711U: return 7;
    case TSQ_AUDIO_G711A: return 6;
    case TSQ_AUDIO_RESERVED_8011: return 0x161;
    default: return 0;
  }
}

CAVIMuxer::~CAVIMuxer() { Finalise(); }

TsqResult CAVIMuxer::OpenTarget(const TsqMediaInfo* target, const char* path) {
  if (!target || !path) return TSQ_IE_BAD_ARG;
  videoCodec_ = target->videoCount ? target->video[0].codec : 0;
  if (videoCodec_ == TSQ_VIDEO_H264_OLD) videoCodec_ = TSQ_VIDEO_H264;
  if (!AviCodeOfCodec(videoCodec_) || videoCodec_ >= TSQ_AUDIO_HEADER_ONLY) return TSQ_IE_UNSUPPORTED;
  audioCodec_ = channels_ = bitsPerSample_ = sampleRate_ = bitrate_ = 0;
  if (target->audioCount) {
    const TsqAudioEntry& a = target->audio[0];
    audioCodec_ = a.codec;
    channels_ = a.channels;
    bitsPerSample_ = a.bitsPerSample;
    sampleRate_ = a.sampleRate;
    bitrate_ = a.bitrate;
  }
  // No file is made before the first frame, but a folder that takes none is
  // named now instead of failing with the first picture.
  const TsqResult r = TsqCheckFolderTakesFile(path);
  if (r != TSQ_IE_OK) return r;
  sourcePath_ = path;
  currentPath_ = path;
  writeFailure_ = TSQ_IE_OK;
  filesMade_ = 0;
  targetSet_ = true;
  return TSQ_IE_OK;
}

TsqResult CAVIMuxer::GetOutput(TsqMuxOutput* out, const uint8_t**, uint32_t*) {
  return out ? TSQ_IE_UNSUPPORTED : TSQ_IE_BAD_ARG;
}

TsqResult CAVIMuxer::SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs) {
  if (sizeBytes >= 1048576u && sizeBytes < kMaxFileBytes) sizeLimit_ = sizeBytes;
  if (timeMs >= 8000u && timeMs < 7200000u) timeLimit_ = timeMs / 1000u;
  return TSQ_IE_OK;
}

void CAVIMuxer::SetFileNameCallback(TsqFileNameCallback callback, void* user) {
  nameCallback_ = callback;
  nameUser_ = user;
}

TsqResult CAVIMuxer::OpenFile(const std::string& path) {
  TsqResult r = Finalise();
  if (r != TSQ_IE_OK) return r;
  if (nameCallback_) nameCallback_(path.c_str(), nameUser_);
  file_ = Plat_OpenFile(path.c_str(), PLAT_FILE_WRITE_NEW);
  if (!file_) return Failed(TsqWriteFailure(errno, TSQ_IE_OPEN_FILE));
  fileMade_ = true;
  ++filesMade_;
  currentPath_ = path;
  return TSQ_IE_OK;
}

TsqResult CAVIMuxer::SwitchFile() {
  TsqResult r = Finalise();
  if (r != TSQ_IE_OK) return r;
  std::tm now{};
  if (clock_) {
    now = clock_();
  } else {
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
  }
  return OpenFile(TsqSplitFileName(sourcePath_, now, &lastTimeName_, &sequence_));
}

TsqResult CAVIMuxer::InputFrame(const TsqMuxFrame* frame, const uint8_t* data, uint32_t len) {
  if (!frame || !data) return TSQ_IE_BAD_ARG;
  if (!targetSet_) return TSQ_IE_NOT_READY;
  // Once the target could not be written, nothing more goes into it.
  if (writeFailure_ != TSQ_IE_OK) return writeFailure_;
  const uint32_t type = frame->frameType;
  if (!IsVideo(type) && !IsAudio(type)) return TSQ_IE_UNSUPPORTED;
  if (len > kWriteBufferBytes - 8) return TSQ_IE_FULL;
  if (!file_) {
    // The first file takes the target's own path; a file that was finished
    // (at the size cap) is never opened again: the next split name follows.
    TsqResult r = fileMade_ ? SwitchFile() : OpenFile(currentPath_);
    if (r != TSQ_IE_OK) return r;
  }
  if (write_.empty()) {
    try {
      write_.resize(kWriteBufferBytes);
      index_.reserve(kIndexStartBytes);
    } catch (const std::bad_alloc&) {
      write_.clear();
      return TSQ_IE_NO_MEMORY;
    }
  }
  if (type == TSQ_FRAME_I || type == TSQ_FRAME_I2) {
    // A file that holds nothing yet is not switched away from.
    if (headersWritten_ && videoKnown_ && (frame->width != width_ || frame->height != height_)) {
      TsqResult r = SwitchFile();
      if (r != TSQ_IE_OK) return r;
    }
    width_ = frame->width;
    height_ = frame->height;
    frameRate_ = frame->frameRate;
    videoKnown_ = true;
    const double seconds = std::fabs(frameRate_) > 0.01f ? videoFrames_ / static_cast<double>(frameRate_) : 0.0;
    if (headersWritten_ && (sizeLimit_ < moviBytes_ + indexBytes_ || timeLimit_ < seconds)) {
      TsqResult r = SwitchFile();
      if (r != TSQ_IE_OK) return r;
    }
  }
  return WriteFrame(*frame, data, len);
}

TsqResult CAVIMuxer::WriteFrame(const TsqMuxFrame& frame, const uint8_t* data, uint32_t len) {
  if (!headersWritten_) {
    uint8_t area[kHeaderBytes + 12];
    BuildHeader(area);
    TsqResult r = WriteAll(file_, area, sizeof area);
    if (r != TSQ_IE_OK) return Failed(r);
    headersWritten_ = true;
  }
  const bool audio = IsAudio(frame.frameType);
  if (audio && !AudioInAvi()) return TSQ_IE_OK;
  const uint32_t id = audio ? FourCC("01wb") : FourCC("00dc");
  const uint32_t pad = len & 1;
  // The index entry is made room for first, so that a full index leaves
  // the file as it was.
  const uint32_t entryBytes = indexBytes_ == 0 ? 24 : 16;
  if (index_.size() + entryBytes > index_.capacity()) {
    const size_t grown = index_.capacity() + kIndexStepBytes;
    if (grown > kIndexMaxBytes) return TSQ_IE_NO_MEMORY;
    try {
      index_.reserve(grown);
    } catch (const std::bad_alloc&) {
      return TSQ_IE_NO_MEMORY;
    }
  }
  formats::StoreLE32(write_.data(), id);
  formats::StoreLE32(write_.data() + 4, len);
  std::memcpy(write_.data() + 8, data, len);
  if (pad) write_[8 + len] = 0;
  TsqResult r = WriteAll(file_, write_.data(), 8 + len + pad);
  if (r != TSQ_IE_OK) return Failed(r);
  moviBytes_ += 8u + len + pad;

  uint8_t entry[24];
  uint8_t* e = entry;
  uint32_t offset = 4;
  if (indexBytes_ == 0) {
    formats::StoreLE32(e, FourCC("idx1"));
    formats::StoreLE32(e + 4, 0);  // patched when the file is finished
    e += 8;
  } else {
    offset = lastOffset_ + lastSize_ + lastPad_ + 8;
  }
  formats::StoreLE32(e, id);
  formats::StoreLE32(e + 4, audio || frame.frameType == TSQ_FRAME_I ? kIndexFlagKey : 0);
  formats::StoreLE32(e + 8, offset);
  formats::StoreLE32(e + 12, len);
  index_.insert(index_.end(), entry, entry + entryBytes);
  indexBytes_ += entryBytes;
  lastOffset_ = offset;
  lastSize_ = len;
  lastPad_ = pad;
  if (audio) {
    ++audioChunks_;
    audioBytes_ += len;
  } else {
    ++videoFrames_;
  }
  if (moviBytes_ > capBytes_) return Finalise();
  return TSQ_IE_OK;
}

void CAVIMuxer::BuildHeader(uint8_t* area) const {
  std::memset(area, 0, kHeaderBytes + 12);
  const bool audio = AudioInAvi();
  float rate = frameRate_;
  // No rate (or one no picture rate can be) makes 25 pictures a second.
  if (!(rate > 0.01f)) rate = 25.0f;
  const uint32_t fourcc = AviCodeOfCodec(videoCodec_);
  const uint32_t frames = videoFrames_;
  AreaWriter w(area);
  w.Tag("RIFF");
  w.U32(static_cast<uint32_t>(moviBytes_ + indexBytes_ + 8184));
  w.Tag("AVI ");
  w.Tag("LIST");
  w.U32(8172);
  w.Tag("hdrl");
  w.Tag("avih");
  w.U32(56);
  w.U32(static_cast<uint32_t>(1000000.0 / rate));
  w.U32(0);
  w.U32(0);
  w.U32(0x910);
  w.U32(videoFrames_ + audioChunks_);
  w.U32(0);
  w.U32(audio ? 2 : 1);
  w.U32(1048576);
  w.U32(width_);
  w.U32(height_);
  w.Zeros(16);

  // Video stream list.
  uint32_t scale = 1;
  uint32_t videoRate;
  if (std::fabs(rate - std::round(rate)) < 0.0001f) {
    videoRate = static_cast<uint32_t>(std::round(rate));
  } else {
    scale = 1000000;
    videoRate = static_cast<uint32_t>(static_cast<double>(rate) * 1000000.0);
  }
  const bool wmv2 = fourcc == FourCC("WMV2");
  w.Seek(kVideoListOffset);
  w.Tag("LIST");
  w.U32(kStreamListBytes - 8);
  w.Tag("strl");
  w.Tag("strh");
  w.U32(56);
  w.Tag("vids");
  w.U32(fourcc);
  w.U32(0);
  w.U32(0);
  w.U32(0);
  w.U32(scale);
  w.U32(videoRate);
  w.U32(0);
  w.U32(frames);
  w.U32(0x100000);
  w.U32(0);
  w.U32(0);
  w.U16(0);
  w.U16(0);
  w.U16(static_cast<uint16_t>(width_));
  w.U16(static_cast<uint16_t>(height_));
  w.Tag("strf");
  w.U32(wmv2 ? 44 : 40);
  w.U32(wmv2 ? 44 : 40);
  w.U32(width_);
  w.U32(height_);
  w.U16(1);
  w.U16(24);
  w.U32(fourcc);
  w.U32(width_ * height_ * 3);
  w.Zeros(16);
  if (wmv2) {
    static const uint8_t kWmv2Extra[4] = {0xC8, 0xF4, 0xB4, 0x80};
    std::memcpy(area + w.At(), kWmv2Extra, 4);
    w.Seek(w.At() + 4);
  }
  w.JunkTo(kVideoListOffset + kStreamListBytes);

  if (audio) {
    const uint32_t tag = AviCodeOfCodec(audioCodec_);
    const uint32_t channels = channels_ ? channels_ : 1;
    uint32_t strhScale = 1, strhRate = 8000, sampleSize = 1;
    uint32_t blockAlign = channels, bits = 8, average = 8000 * channels, extra = 0;
    if (audioCodec_ == TSQ_AUDIO_MPEG) {
      strhScale = 1152, strhRate = sampleRate_, sampleSize = 0;
      blockAlign = 1152, bits = 0, average = 8000, extra = 22;
    } else if (audioCodec_ == TSQ_AUDIO_RESERVED_8011) {
      strhScale = 2048, strhRate = sampleRate_, sampleSize = 512;
      blockAlign = 512, bits = 16, average = 8000, extra = 10;
    }
    w.Seek(kAudioListOffset);
    w.Tag("LIST");
    w.U32(kStreamListBytes - 8);
    w.Tag("strl");
    w.Tag("strh");
    w.U32(56);
    w.Tag("auds");
    w.U32(tag);
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.U32(strhScale);
    w.U32(strhRate);
    w.U32(0);
    // The length counts the stream's units of scale / rate: frames for MPEG
    // audio, samples (blocks) where each block is a sample.
    w.U32(sampleSize ? static_cast<uint32_t>(audioBytes_ / blockAlign) : audioChunks_);
    w.U32(0x3000);
    w.U32(0xFFFFFFFFu);
    w.U32(sampleSize);
    w.Zeros(8);
    w.Tag("strf");
    w.U32(18 + extra);
    w.U16(static_cast<uint16_t>(tag));
    w.U16(static_cast<uint16_t>(channels));
    w.U32(sampleRate_);
    w.U32(average);
    w.U16(static_cast<uint16_t>(blockAlign));
    w.U16(static_cast<uint16_t>(bits));
    w.U16(static_cast<uint16_t>(extra));
    if (audioCodec_ == TSQ_AUDIO_MPEG) {
      w.U16(2);  // layer
      w.U32(bitrate_);
      w.U16(channels == 1 ? 8 : 1);
      w.U16(0);
      w.U16(1);
      w.U16(16);
      w.U32(0);
      w.U32(0);
    } else if (audioCodec_ == TSQ_AUDIO_RESERVED_8011) {
      w.U32(0);
      w.U16(1);
      w.U32(0);
    }
    w.JunkTo(kAudioListOffset + kStreamListBytes);
  }
  w.JunkTo(kHeaderBytes);
  w.Tag("LIST");
  w.U32(static_cast<uint32_t>(moviBytes_ - 8));
  w.Tag("movi");
}

TsqResult CAVIMuxer::FinishTarget() {
  // A target that no picture reached is no movie: its only file goes.
  const bool noPicture = filesMade_ == 0 || (filesMade_ == 1 && file_ && videoFrames_ == 0);
  if (writeFailure_ == TSQ_IE_OK && targetSet_ && noPicture) {
    TsqDropFile(&file_, file_ ? currentPath_ : std::string());
    ResetFile();
    return TSQ_IE_NO_MUXER;
  }
  const TsqResult r = Finalise();
  return r != TSQ_IE_OK ? r : writeFailure_;
}

void CAVIMuxer::DiscardTarget() {
  TsqDropFile(&file_, file_ ? currentPath_ : std::string());
  ResetFile();
}

TsqResult CAVIMuxer::Failed(TsqResult r) {
  TsqDropFile(&file_, file_ ? currentPath_ : std::string());
  ResetFile();
  if (writeFailure_ == TSQ_IE_OK) writeFailure_ = r;
  return r;
}

void CAVIMuxer::ResetFile() {
  index_.clear();
  moviBytes_ = 12;
  indexBytes_ = 0;
  videoFrames_ = audioChunks_ = 0;
  audioBytes_ = 0;
  headersWritten_ = false;
  lastOffset_ = lastSize_ = lastPad_ = 0;
}

TsqResult CAVIMuxer::Finalise() {
  if (!file_) return TSQ_IE_OK;
  TsqResult r = TSQ_IE_OK;
  if (headersWritten_) {
    if (indexBytes_) {
      formats::StoreLE32(index_.data() + 4, indexBytes_ - 8);
      r = WriteAll(file_, index_.data(), indexBytes_);
    }
    if (r == TSQ_IE_OK) {
      uint8_t area[kHeaderBytes + 12];
      BuildHeader(area);
      if (Plat_SeekFile(file_, 0, 0, 0) != 0) {
        r = TsqWriteFailure(errno, TSQ_IE_OPEN_FILE);
      } else {
        r = WriteAll(file_, area, sizeof area);
      }
    }
  }
  // A file that could not be completed is no movie: it goes.
  if (r != TSQ_IE_OK) return Failed(r);
  errno = 0;
  if (Plat_CloseFile(file_) != 1) {
    file_ = nullptr;
    ::unlink(currentPath_.c_str());
    r = TsqWriteFailure(errno, TSQ_IE_OPEN_FILE);
    if (writeFailure_ == TSQ_IE_OK) writeFailure_ = r;
  }
  file_ = nullptr;
  ResetFile();
  return r;
}
