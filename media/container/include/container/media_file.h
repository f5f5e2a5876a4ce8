// A read-only byte source for the container readers: a file opened by path
// (buffered) or a block of bytes in memory. Positions and sizes are 64-bit.
#ifndef MEDIA_CONTAINER_MEDIA_FILE_H
#define MEDIA_CONTAINER_MEDIA_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media_api.h"

namespace media {

// What tells one version of a file from another: a file rewritten or replaced
// at the same path differs in at least one field.
struct FileIdentity {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0, changedNs = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs &&
           changedNs == o.changedNs;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// The identity of the file at path now; false when it cannot be had.
MEDIA_API bool IdentityOfPath(const char* path, FileIdentity* out);

// Files opened by path and bytes read from them, over the whole process (not
// from blocks in memory): what the readers cost the disk. Tests compare them
// around a call.
struct MediaFileCounters {
  uint64_t opens;
  uint64_t bytesRead;
};

// Marked per member: what the deliverables call (and Counters, for the
// session tests that link the media library).
class CMediaFile {
 public:
  CMediaFile() = default;
  ~CMediaFile() { Close(); }
  CMediaFile(const CMediaFile&) = delete;
  CMediaFile& operator=(const CMediaFile&) = delete;

  // Opens path for reading; false when it cannot be opened, is null or names
  // anything but a regular file (a pipe, a device, a folder).
  MEDIA_API bool Open(const char* path);
  // Reads size bytes at data, which the caller keeps alive while the file is
  // open; nothing is copied.
  void OpenMemory(const void* data, size_t size);
  MEDIA_API void Close();
  // Takes over what other has open (a file or a block in memory) with its
  // position; other is left closed.
  void TakeFrom(CMediaFile& other);
  bool IsOpen() const { return file_ != nullptr || memory_ != nullptr; }

  // Reads up to n bytes at the current position and moves past them; returns
  // the count read (0 at or past the end).
  MEDIA_API size_t Read(void* dst, size_t n);
  // True when all n bytes were read.
  bool ReadExact(void* dst, size_t n) { return Read(dst, n) == n; }
  // Reads n bytes at pos; true when all were read.
  bool ReadAt(uint64_t pos, void* dst, size_t n) { return Seek(pos) && ReadExact(dst, n); }
  // Moves to pos from the start; a position past the end is allowed (reads
  // there give nothing). False without an open file or when pos is beyond
  // what the system can address.
  MEDIA_API bool Seek(uint64_t pos);
  uint64_t Tell() const { return pos_; }
  // The size in bytes; -1 when it cannot be determined.
  MEDIA_API int64_t Size();
  // Read calls since the file was opened: the work a reader asked of it.
  uint64_t ReadCalls() const { return readCalls_; }
  // The identity of the open file; false for a block in memory or on error.
  MEDIA_API bool Identity(FileIdentity* out) const;

  MEDIA_API static MediaFileCounters Counters();

 private:
  FILE* file_ = nullptr;
  const uint8_t* memory_ = nullptr;
  size_t memorySize_ = 0;
  uint64_t pos_ = 0;
  uint64_t readCalls_ = 0;
  bool filePosValid_ = false;  // the stream's own position equals pos_
};

}  // namespace media

#endif  // MEDIA_CONTAINER_MEDIA_FILE_H
