// The video stream encoder: one raw YV12 picture per call into H.264 through
// x264 (mode 2) or through the library's own H.264 encoder (mode 0), one
// coded access unit at a time out, with the time stamp and sequence number of
// the picture it was coded from.
#ifndef TANSOQ_SESSION_VIDEO_ENCODER_H
#define TANSOQ_SESSION_VIDEO_ENCODER_H

#include <cstdint>

#include "session/encoder.h"

// Records and calls of the own H.264 encoder, reached through a table that the
// library's set-up installs (mode 0 answers TSQ_IE_UNSUPPORTED while none is
// installed). The records have the layout of the encoder's own.
struct TsqAvcEncSetup {
  uint32_t width;
  uint32_t height;
  void* memory;
  uint32_t memorySize;
  void* param;  // 15 words, see CVTVEncoder
};
struct TsqAvcEncPicture {
  uint8_t* luma;
  uint8_t* cb;
  uint8_t* cr;
};
struct TsqAvcEncFrameIo {
  TsqAvcEncPicture* pictures;
  uint8_t* output;
  uint32_t capacity;
  uint32_t bytesWritten;
  uint32_t* result;  // 32 words; word 31 is the frame-type request
};
struct TsqAvcEncApi {
  int32_t (*getMemSize)(TsqAvcEncSetup* setup);
  int32_t (*create)(TsqAvcEncSetup* setup, void** handle);
  int32_t (*encodeFrame)(void* handle, TsqAvcEncFrameIo* io);
};

class CVTVEncoder : public IEncoder {
 public:
  static constexpr uint32_t kOutputBytes = 2097152;  // grows for a larger access unit

  CVTVEncoder() = default;
  ~CVTVEncoder() override;
  CVTVEncoder(const CVTVEncoder&) = delete;
  CVTVEncoder& operator=(const CVTVEncoder&) = delete;

  // The own encoder's calls for mode 0 (null removes them). Not thread-safe:
  // install before any encoder runs.
  static void SetOwnEncoder(const TsqAvcEncApi* api);
  // The table over the media layer's own H.264 encoder.
  static const TsqAvcEncApi* BuiltInOwnEncoder();

  TsqResult InputFrame(TsqEncodeInput* in, const uint8_t* data, uint32_t length) override;
  TsqResult GetOutput(TsqEncodeOutput* out, const uint8_t** data, uint32_t* length) override;

  // For inspection: the x264 state block while mode 2 is open.
  const void* X264Block() const { return x264Block_; }

 private:
  TsqResult CheckSettings(const TsqEncodeInput* in, uint32_t length);
  TsqResult Open();
  TsqResult OpenX264();
  TsqResult OpenOwn();
  TsqResult EncodeX264(const uint8_t* data);
  TsqResult EncodeOwn(const uint8_t* data);
  bool StoreOutput(const uint8_t* data, uint32_t size);
  void ReleaseAll();

  void* handle_ = nullptr;
  TsqVideoEncodeSettings settings_{};
  bool reopen_ = true;
  uint32_t frameCounter_ = 0;
  uint32_t pending_ = 0;
  uint32_t pictureWidth_ = 0;
  uint32_t pictureHeight_ = 0;
  uint32_t keyDistance_ = 25;
  void* x264Block_ = nullptr;
  uint8_t* output_ = nullptr;
  uint32_t outputCapacity_ = 0;
  uint32_t outputLength_ = 0;
  uint32_t frameType_ = 0;
  uint32_t inTimeStamp_ = 0;   // of the picture being coded
  uint32_t inSequence_ = 0;
  uint32_t outTimeStamp_ = 0;  // of the picture the last access unit came from
  uint32_t outSequence_ = 0;
  // Mode 0: encoder memory and parameters, and the picture padded to whole
  // macroblocks that the encoder reads.
  void* ownMemory_ = nullptr;
  uint32_t ownParam_[15] = {};
  uint8_t* padded_ = nullptr;
  uint32_t paddedWidth_ = 0;
  uint32_t paddedHeight_ = 0;
  bool ownCoded_ = false;  // a picture was coded since the open
};

#endif  // TANSOQ_SESSION_VIDEO_ENCODER_H
