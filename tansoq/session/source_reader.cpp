#include "session/source_reader.h"

#include <cstring>
#include <new>

#include "session/iso_splitter.h"
#include "session/mpeg2_splitter.h"
#include "session/rtp_splitter.h"
#include "session/tsq_records.h"
#include "session/vtr_splitter.h"

namespace {

constexpr uint32_t kSmallestBuffer = 1024;
constexpr uint32_t kLargestBuffer = 0x500000;
constexpr uint32_t kDefaultBuffer = 0x100000;
constexpr uint32_t kTerminatorRoom = 1024;  // behind the input buffer, for the end-of-stream bytes
constexpr size_t kAlignment = 32;
constexpr uint32_t kFormatProgramStream = 2;
constexpr uint32_t kFormatRtp = 4;
constexpr uint32_t kFormatMp4 = 5;

// A short audio PES packet with a zero time stamp: the program-stream
// demultiplexer sees one more start code after the last real packet and so
// releases the last frame.
const uint8_t kProgramStreamEnd[16] = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x0A, 0x8C, 0x80,
                                       0x07, 0x21, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xF8};

// The MP4 and own block-stream splitters are compiled into this build; the host answers
// "unsupported" for every other system format.
ISplitter* MakeBuiltInSplitter(uint32_t systemFormat) {
  if (systemFormat == kFormatMp4) return new (std::nothrow) CISOSplitter;
  if (systemFormat == TSQ_FORMAT_PS || systemFormat == TSQ_FORMAT_TS) return new (std::nothrow) CMPEG2Splitter;
  if (systemFormat == TSQ_FORMAT_BLOCK) return new (std::nothrow) CVTRSplitter;
  if (systemFormat == kFormatRtp) return new (std::nothrow) CRTPSplitter;
  return nullptr;
}

std::atomic<ISplitter* (*)(uint32_t)> g_splitterFactory{nullptr};

ISplitter* MakeSplitter(uint32_t systemFormat) {
  ISplitter* (*factory)(uint32_t) = g_splitterFactory;
  return factory ? factory(systemFormat) : MakeBuiltInSplitter(systemFormat);
}

}  // namespace

// ---------------------------------------------------------------------------
// Splitter host

uint32_t CSplitterHost::InputData(const TsqStreamDesc* desc, const uint8_t* data, int len, int* remainder) {
  if (!splitter_) {
    uint32_t r = CreateSplitter(desc);
    if (r != TSQ_IE_OK) return r;
  }
  return splitter_->InputData(desc, data, len, remainder);
}

uint32_t CSplitterHost::GetFrame(TsqSplitFrame* frame, uint8_t** data, int* len) {
  if (!splitter_) return TSQ_IE_BAD_ARG;
  return splitter_->GetFrame(frame, data, len);
}

void CSplitterHost::GetStatus(TsqSplitterStatus* status) const {
  *status = TsqSplitterStatus{};
  if (splitter_) splitter_->GetStatus(status);
}

void CSplitterHost::SetFactoryForTest(ISplitter* (*factory)(uint32_t)) { g_splitterFactory = factory; }

uint32_t CSplitterHost::CreateSplitter(const TsqStreamDesc* desc) {
  Reset();
  if (!desc) return TSQ_IE_BAD_ARG;
  desc_ = *desc;
  splitter_ = MakeSplitter(desc_.systemFormat);
  if (!splitter_) {
    Reset();
    return TSQ_IE_UNSUPPORTED;
  }
  return TSQ_IE_OK;
}

void CSplitterHost::Reset() {
  delete splitter_;
  splitter_ = nullptr;
  desc_ = TsqStreamDesc{};
}

// ---------------------------------------------------------------------------
// Source reader

CSourceReader::CSourceReader() { Plat_InitLock(&lock_); }

CSourceReader::~CSourceReader() {
  Close();
  FreeBuffers();
  Plat_DeleteLock(&lock_);
}

void CSourceReader::FreeBuffers() {
  Plat_AlignedFree(in_);
  Plat_AlignedFree(out_);
  in_ = out_ = nullptr;
  size_ = inRead_ = inWrite_ = outRead_ = outWrite_ = 0;
}

