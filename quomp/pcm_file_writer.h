// CPcmFileWriter: decodes one MP3 file through Gorvel, on the calling thread,
// into a raw PCM file (signed 16-bit little-endian, channels interleaved, no
// header) made exclusively under a new unique name in a temporary folder.
#ifndef QUOMP_PCM_FILE_WRITER_H
#define QUOMP_PCM_FILE_WRITER_H

#include <cstdint>

#include "gorvel.h"
#include "pcm_format.h"
#include "plat.h"

namespace quomp {

class CPcmFileWriter {
 public:
  static constexpr uint32_t kBufferCapacity = 2097152;  // the write buffer, 2 MiB
  static constexpr uint32_t kTextSize = 512;            // path and folder texts
  static constexpr int32_t kNameCounterLimit = 1000;

  CPcmFileWriter();
  // Closes a file still open; the PCM file itself stays (the player deletes it).
  ~CPcmFileWriter();
  CPcmFileWriter(const CPcmFileWriter&) = delete;
  CPcmFileWriter& operator=(const CPcmFileWriter&) = delete;

  // Decodes mp3Path into a new PCM file in folder (ending with '/'; null or
  // empty: this library's folder). Returns the PCM file's path, owned by the
  // writer until its next decode or its end; null on any failure (a file
  // that could not be written whole is removed again).
  const char* DecodeToFile(const char* mp3Path, const char* folder);
  // Copies the PCM format of the last decode: 1, or 0 for a null out.
  int GetPcmFormat(PcmFormat* out) const;

  // The steps DecodeToFile is made of, for tests that feed frames of their
  // own. StartFile frees an earlier decode's state, makes the buffers and the
  // new file (null on failure, else its path); FinishFile writes what is
  // buffered and closes the file (false when a write failed).
  const char* StartFile(const char* folder);
  bool FinishFile();
  // The frame callback handed to Gorvel, user = the writer.
  static int PcmCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user);

 private:
  void OnFrame(const GRV_FRAME_INFOR& info, const uint8_t* data, uint32_t length);
  bool Write(const void* data, uint32_t length);
  bool CreatePcmFile();
  void Reset();
  void Discard();

  char* pcmPath_ = nullptr;
  char* folder_ = nullptr;
  PlatFile out_ = nullptr;
  int32_t nameCounter_ = 0;
  GRV_INPUT_PARAM input_{};
  GRV_HANDLE decoder_ = nullptr;
  uint8_t* buffer_ = nullptr;
  uint32_t filled_ = 0;
  uint32_t capacity_ = 0;
  bool writeFailed_ = false;
  PcmFormat format_{};
};

}  // namespace quomp

#endif
