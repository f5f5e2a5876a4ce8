/*
 * Write or the prefetch thread appends bytes to the input area; Read first pulls what fits into
 * the output area, then hands out a pointer into it, and Consume moves the read position on. In
 * both areas the unread bytes lie between a read and a write position and are moved to the front
 * to regain space. One lock guards areas and positions, and the private helpers that touch them
 * expect the caller to hold it. A signal wakes the prefetch when input has drained, and closing
 * joins that thread before the areas are freed.
 */
#include "stream_buffer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "kestrin.h"  // the result codes
#include "kst_memory.h"

namespace {

constexpr uint32_t kSpare = 1024;  // behind the input area, room for the end marker
constexpr uint32_t kDefaultCapacity = 0x100000;
constexpr uint32_t kFileCapacity = 0x200000;

// An MPEG-2 PES packet of audio stream 0xC0 carrying only a PTS of 0.
constexpr uint8_t kEndMarker[CStreamBuffer::kEndMarkerSize] = {
    0x00, 0x00, 0x01, 0xC0, 0x00, 0x0A, 0x8C, 0x80, 0x07, 0x21, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xF8};

}  // namespace

CStreamBuffer::CStreamBuffer() { Plat_InitLock(&lock_); }

CStreamBuffer::~CStreamBuffer() {
  Close();
  {
    // The inner scope lets go of the lock before it is deleted.
    PlatScopedLock hold(&lock_);
    FreeAreas();
  }
  Plat_DeleteLock(&lock_);
}

void CStreamBuffer::FreeAreas() {
  KstFree(input_);
  KstFree(output_);
  // Null pointers are how Write, Transfer and Read tell that there are no areas.
  input_ = output_ = nullptr;
}

// Both areas anew for the current capacity; none on failure.
uint32_t CStreamBuffer::AllocateAreas() {
  FreeAreas();
  input_ = static_cast<uint8_t*>(KstAllocZeroed(static_cast<size_t>(capacity_) + kSpare));
  output_ = static_cast<uint8_t*>(KstAllocZeroed(capacity_));
  if (!input_ || !output_) {
    FreeAreas();
    return KST_ERR_RESOURCE;
  }
  inRead_ = inWrite_ = outRead_ = outWrite_ = 0;
  return KST_OK;
}

uint32_t CStreamBuffer::Init(const KstStreamBufferParam* param) {
  if (!param) return KST_ERR_PARAMETER;
  PlatScopedLock hold(&lock_);
  capacity_ = (param->capacity >= 1024 && param->capacity <= 0x500000) ? param->capacity : kDefaultCapacity;
  prefixLength_ = param->streamKind == kKindLengthPrefixed ? 4 : 0;
  const uint32_t result = AllocateAreas();
  if (result != KST_OK) return result;
  kind_ = param->streamKind;
  return KST_OK;
}

