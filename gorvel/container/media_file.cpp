#include "media_file.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>

namespace gorvel {

namespace {
const uint8_t kEmpty[1] = {0};
}

bool CMediaFile::Open(const char* path) {
  Close();
  if (!path) return false;
  file_ = std::fopen(path, "rb");
  if (!file_) return false;
  std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
  pos_ = 0;
  filePosValid_ = true;
  return true;
}

void CMediaFile::OpenMemory(const void* data, size_t size) {
  Close();
  memory_ = data ? static_cast<const uint8_t*>(data) : kEmpty;
  memorySize_ = data ? size : 0;
  pos_ = 0;
}

void CMediaFile::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  memory_ = nullptr;
  memorySize_ = 0;
  pos_ = 0;
  filePosValid_ = false;
}

size_t CMediaFile::Read(void* dst, size_t n) {
  if (n == 0 || !dst) return 0;
  if (memory_) {
    if (pos_ >= memorySize_) return 0;
    size_t avail = memorySize_ - static_cast<size_t>(pos_);
    size_t count = n < avail ? n : avail;
    std::memcpy(dst, memory_ + pos_, count);
    pos_ += count;
    return count;
  }
  if (!file_) return 0;
  if (!filePosValid_) {
    if (fseeko(file_, static_cast<off_t>(pos_), SEEK_SET) != 0) return 0;
    filePosValid_ = true;
  }
  size_t count = std::fread(dst, 1, n, file_);
  pos_ += count;
  return count;
}

bool CMediaFile::Seek(uint64_t pos) {
  if (!IsOpen()) return false;
  if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
  if (pos != pos_) {
    pos_ = pos;
    filePosValid_ = false;  // the stream is moved on the next read
  }
  return true;
}

int64_t CMediaFile::Size() {
  if (memory_) return static_cast<int64_t>(memorySize_);
  if (!file_) return -1;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace gorvel