bool CSourceReader::Allocate(uint32_t size) {
  FreeBuffers();
  in_ = static_cast<uint8_t*>(Plat_AlignedAlloc(size_t(size) + kTerminatorRoom, kAlignment));
  out_ = static_cast<uint8_t*>(Plat_AlignedAlloc(size, kAlignment));
  if (!in_ || !out_) {
    FreeBuffers();
    return false;
  }
  size_ = size;
  return true;
}

uint32_t CSourceReader::SetBuffer(const TsqBufferRequest* request) {
  if (!request) return TSQ_IE_BAD_ARG;
  PlatScopedLock guard(&lock_);
  const uint32_t size =
      request->size >= kSmallestBuffer && request->size <= kLargestBuffer ? request->size : kDefaultBuffer;
  prefix_ = request->systemFormat == kFormatRtp ? 4 : 0;
  if (!Allocate(size)) return TSQ_IE_NO_MEMORY;
  systemFormat_ = request->systemFormat;
  return TSQ_IE_OK;
}

uint32_t CSourceReader::OpenFile(const char* path, uint32_t systemFormat) {
  if (!path) return TSQ_IE_BAD_ARG;
  Close();
  {
    PlatScopedLock guard(&lock_);
    if (!Allocate(kSourceBufferBytes)) return TSQ_IE_NO_MEMORY;
    file_ = Plat_OpenFile(path, PLAT_FILE_READ);
    if (!file_) return TSQ_IE_OPEN_FILE;
    const int64_t size = Plat_GetFileSize(file_);
    fileSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
    systemFormat_ = systemFormat;
    fileMode_ = 1;
  }
  running_ = 1;
  thread_ = Plat_CreateThread(nullptr, RefillMain, this);
  if (!thread_) {
    Close();
    return TSQ_IE_NO_MEMORY;
  }
  return TSQ_IE_OK;
}

void CSourceReader::Close() {
  running_ = 0;
  room_.Notify();
  if (thread_) {
    Plat_WaitThread(thread_);
    Plat_CloseThreadHandle(thread_);
    thread_ = nullptr;
  }
  PlatScopedLock guard(&lock_);
  if (file_) {
    Plat_CloseFile(file_);
    file_ = nullptr;
  }
  inRead_ = inWrite_ = outRead_ = outWrite_ = 0;
  fileSize_ = bytesRead_ = 0;
  cut_ = false;
  percent_ = 0;
  endMark_ = 0;
  prefix_ = 0;
  systemFormat_ = 0;
  fileMode_ = 0;
}

void CSourceReader::AppendTerminator() {
  if (!in_ || systemFormat_ != kFormatProgramStream) return;
  if (size_t(size_) + kTerminatorRoom - inWrite_ < sizeof kProgramStreamEnd) return;
  std::memcpy(in_ + inWrite_, kProgramStreamEnd, sizeof kProgramStreamEnd);
  inWrite_ += sizeof kProgramStreamEnd;
}