void CStreamBuffer::Append(const void* data, uint32_t length) {
  if (prefixLength_) {
    // Built by shifts, so the order is little-endian on any host: a length of 300 gives 2C 01 00
    // 00.
    const uint8_t prefix[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    Plat_MemCopy(input_ + inWrite_, prefix, 4);
    inWrite_ += 4;
  }
  Plat_MemCopy(input_ + inWrite_, data, length);
  inWrite_ += length;
}

// Kind 2 only, and only when the marker fits into the spare bytes.
void CStreamBuffer::AppendEndMarker() {
  if (kind_ != kKindProgramStream || !input_) return;
  if (static_cast<uint64_t>(capacity_) + kSpare - inWrite_ < kEndMarkerSize) return;
  Plat_MemCopy(input_ + inWrite_, kEndMarker, kEndMarkerSize);
  inWrite_ += kEndMarkerSize;
}

uint32_t CStreamBuffer::Write(const void* data, uint32_t length) {
  PlatScopedLock hold(&lock_);
  if (!data && length == 0xFFFFFFFFu) {
    if (!endOfInput_) AppendEndMarker();
    endOfInput_ = 1;
    return KST_OK;
  }
  if (!data || length == 0) return KST_ERR_PARAMETER;
  if (!input_) return KST_ERR_CALLORDER;
  const uint64_t need = static_cast<uint64_t>(length) + prefixLength_;
  // The write position may stand past the capacity after an end marker.
  const int64_t room = static_cast<int64_t>(capacity_) - inWrite_;
  // With a capacity of 1024 and a write position of 1040, room is -16; unsigned arithmetic would
  // wrap to a huge room.
  if (room >= 0 && static_cast<uint64_t>(room) >= need) {
    Append(data, length);
    return KST_OK;
  }
  const uint64_t unread = inWrite_ - inRead_;
  // Example with capacity 1024, read position 600, write position 1000 and need 100: only 24 bytes
  // are free at the end, but the 400 unread leave 624 in all, so they move to the front and the
  // write succeeds.
  if (inWrite_ < inRead_ || unread > capacity_ || capacity_ - unread < need) return KST_ERR_BUFOVER;
  Plat_MemMove(input_, input_ + inRead_, unread);
  inRead_ = 0;
  inWrite_ = static_cast<uint32_t>(unread);
  Append(data, length);
  return KST_OK;
}

uint32_t CStreamBuffer::Transfer() {
  if (!input_ || !output_) return KST_ERR_CALLORDER;
  room_.Notify();  // the prefetch may find room once this call returns
  const uint32_t n = inWrite_ - inRead_;
  if (n == 0) return KST_OK;
  // The whole input fits, so its positions go back to 0 and the writer has the full area again.
  if (capacity_ - outWrite_ >= n) {
    Plat_MemCopy(output_ + outWrite_, input_ + inRead_, n);
    outWrite_ += n;
    inRead_ = inWrite_ = 0;
    return KST_OK;
  }
  if (outWrite_ < outRead_) return KST_ERR_BUFOVER;
  const uint32_t unread = outWrite_ - outRead_;
  Plat_MemMove(output_, output_ + outRead_, unread);
  outRead_ = 0;
  outWrite_ = unread;
  // Example with capacity 1024, 600 unread output bytes and 600 of input: 424 are copied and the
  // other 176 stay in the input area for a later Read.
  const uint32_t fit = capacity_ - outWrite_;
  if (n <= fit) {
    Plat_MemCopy(output_ + outWrite_, input_ + inRead_, n);
    outWrite_ += n;
    inRead_ = inWrite_ = 0;
  } else {
    Plat_MemCopy(output_ + outWrite_, input_ + inRead_, fit);
    inRead_ += fit;
    outWrite_ = capacity_;
  }
  return KST_OK;
}

uint32_t CStreamBuffer::Read(uint8_t** data, uint32_t* length) {
  if (!data || !length) return KST_ERR_PARAMETER;
  PlatScopedLock hold(&lock_);
  if (!output_) {
    *data = nullptr;
    *length = 0;
    return KST_OK;
  }
  // A full output area keeps its bytes; the reader gets what is unread.
  Transfer();
  *data = output_ + outRead_;
  *length = outWrite_ - outRead_;
  return KST_OK;
}

uint32_t CStreamBuffer::Consume(uint32_t n) {
  PlatScopedLock hold(&lock_);
  // Keeps the read position from passing the write position, on which the unsigned differences
  // rely.
  if (n > outWrite_ - outRead_) return KST_ERR_PARAMETER;
  outRead_ += n;
  return KST_OK;
}

uint32_t CStreamBuffer::Available() {
  PlatScopedLock hold(&lock_);
  if (outRead_ > outWrite_) outRead_ = outWrite_ = 0;
  return outWrite_ - outRead_;
}

uint32_t CStreamBuffer::ResetData() {
  PlatScopedLock hold(&lock_);
  // In file mode the file is not rewound, so the prefetch goes on from where it had read to.
  inRead_ = inWrite_ = outRead_ = outWrite_ = 0;
  room_.Notify();
  return KST_OK;
}

uint32_t CStreamBuffer::GetProgress(uint32_t* percent) {
  if (!percent) return KST_ERR_PARAMETER;
  PlatScopedLock hold(&lock_);
  if (!fileMode_) {
    *percent = 0;
    return KST_ERR_SUPPORT;
  }
  *percent = progress_;
  return KST_OK;
}

uint32_t CStreamBuffer::OpenFile(const char* path, uint32_t streamKind) {
  if (!path) return KST_ERR_PARAMETER;
  Close();
  PlatScopedLock hold(&lock_);
  capacity_ = kFileCapacity;
  uint32_t result = AllocateAreas();
  if (result == KST_OK) {
    file_ = Plat_OpenFile(path, PLAT_FILE_READ);
    if (!file_) result = KST_ERR_SUPPORT;
  }
  if (result == KST_OK) {
    const int64_t size = Plat_GetFileSize(file_);
    // A size of 0 also stands for an unknown one; progress then shows 100 instead of dividing by
    // zero.
    fileSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    // For a file the kind only decides on the end marker; Close left prefixLength_ at 0 and the
    // prefetch adds no lengths.
    kind_ = streamKind;
    fileMode_ = 1;
    // Set before the thread starts, or its loop could see 0 and end at once.
    prefetchRunning_ = 1;
    const int priority = PLAT_PRIORITY_HIGHEST;
    prefetch_ = Plat_CreateThread(&priority, &CStreamBuffer::PrefetchMain, this);
    if (!prefetch_) result = KST_ERR_RESOURCE;
  }
  if (result != KST_OK) {
    Plat_Unlock(&lock_);  // Close waits for the thread, which takes the lock
    Close();
    // Taken again because hold releases it on return.
    Plat_Lock(&lock_);
  }
  return result;
}

void CStreamBuffer::Close() {
  // Cleared before the notify, so a prefetch woken by it finds the flag down and ends.
  prefetchRunning_ = 0;
  room_.Notify();
  if (prefetch_) {
    // Joined even when the thread ended by itself at the end of the file, since its handle is
    // still open.
    Plat_WaitThread(prefetch_);
    Plat_CloseThreadHandle(prefetch_);
    prefetch_ = nullptr;
  }
  PlatScopedLock hold(&lock_);
  if (file_) Plat_CloseFile(file_);
  file_ = nullptr;
  inRead_ = inWrite_ = outRead_ = outWrite_ = 0;
  fileSize_ = bytesRead_ = 0;
  progress_ = 0;
  prefixLength_ = 0;
  kind_ = 0;
  fileMode_ = 0;
  // A file opened next gets its own end of input (and end marker).
  endOfInput_ = 0;
}

unsigned CStreamBuffer::PrefetchMain(void* self) {
  static_cast<CStreamBuffer*>(self)->Prefetch();
  return 0;
}

void CStreamBuffer::Prefetch() {
  while (prefetchRunning_) {
    // Taken before the look at the input area: room made after it ends the wait.
    const uint64_t mark = room_.Mark();
    bool halfFull;
    {
      // Held during the file read too, so a Read call waits until the block is in.
      PlatScopedLock hold(&lock_);
      const uint32_t unread = inWrite_ - inRead_;
      // At the 2 MB file capacity the thread rests while 1 MB or more is unread, and otherwise
      // fills the area to its end.
      halfFull = unread >= capacity_ / 2;
      if (!halfFull) {
        Plat_MemMove(input_, input_ + inRead_, unread);
        inRead_ = 0;
        inWrite_ = unread;
        const uint32_t got = Plat_ReadFile(file_, capacity_ - inWrite_, input_ + inWrite_);
        if (got == 0) {
          if (!endOfInput_) AppendEndMarker();
          endOfInput_ = 1;
          progress_ = fileSize_ == 0 ? 100 : progress_;
          prefetchRunning_ = 0;
          return;
        }
        inWrite_ += got;
        bytesRead_ += got;
        // Counts bytes read from the file, not those consumed: 2 MB of an 8 MB file gives 25.
        progress_ = fileSize_ == 0 ? 100 : static_cast<uint32_t>(std::min<uint64_t>(100, bytesRead_ * 100 / fileSize_));
      }
    }
    // Waits outside the lock, as the reader needs it to make room.
    if (halfFull && prefetchRunning_) room_.WaitFrom(mark);
  }
}
