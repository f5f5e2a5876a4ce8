#include "pcm_file_writer.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace quomp {

namespace {

char* NewText() {
  char* text = static_cast<char*>(Plat_AlignedAlloc(CPcmFileWriter::kTextSize, 64));
  if (text) Plat_ZeroMem(text, CPcmFileWriter::kTextSize);
  return text;
}

// The folder of the module that holds this code, with its trailing '/', into
// out; left empty when the module's name is not known or too long.
void ModuleFolder(char* out, size_t size) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&CPcmFileWriter::PcmCallback), &info) || !info.dli_fname) return;
  const char* slash = std::strrchr(info.dli_fname, '/');
  if (!slash) return;
  const size_t n = static_cast<size_t>(slash - info.dli_fname) + 1;
  if (n >= size) return;
  Plat_MemCopy(out, info.dli_fname, n);
  out[n] = '\0';
}

}  // namespace

CPcmFileWriter::CPcmFileWriter() = default;

CPcmFileWriter::~CPcmFileWriter() { Reset(); }

void CPcmFileWriter::Reset() {
  Plat_AlignedFree(pcmPath_);
  pcmPath_ = nullptr;
  Plat_AlignedFree(folder_);
  folder_ = nullptr;
  if (out_) Plat_CloseFile(out_);
  out_ = nullptr;
  if (decoder_) GRV_DestroyHandle(decoder_);
  decoder_ = nullptr;
  Plat_AlignedFree(buffer_);
  buffer_ = nullptr;
  filled_ = capacity_ = 0;
  writeFailed_ = false;
}

// A decode that failed leaves no file behind: the file was made by this
// writer, exclusively, so nobody else holds it.
void CPcmFileWriter::Discard() {
  if (out_) Plat_CloseFile(out_);
  out_ = nullptr;
  if (pcmPath_ && pcmPath_[0]) std::remove(pcmPath_);
  if (pcmPath_) pcmPath_[0] = '\0';
}

const char* CPcmFileWriter::DecodeToFile(const char* mp3Path, const char* folder) {
  if (!mp3Path) return nullptr;
  if (!StartFile(folder)) return nullptr;
  decoder_ = GRV_CreateHandle(GRV_SESSION_MP3_FILE);
  if (!decoder_) {
    Discard();
    return nullptr;
  }
  input_ = GRV_INPUT_PARAM{};
  input_.path = mp3Path;
  input_.start = 0;
  input_.end = 0xFFFFFFFFu;  // to the end
  input_.callback = &CPcmFileWriter::PcmCallback;
  input_.user = this;
  filled_ = 0;
  // Gorvel decodes the whole file inside this call, frame by frame into
  // PcmCallback, and closes the file on the frame marked last.
  if (GRV_InputParam(decoder_, &input_) != GRV_OK || !FinishFile()) {
    Discard();
    return nullptr;
  }
  return pcmPath_;
}

const char* CPcmFileWriter::StartFile(const char* folder) {
  Reset();
  format_ = PcmFormat{};
  folder_ = NewText();
  buffer_ = static_cast<uint8_t*>(Plat_AlignedAlloc(kBufferCapacity, 64));
  if (!folder_ || !buffer_) return nullptr;
  capacity_ = kBufferCapacity;
  if (folder && folder[0]) {
    const size_t n = std::strlen(folder);
    if (n >= kTextSize) return nullptr;
    Plat_MemCopy(folder_, folder, n + 1);
  }
  return CreatePcmFile() ? pcmPath_ : nullptr;
}

bool CPcmFileWriter::CreatePcmFile() {
  if (!pcmPath_) pcmPath_ = NewText();
  if (!pcmPath_) return false;
  Plat_ZeroMem(pcmPath_, kTextSize);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return false;
  if (!folder_[0]) ModuleFolder(folder_, kTextSize);
  if (out_) Plat_CloseFile(out_);
  out_ = nullptr;
  // The name holds the second and the counter; a name that exists already
  // (another player's file in the same second, or anything else) is never
  // opened: the next counter is tried, once round the whole range at most.
  for (int32_t attempt = 0; attempt < kNameCounterLimit; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "_%4d%02d%02d%02d%02d%02d_%02dkst.tmp", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, nameCounter_);
    if (++nameCounter_ == kNameCounterLimit) nameCounter_ = 0;
    const int n = std::snprintf(pcmPath_, kTextSize, "%s%s", folder_, name);
    if (n < 0 || static_cast<uint32_t>(n) >= kTextSize) break;  // the path does not fit
    out_ = Plat_OpenFile(pcmPath_, PLAT_FILE_WRITE_EXCLUSIVE);
    if (out_) return true;
  }
  pcmPath_[0] = '\0';
  return false;
}

bool CPcmFileWriter::Write(const void* data, uint32_t length) {
  if (length == 0) return true;
  if (Plat_WriteFile(out_, length, data) != length) writeFailed_ = true;
  return !writeFailed_;
}

bool CPcmFileWriter::FinishFile() {
  if (out_) {
    Write(buffer_, filled_);
    filled_ = 0;
    if (Plat_CloseFile(out_) != 1) writeFailed_ = true;
    out_ = nullptr;
  }
  return !writeFailed_ && pcmPath_ && pcmPath_[0];
}

int CPcmFileWriter::GetPcmFormat(PcmFormat* out) const {
  if (!out) return 0;
  *out = format_;
  return 1;
}

int CPcmFileWriter::PcmCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  CPcmFileWriter* self = static_cast<CPcmFileWriter*>(user);
  if (!self || !info || info->kind != GRV_FRAME_PCM16) return 0;
  const uint8_t* pcm = data ? static_cast<const uint8_t*>(*data) : nullptr;
  const uint32_t n = pcm && length && *length > 0 ? static_cast<uint32_t>(*length) : 0;
  self->OnFrame(*info, pcm, n);
  return 0;
}

void CPcmFileWriter::OnFrame(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length) {
  if (!out_) return;
  if (format_.sampleRate == 0) {
    format_.channels = info.width;
    format_.sampleRate = info.rate.sampleRate;
    format_.bitsPerSample = 16;
  }
  if (length > 0) {
    if (static_cast<uint64_t>(filled_) + length < capacity_) {
      Plat_MemCopy(buffer_ + filled_, data, length);
      filled_ += length;
    } else {
      Write(buffer_, filled_);
      filled_ = 0;
      if (length <= capacity_) {
        Plat_MemCopy(buffer_, data, length);
        filled_ = length;
      } else {
        Write(data, length);  // larger than the whole buffer: straight to the file
      }
    }
  }
  if (info.last) FinishFile();
}

}  // namespace quomp
