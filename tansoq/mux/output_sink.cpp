#include "mux/output_sink.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kDataTypeVideo = 1;
constexpr uint32_t kDataTypeHeader = 4;
// Time a video packet adds when its time stamp does not move forward.
constexpr uint32_t kRepeatedPictureMs = 40;

}  // namespace

COutputSink::COutputSink() { Plat_InitLock(&lock_); }

COutputSink::~COutputSink() {
  Close();
  Plat_DeleteLock(&lock_);
}

TsqResult COutputSink::SetHeader(const void* data, uint32_t len) {
  if (!data && len) return TSQ_IE_BAD_ARG;
  try {
    header_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
  } catch (const std::bad_alloc&) {
    return TSQ_IE_NO_MEMORY;
  }
  return TSQ_IE_OK;
}

void COutputSink::SetDataCallback(TsqTargetDataCallback fn, void* user) {
  dataCallback_ = fn;
  dataUser_ = user;
}

void COutputSink::SetNewFileCallback(TsqFileNameCallback fn, void* user) {
  newFileCallback_ = fn;
  newFileUser_ = user;
}

TsqResult COutputSink::SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs) {
  if (sizeBytes >= 1048576u && sizeBytes <= 2147483647u) sizeLimit_ = sizeBytes;
  if (timeMs >= 8000u && timeMs <= 7199999u) timeLimit_ = timeMs;
  return TSQ_IE_OK;
}

void COutputSink::SetClock(std::function<std::tm()> clock) { clock_ = std::move(clock); }

// Creates the file and writes the header into it; the current file is not
// touched, so a failure leaves everything as it was (a file made without its
// whole header is removed). A file that cannot be made answers
// TsqWriteFailure's code for its cause, or otherwise.
static TsqResult CreateWithHeader(const std::string& path, const std::vector<uint8_t>& header, PlatFile* out,
                                  TsqResult otherwise) {
  errno = 0;
  PlatFile f = Plat_OpenFile(path.c_str(), PLAT_FILE_WRITE_NEW);
  if (!f) return TsqWriteFailure(errno, otherwise);
  const uint32_t n = static_cast<uint32_t>(header.size());
  if (n) {
    // A write that meets a file size limit fails with EFBIG instead of
    // ending the process: this runs on the thread of TSQ_Start.
    PlatFileSizeSignalBlock block;
    errno = 0;
    if (Plat_WriteFile(f, n, header.data()) != n) {
      const TsqResult r = TsqWriteFailure(errno, TSQ_IE_OPEN_FILE);
      TsqDropFile(&f, path);
      return r;
    }
  }
  *out = f;
  return TSQ_IE_OK;
}

TsqResult COutputSink::Open(const char* path) {
  if (!path) return TSQ_IE_BAD_ARG;
  Close();
  PlatScopedLock guard(&lock_);
  if (newFileCallback_) newFileCallback_(path, newFileUser_);
  PlatFile f = nullptr;
  // The first file names the target: a folder that is missing or takes no
  // file is a bad target path, unless the disk says why.
  const TsqResult r = CreateWithHeader(path, header_, &f, TSQ_IE_BAD_ARG);
  if (r != TSQ_IE_OK) return r;
  file_ = f;
  currentPath_ = path;
  failure_ = TSQ_IE_OK;
  if (basePath_.empty()) basePath_ = path;
  return TSQ_IE_OK;
}

void COutputSink::Close() {
  PlatScopedLock guard(&lock_);
  if (file_) Plat_CloseFile(file_);
  file_ = nullptr;
  bytesInFile_ = 0;
  timeInFile_ = 0;
  firstDelivery_ = true;
}

void COutputSink::EndRun() {
  Close();
  PlatScopedLock guard(&lock_);
  basePath_.clear();
  failure_ = TSQ_IE_OK;
}

void COutputSink::Discard() {
  PlatScopedLock guard(&lock_);
  if (file_) TsqDropFile(&file_, currentPath_);
  bytesInFile_ = 0;
  timeInFile_ = 0;
  firstDelivery_ = true;
}

TsqResult COutputSink::Fail(TsqResult r) {
  TsqDropFile(&file_, currentPath_);
  bytesInFile_ = 0;
  timeInFile_ = 0;
  firstDelivery_ = true;
  if (failure_ == TSQ_IE_OK) failure_ = r;
  return failure_;
}

// Opens the next split file, named after the run's base path: the stem, the
// time name, the number of files opened within that second and the
// extension. The extension comes from the file name only; a name without one
// gets nothing after the number. The old file stays current until the new
// one exists with its header.
TsqResult COutputSink::Switch() {
  std::tm now{};
  if (clock_) {
    now = clock_();
  } else {
    const std::time_t t = std::time(nullptr);
    localtime_r(&t, &now);
  }
  const std::string path = TsqSplitFileName(basePath_, now, &lastTimeName_, &sequence_);
  PlatScopedLock guard(&lock_);
  if (newFileCallback_) newFileCallback_(path.c_str(), newFileUser_);
  PlatFile f = nullptr;
  const TsqResult r = CreateWithHeader(path, header_, &f, TSQ_IE_OPEN_FILE);
  if (r != TSQ_IE_OK) return r;
  const bool closed = Plat_CloseFile(file_) == 1;
  file_ = f;
  currentPath_ = path;
  bytesInFile_ = 0;
  timeInFile_ = 0;
  firstDelivery_ = true;
  return closed ? TSQ_IE_OK : TSQ_IE_OPEN_FILE;
}

TsqResult COutputSink::Write(const TsqMuxOutput* out, const uint8_t* data, uint32_t len) {
  if (!out) return TSQ_IE_BAD_ARG;
  // The target could not be written: nothing more goes anywhere.
  if (failure_ != TSQ_IE_OK) return failure_;
  if (!file_) {
    if (!dataCallback_) return TSQ_IE_OK;
    if (firstDelivery_ && !header_.empty()) {
      dataCallback_(out->key, kDataTypeHeader, header_.data(), static_cast<uint32_t>(header_.size()), dataUser_);
    }
    firstDelivery_ = false;
    dataCallback_(out->key, out->dataType, const_cast<uint8_t*>(data), len, dataUser_);
    return TSQ_IE_OK;
  }
  TsqResult result = TSQ_IE_OK;
  bytesInFile_ += len;
  if (out->dataType == kDataTypeVideo) {
    if (lastVideoTime_ >= out->timeStamp) {
      timeInFile_ += kRepeatedPictureMs;
    } else if (firstDelivery_) {
      firstDelivery_ = false;
    } else {
      timeInFile_ += out->timeStamp - lastVideoTime_;
    }
    lastVideoTime_ = out->timeStamp;
  }
  if ((bytesInFile_ > sizeLimit_ || timeInFile_ > timeLimit_) && out->keyFrame) result = Switch();
  errno = 0;
  if (data && len && Plat_WriteFile(file_, len, data) != len) {
    // A file that could not take the whole packet is no stream to keep.
    PlatScopedLock guard(&lock_);
    return Fail(TsqWriteFailure(errno, TSQ_IE_OPEN_FILE));
  }
  return result;
}
