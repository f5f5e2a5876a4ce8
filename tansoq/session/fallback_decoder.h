// The decoder of streams that no decoder here takes: it refuses every frame,
// so such streams never reach frame processing or the encoders.
#ifndef TANSOQ_SESSION_FALLBACK_DECODER_H
#define TANSOQ_SESSION_FALLBACK_DECODER_H

#include "session/decoder.h"

class CVTPDecoder : public tansoq::IDecoder {
 public:
  // Never 0: TSQ_IE_BAD_ARG for missing arguments or a frame outside 4 bytes
  // .. 32 MiB; TSQ_IE_STREAM when the frame is shorter than its word count
  // (bytes 2..3, big-endian) says or, for the private frame kind 3, than 12
  // bytes; TSQ_IE_UNSUPPORTED otherwise.
  TsqResult InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length) override;
  // Nothing is ever ready: TSQ_IE_NO_DECODER.
  TsqResult GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) override;
  // Always TSQ_IE_UNSUPPORTED.
  TsqResult SetParam(uint32_t type, const void* block) override;
};

#endif  // TANSOQ_SESSION_FALLBACK_DECODER_H
