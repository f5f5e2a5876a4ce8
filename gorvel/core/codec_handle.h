// The handle of the decoder facades: one record type for video and audio
// decoders, released by VDEC_Destroy whichever facade made it.
#ifndef GORVEL_CORE_CODEC_HANDLE_H
#define GORVEL_CORE_CODEC_HANDLE_H

#include <cstdint>

// Base of every video and audio wrapper; deleting through it releases the
// wrapper's codec, memory and buffers.
class ICodecWrapper {
 public:
  virtual ~ICodecWrapper() = default;
};

struct CodecHandle {
  uint32_t codecId;
  ICodecWrapper* wrapper;  // owned
};

#endif  // GORVEL_CORE_CODEC_HANDLE_H
