#include "container/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace media {

namespace {
const uint8_t kEmpty[1] = {0};

std::atomic<uint64_t> g_opens{0};
std::atomic<uint64_t> g_bytesRead{0};

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}
}  // namespace

bool IdentityOfPath(const char* path, FileIdentity* out) {
  struct stat st;
  if (!path || !out || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *out = IdentityOf(st);
  return true;
}

bool CMediaFile::Identity(FileIdentity* out) const {
  struct stat st;
  if (!file_ || !out || fstat(fileno(file_), &st) != 0) return false;
  *out = IdentityOf(st);
  return true;
}

MediaFileCounters CMediaFile::Counters() {
  return MediaFileCounters{g_opens.load(std::memory_order_relaxed), g_bytesRead.load(std::memory_order_relaxed)};
}

void CMediaFile::TakeFrom(CMediaFile& other) {
  if (&other == this) return;
  Close();
  file_ = other.file_;
  memory_ = other.memory_;
  memorySize_ = other.memorySize_;
  pos_ = other.pos_;
  readCalls_ = other.readCalls_;
  filePosValid_ = other.filePosValid_;
  other.file_ = nullptr;
  other.Close();
}

bool CMediaFile::Open(const char* path) {
  Close();
  if (!path) return false;
  // Regular files only. Opening without blocking and checking the type of
  // what was opened keeps a pipe from holding the caller for ever and a
  // device or folder from being read as media.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
      !(file_ = fdopen(fd, "rb"))) {
    ::close(fd);
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
  g_opens.fetch_add(1, std::memory_order_relaxed);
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
  readCalls_ = 0;
  filePosValid_ = false;
}

size_t CMediaFile::Read(void* dst, size_t n) {
  if (n == 0 || !dst) return 0;
  ++readCalls_;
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
  g_bytesRead.fetch_add(count, std::memory_order_relaxed);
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

}  // namespace media
