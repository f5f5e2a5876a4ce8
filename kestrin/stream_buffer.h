// A locked two-stage byte FIFO. Bytes enter the input area from one writer
// thread (or from the buffer's own prefetch thread reading a file) and are
// moved on demand into the output area, from which one reader takes them in
// pieces of its own size: Read shows the unread output bytes, Consume drops
// the ones used.
//
// Writer mode: Init, then Write / Read / Consume; ResetData drops everything.
// File mode: OpenFile starts a prefetch thread that fills the input area from
// the file and ends by itself at the end of the file; Close stops it early.
//
// Stream kinds: 2 is an MPEG program stream (at the end of input a 16-byte
// PES packet is appended so a reader sees a packet start after the last real
// one), 4 prefixes every write with its length (little-endian u32), any other
// value is plain bytes.
//
// Results: 0, or 0x80000001 (no file / not in file mode), 0x80000002 (full),
// 0x80000003 (no buffer yet), 0x80000004 (bad argument), 0x80000006 (memory).
#ifndef KESTRIN_STREAM_BUFFER_H
#define KESTRIN_STREAM_BUFFER_H

#include <atomic>
#include <cstdint>

#include "kst_signal.h"
#include "plat.h"

// What Init takes.
struct KstStreamBufferParam {
  uint32_t capacity;    // 1024..0x500000 bytes; any other value gives 1 MB
  uint32_t reserved;    // not read
  uint32_t streamKind;  // 2 program stream, 4 length-prefixed blocks, else plain bytes
};

class CStreamBuffer {
 public:
  static constexpr uint32_t kKindProgramStream = 2;
  static constexpr uint32_t kKindLengthPrefixed = 4;
  static constexpr uint32_t kKindPlain = 10;
  static constexpr uint32_t kEndMarkerSize = 16;

  CStreamBuffer();
  ~CStreamBuffer();
  CStreamBuffer(const CStreamBuffer&) = delete;
  CStreamBuffer& operator=(const CStreamBuffer&) = delete;

  // Sets the capacity and kind and allocates both areas anew (old data gone).
  uint32_t Init(const KstStreamBufferParam* param);
  // Appends length bytes (with their length before them in kind 4). A null
  // data with length 0xFFFFFFFF signals the end of input. 0x80000002 when the
  // bytes do not fit; nothing is written then and the writer retries.
  uint32_t Write(const void* data, uint32_t length);
  // Moves what fits of the input into the output area and shows the unread
  // output bytes: *data points at them, *length counts them. The bytes stay
  // until Consume; the pointer is valid until the reader's next Read or
  // Consume. Without areas (null, 0) and 0.
  uint32_t Read(uint8_t** data, uint32_t* length);
  // Drops n unread output bytes; 0x80000004 when fewer are unread.
  uint32_t Consume(uint32_t n);
  // Unread output bytes (not counting input not yet moved).
  uint32_t Available();
  // Drops all data; the end-of-input flag stays.
  uint32_t ResetData();
  // File mode: the part of the file read so far in percent; 0x80000001 otherwise.
  uint32_t GetProgress(uint32_t* percent);
  // Opens an existing file and starts the prefetch thread with a 2 MB buffer.
  uint32_t OpenFile(const char* path, uint32_t streamKind);
  // Stops the prefetch thread, closes the file and forgets all positions.
  void Close();

  uint32_t Capacity() const { return capacity_; }
  bool EndOfInput() const { return endOfInput_ != 0; }

 private:
  static unsigned PrefetchMain(void* self);
  void Prefetch();
  uint32_t AllocateAreas();
  void FreeAreas();
  uint32_t Transfer();
  void AppendEndMarker();
  void Append(const void* data, uint32_t length);

  PlatLock lock_;
  uint8_t* input_ = nullptr;  // capacity + 1024 bytes
  uint32_t capacity_ = 0;
  uint32_t inRead_ = 0, inWrite_ = 0;
  uint8_t* output_ = nullptr;  // capacity bytes
  uint32_t outRead_ = 0, outWrite_ = 0;
  PlatFile file_ = nullptr;
  PlatThread prefetch_ = nullptr;
  std::atomic<uint32_t> prefetchRunning_{0};
  uint64_t fileSize_ = 0, bytesRead_ = 0;
  uint32_t progress_ = 0;
  std::atomic<uint32_t> endOfInput_{0};
  uint32_t fileMode_ = 0;
  uint32_t prefixLength_ = 0;
  uint32_t kind_ = 0;
  // Notified when the reader makes room in the input area or the prefetch is to end.
  CKstSignal room_;
};

#endif  // KESTRIN_STREAM_BUFFER_H
