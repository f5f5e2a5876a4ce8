// Unbuffered files over POSIX descriptors.
#include "plat.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

struct PlatFileObject {
  int fd;
};

PlatFile Plat_OpenFile(const char* path, int mode) {
  if (!path) return nullptr;
  int flags;
  switch (mode) {
    case PLAT_FILE_READ: flags = O_RDONLY; break;
    case PLAT_FILE_WRITE_NEW: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case PLAT_FILE_UPDATE: flags = O_RDWR; break;
    case PLAT_FILE_UPDATE_NEW: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case PLAT_FILE_WRITE_ALWAYS: flags = O_WRONLY | O_CREAT; break;
    case PLAT_FILE_UPDATE_ALWAYS: flags = O_RDWR | O_CREAT; break;
    case PLAT_FILE_WRITE_EXCLUSIVE: flags = O_WRONLY | O_CREAT | O_EXCL; break;
    default: flags = O_RDONLY; break;
  }
  // Applies only when open creates the file, and the process's umask can still remove bits.
  const mode_t access = mode == PLAT_FILE_WRITE_EXCLUSIVE ? 0600 : 0666;
  // Regular files only: opened without blocking, so that a pipe cannot hold
  // the caller, then refused unless the type is a regular file (a folder, a
  // pipe or a device is not a file).
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, access);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  const int status = fcntl(fd, F_GETFL);
  // Clears O_NONBLOCK while keeping the other status flags, so the non-blocking mode covers the
  // open alone. If any step fails the descriptor is closed, since no PlatFileObject owns it yet.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  PlatFileObject* f = new (std::nothrow) PlatFileObject{fd};
  if (!f) ::close(fd);
  return f;
}

uint32_t Plat_ReadFile(PlatFile file, uint32_t n, void* buffer) {
  if (!file || !buffer || n == 0) return 0;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  // One read may return fewer bytes than asked, so the loop goes on: for n of 100, 60 and then 40
  // give 100. End of file or an error stops it, and the bytes already read are still reported.
  while (done < n) {
    ssize_t r = ::read(file->fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done;
}

uint32_t Plat_WriteFile(PlatFile file, uint32_t n, const void* buffer) {
  if (!file || !buffer || n == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  // A count below n tells the caller that an error, such as a full disk, stopped the write
  // part-way; the bytes before it stay written.
  while (done < n) {
    ssize_t r = ::write(file->fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<uint32_t>(r);
  }
  return done;
}

int64_t Plat_SeekFile(PlatFile file, uint32_t low, int32_t high, int whence) {
  if (!file) return -1;
  int how;
  switch (whence) {
    case 0: how = SEEK_SET; break;
    case 1: how = SEEK_CUR; break;
    case 2: how = SEEK_END; break;
    default: return -1;
  }
  // The halves are joined as unsigned and then read as one signed distance: high -1 with low
  // 0xFFFFFFF6 gives -10, and high 1 with low 0 gives 4294967296.
  int64_t distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  off_t r = ::lseek(file->fd, static_cast<off_t>(distance), how);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t Plat_GetFileSize(PlatFile file) {
  if (!file) return -1;
  struct stat st;
  if (fstat(file->fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int Plat_CloseFile(PlatFile file) {
  if (!file) return 0;
  int r = ::close(file->fd);
  // Freed even when close fails, so the handle is invalid after this call whatever it returns.
  delete file;
  return r == 0 ? 1 : 0;
}
