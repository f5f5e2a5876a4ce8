// The audio decoder facade: the factory of wrappers by codec id and the
// forwarding functions.
#include "core/audio_decoder.h"

#include <new>

#include "core/audio_wrappers.h"

namespace {

IABaseDecoder* AudioWrapper(CodecHandle* handle) {
  return handle && handle->wrapper ? dynamic_cast<IABaseDecoder*>(handle->wrapper) : nullptr;
}

// The wrapper of a codec id; *known is false when this build has no decoder
// for it.
IABaseDecoder* MakeWrapper(uint32_t codecId, bool* known) {
  *known = true;
  switch (codecId) {
    case ADEC_CODEC_MPA:
    case ADEC_CODEC_MP3_FILE:
      return new (std::nothrow) CMP2L2Decoder(codecId);
    case ADEC_CODEC_AAC:
      return new (std::nothrow) CAACDecoder();
    case ADEC_CODEC_G711U:
    case ADEC_CODEC_G711A:
      return new (std::nothrow) CG711Decoder(codecId);
    case ADEC_CODEC_G7221:
      return new (std::nothrow) CG722Decoder();
    case ADEC_CODEC_G726:
    case ADEC_CODEC_G726_16K:
      return new (std::nothrow) CG726Decoder(codecId);
    default:
      *known = false;
      return nullptr;
  }
}

}  // namespace

int32_t ADEC_Create(uint32_t codecId, CodecHandle** out) {
  if (!out) return ADEC_ERR_HANDLE;
  CodecHandle* handle = new (std::nothrow) CodecHandle{codecId, nullptr};
  if (!handle) return ADEC_ERR_HANDLE;
  bool known = false;
  handle->wrapper = MakeWrapper(codecId, &known);
  if (!handle->wrapper) {
    delete handle;
    return known ? ADEC_ERR_MEMORY : ADEC_ERR_ARGUMENT;
  }
  *out = handle;
  return ADEC_OK;
}

int32_t ADEC_Open(CodecHandle* handle, int32_t bitrate) {
  if (!handle) return ADEC_ERR_HANDLE;
  IABaseDecoder* wrapper = AudioWrapper(handle);
  return wrapper ? wrapper->Open(bitrate) : ADEC_ERR_NOT_OPEN;
}

int32_t ADEC_Decode(CodecHandle* handle, const ADEC_INPUT* input, ADEC_OUTPUT* output) {
  if (!handle) return ADEC_ERR_HANDLE;
  IABaseDecoder* wrapper = AudioWrapper(handle);
  return wrapper ? wrapper->Decode(input, output) : ADEC_ERR_NOT_OPEN;
}