uint32_t CSourceReader::PushData(const void* data, int len) {
  PlatScopedLock guard(&lock_);
  if (!data && len == -1) {
    if (!endMark_) AppendTerminator();
    percent_ = 100;
    endMark_ = 1;
    NotifyData();
    return TSQ_IE_OK;
  }
  // A negative length is refused as well: it would be taken as a huge copy.
  if (!data || len <= 0) return TSQ_IE_BAD_ARG;
  if (!in_) return TSQ_IE_NOT_READY;
  const uint64_t need = uint64_t(uint32_t(len)) + prefix_;
  if (size_ - inWrite_ < need) {
    if (size_ - (inWrite_ - inRead_) < need) return TSQ_IE_FULL;
    std::memmove(in_, in_ + inRead_, inWrite_ - inRead_);
    inWrite_ -= inRead_;
    inRead_ = 0;
  }
  if (prefix_) {
    const uint32_t n = static_cast<uint32_t>(len);
    const uint8_t le[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    std::memcpy(in_ + inWrite_, le, 4);
  }
  std::memcpy(in_ + inWrite_ + prefix_, data, static_cast<size_t>(len));
  // The length in front belongs to the stored block too.
  inWrite_ += static_cast<uint32_t>(need);
  NotifyData();
  return TSQ_IE_OK;
}

void CSourceReader::Peek(const uint8_t** data, uint32_t* len) {
  PlatScopedLock guard(&lock_);
  *data = nullptr;
  *len = 0;
  if (!in_ || !out_) return;
  uint32_t n = inWrite_ - inRead_;
  // Whatever moves to the read-out buffer below makes room for the refill.
  if (n) room_.Notify();
  if (size_ - outWrite_ < n) {
    std::memmove(out_, out_ + outRead_, outWrite_ - outRead_);
    outWrite_ -= outRead_;
    outRead_ = 0;
  }
  if (size_ - outWrite_ < n) {
    const uint32_t fit = size_ - outWrite_;
    std::memcpy(out_ + outWrite_, in_ + inRead_, fit);
    inRead_ += fit;
    outWrite_ = size_;
  } else {
    std::memcpy(out_ + outWrite_, in_ + inRead_, n);
    outWrite_ += n;
    inRead_ = inWrite_ = 0;
  }
  *data = out_ + outRead_;
  *len = outWrite_ - outRead_;
}

uint32_t CSourceReader::Consume(uint32_t n) {
  PlatScopedLock guard(&lock_);
  if (outWrite_ - outRead_ < n) return TSQ_IE_BAD_ARG;
  outRead_ += n;
  return TSQ_IE_OK;
}

uint32_t CSourceReader::GetProgress() const {
  if (fileMode_) return percent_;
  return endMark_ ? 100 : 50;
}

void CSourceReader::SetProgress(uint32_t percent) {
  if (fileMode_) {
    percent_ = percent;
  } else {
    endMark_ = percent == 100 ? 1 : 0;
  }
}

uint32_t CSourceReader::BufferSize() const {
  PlatScopedLock guard(&lock_);
  return size_;
}

uint32_t CSourceReader::InputBytes() const {
  PlatScopedLock guard(&lock_);
  return inWrite_ - inRead_;
}

unsigned CSourceReader::RefillMain(void* self) {
  static_cast<CSourceReader*>(self)->RefillLoop();
  return 0;
}

void CSourceReader::NotifyData() {
  if (PlatSignal* signal = notify_.load(std::memory_order_acquire)) signal->Notify();
}

// Keeps the input buffer at least half full; while it is, the thread sleeps
// until a Peek takes bytes out or Close ends it.
void CSourceReader::RefillLoop() {
  while (running_) {
    const uint64_t mark = room_.Mark();
    bool wasHalfFull;
    {
      PlatScopedLock guard(&lock_);
      const uint32_t held = inWrite_ - inRead_;
      wasHalfFull = held >= size_ / 2;
      if (!wasHalfFull) {
        std::memmove(in_, in_ + inRead_, held);
        inRead_ = 0;
        inWrite_ = held;
        const uint32_t got = Plat_ReadFile(file_, size_ - held, in_ + inWrite_);
        if (got == 0) {
          // End of the file or a read error: everything readable is in, so
          // the progress says so (also for an empty file) and the push worker
          // finishes with the bytes it has instead of waiting for more. A
          // file that ends before the size it had when it was opened shrank
          // on the way (or could not be read): its end is no end of the
          // source.
          if (bytesRead_ < fileSize_) cut_ = true;
          AppendTerminator();
          if (systemFormat_ != kFormatMp4) percent_ = 100;
          running_ = 0;
          NotifyData();
          return;
        }
        inWrite_ += got;
        bytesRead_ += got;
        if (systemFormat_ != kFormatMp4) {
          percent_ = fileSize_ == 0 ? 100 : static_cast<uint32_t>(bytesRead_ * 100 / fileSize_);
        }
      }
    }
    if (wasHalfFull) {
      room_.WaitFrom(mark);
    } else {
      NotifyData();
    }
  }
}
