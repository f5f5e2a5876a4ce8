// Helpers for the caller-allocated state blocks of the codecs.
#ifndef TANSOQ_AUDIO_CODEC_MEMORY_H
#define TANSOQ_AUDIO_CODEC_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace audio {

constexpr uint32_t AlignUp(size_t bytes, uint32_t alignment) {
  return static_cast<uint32_t>((bytes + alignment - 1) / alignment * alignment);
}

}  // namespace audio

#endif
