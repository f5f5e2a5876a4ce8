#include "session/fallback_decoder.h"

TsqResult CVTPDecoder::InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length) {
  if (!in || !data || length > kTsqMaxDecodeInput || length < 4) return TSQ_IE_BAD_ARG;
  const uint32_t words = (uint32_t{data[2]} << 8) | data[3];
  if (length < 4 * words) return TSQ_IE_STREAM;
  // The fourth word of the frame record (the frame number slot) names the
  // private frame kind; kind 3 frames carry at least a 12-byte header.
  if (in->video.frameNumber == 3 && length < 12) return TSQ_IE_STREAM;
  return TSQ_IE_UNSUPPORTED;
}

TsqResult CVTPDecoder::GetOutput(TsqDecodeOutput*, const uint8_t** data, uint32_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  return TSQ_IE_NO_DECODER;
}

TsqResult CVTPDecoder::SetParam(uint32_t, const void*) { return TSQ_IE_UNSUPPORTED; }
