// AAC, G.711, G.726 and MPEG audio wrappers of the audio decoder facade.
#include "core/audio_wrappers.h"

#include <algorithm>
#include <cstring>

#include "mpa_decoder.h"

bool AudioCodecMemory::Make(CodecMemRecord* mem) {
  Plat_AlignedFree(base_);
  base_ = Plat_AlignedAlloc(mem->size ? mem->size : 1, mem->alignment ? mem->alignment : 64);
  mem->base = base_;
  return base_ != nullptr;
}

namespace {

// The three-call creation of a codec in memory of its own: query, allocate,
// create. ADEC_OK with *handle set, or an error with *handle null.
template <typename GetMemSize, typename Create>
int32_t CreateCodec(const AudioCodecParam& param, AudioCodecMemory* block, void** handle, GetMemSize getMemSize,
                    Create create) {
  *handle = nullptr;
  CodecMemRecord mem{};
  if (getMemSize(&param, &mem) != AUDIO_OK) return ADEC_ERR_CODEC;
  if (!block->Make(&mem)) return ADEC_ERR_MEMORY;
  if (create(&param, &mem, handle) != AUDIO_OK) {
    *handle = nullptr;
    return ADEC_ERR_CODEC;
  }
  return ADEC_OK;
}

}  // namespace

int32_t CFrameLoopDecoder::Decode(const ADEC_INPUT* input, ADEC_OUTPUT* output) {
  if (!input || !output || input->length < 0 || (input->length > 0 && !input->data)) return ADEC_ERR_ARGUMENT;
  int32_t r = CheckInput(input);
  if (r != ADEC_OK) return r;
  if (!pcm_.Reserve(kAdecPcmBytes)) return ADEC_ERR_MEMORY;
  int32_t guard = 0;
  const uint8_t* data = PrepareInput(input, &guard);
  if (!data && input->length > 0) return ADEC_ERR_MEMORY;

  const int32_t length = input->length;
  int32_t made = 0, consumed = 0, rate = 0, channels = 0;
  do {
    AudioDecIo io{};
    io.input = data ? data + consumed : nullptr;
    io.inputLength = length - consumed + guard;
    io.output = frame_;
    io.outputCapacity = sizeof(frame_);
    if (DecodeOne(&io) != AUDIO_OK) {
      if (made == 0) return ADEC_ERR_CODEC;
      break;  // report the frames decoded before the failing one
    }
    if (io.produced < 0 || made + io.produced > kAdecPcmBytes) break;  // the frame and the rest are dropped
    std::memcpy(pcm_.data() + made, frame_, static_cast<size_t>(io.produced));
    made += io.produced;
    rate = io.sampleRate;
    channels = io.channels;
    if (io.consumed <= 0) break;
    consumed += std::min(io.consumed, length - consumed);
  } while (consumed < length);

  output->pcm = pcm_.data();
  output->pcmLength = made;
  if (ReportsFormat()) {
    output->sampleRate = rate;
    output->channels = channels;
  }
  return ADEC_OK;
}

// ---------------------------------------------------------------------------

int32_t CAACDecoder::Open(int32_t) {
  const AudioCodecParam param{};
  return CreateCodec(param, &memory_, &handle_, AacDec_GetMemSize, AacDec_Create);
}

// ---------------------------------------------------------------------------

int32_t CG711Decoder::Open(int32_t) {
  AudioCodecParam param{};
  param.sampleRate = 64000;  // the stream's bit rate; the decoder does not need it
  CodecMemRecord mem{};
  void* handle = nullptr;
  if (G711Dec_GetMemSize(&param, &mem) != AUDIO_OK || G711Dec_Create(&param, &mem, &handle) != AUDIO_OK) {
    return ADEC_ERR_CODEC;
  }
  return ADEC_OK;
}

int32_t CG711Decoder::CheckInput(const ADEC_INPUT* input) {
  // Every byte becomes two bytes of PCM, decoded in one call.
  return input->length > kAdecPcmBytes / 2 ? ADEC_ERR_ARGUMENT : ADEC_OK;
}

int32_t CG711Decoder::DecodeOne(AudioDecIo* io) {
  io->law = codecId_ == ADEC_CODEC_G711A ? 1 : 0;
  return G711Dec_DecodeFrame(nullptr, io);
}

// ---------------------------------------------------------------------------

int32_t CG722Decoder::Open(int32_t bitrate) {
  AudioCodecParam param{};
  param.sampleRate = bitrate == 24000 || bitrate == 32000 ? static_cast<uint32_t>(bitrate) : 16000u;
  param.bitrate = 1;  // one frame per call: an input of any whole number of frames decodes
  const int32_t r = CreateCodec(param, &memory_, &handle_, G7221Dec_GetMemSize, G7221Dec_Create);
  if (r == ADEC_OK && !handle_) return ADEC_ERR_CODEC;
  return r;
}

int32_t CG722Decoder::DecodeOne(AudioDecIo* io) {
  if (!handle_) return AUDIO_ERR_NULL;  // not opened
  return G7221Dec_DecodeFrame(handle_, io);
}

// ---------------------------------------------------------------------------

int32_t CG726Decoder::Open(int32_t bitrate) {
  AudioCodecParam param{};
  param.sampleRate = codecId_ == ADEC_CODEC_G726_16K ? 16000u : static_cast<uint32_t>(bitrate);
  const int32_t r = CreateCodec(param, &memory_, &handle_, G726Dec_GetMemSize, G726Dec_Create);
  reset_ = r == ADEC_OK;
  return r;
}

int32_t CG726Decoder::DecodeOne(AudioDecIo* io) {
  if (!handle_) return AUDIO_ERR_NULL;  // not opened
  io->reset = reset_ ? 1u : 0u;
  const int32_t r = G726Dec_DecodeFrame(handle_, io);
  if (r == AUDIO_OK) reset_ = false;
  return r;
}

// ---------------------------------------------------------------------------

int32_t CMP2L2Decoder::Open(int32_t) {
  const AudioCodecParam param{};
  return CreateCodec(param, &memory_, &handle_, MpaDec_GetMemSize, MpaDec_Create);
}

int32_t CMP2L2Decoder::DecodeOne(AudioDecIo* io) { return MpaDec_DecodeFrame(handle_, io); }

// Whole frames: the decoder reads a padded copy, and takes its zero padding
// for the bytes it wants to see after the last frame.
const uint8_t* CMP2L2Decoder::PrepareInput(const ADEC_INPUT* input, int32_t* guard) {
  static_assert(kInputPadding >= MPADEC_INPUT_GUARD, "guard bytes fit the padding");
  *guard = MPADEC_INPUT_GUARD;
  return input_.CopyPadded(input->data, static_cast<size_t>(input->length));
}

int32_t CMP2L2Decoder::Decode(const ADEC_INPUT* input, ADEC_OUTPUT* output) {
  if (codecId_ == ADEC_CODEC_MP3_FILE) return DecodeChunk(input, output);
  return CFrameLoopDecoder::Decode(input, output);
}

int32_t CMP2L2Decoder::DecodeChunk(const ADEC_INPUT* input, ADEC_OUTPUT* output) {
  if (!input || !output || input->length < 0 || (input->length > 0 && !input->data)) return ADEC_ERR_ARGUMENT;
  if (!pcm_.Reserve(kAdecPcmBytes)) return ADEC_ERR_MEMORY;
  if (!chunks_.data()) {
    if (!chunks_.Reserve(kChunkBufferBytes + kInputPadding)) return ADEC_ERR_MEMORY;
    Plat_ZeroMem(chunks_.data(), kInputPadding);
  }
  uint8_t* buffer = chunks_.data();
  const bool drain = input->length == 0;
  if (!drain) {
    if (input->length > kChunkBufferBytes - held_) return ADEC_ERR_MEMORY;
    std::memcpy(buffer + held_, input->data, static_cast<size_t>(input->length));
    held_ += input->length;
    Plat_ZeroMem(buffer + held_, kInputPadding);
    if (calls_ < 2) {
      ++calls_;
      return ADEC_NO_PCM_YET;
    }
  } else if (held_ == 0) {
    return ADEC_NO_PCM_YET;
  }

  // The decoder takes a frame only when the bytes after it are in its input;
  // at the end the zero padding stands in for them.
  AudioDecIo io{};
  io.input = buffer;
  io.inputLength = held_ + (drain ? MPADEC_INPUT_GUARD : 0);
  io.output = reinterpret_cast<int16_t*>(pcm_.data());
  io.outputCapacity = kAdecPcmBytes;
  const int32_t r = MpaDec_DecodeFrame(handle_, &io);
  // Bytes the decoder has passed (a frame, or what it skipped before one)
  // are done with.
  const int32_t used = std::clamp(io.consumed, 0, held_);
  std::memmove(buffer, buffer + used, static_cast<size_t>(held_ - used));
  held_ -= used;
  Plat_ZeroMem(buffer + held_, kInputPadding);
  if (r != MPADEC_FRAME) {
    if (!drain) return ADEC_ERR_CODEC;
    held_ = 0;  // nothing more will come: what is left is no whole frame
    Plat_ZeroMem(buffer, kInputPadding);
    return ADEC_NO_PCM_YET;
  }
  output->pcm = pcm_.data();
  output->pcmLength = io.produced;
  output->sampleRate = io.sampleRate;
  output->channels = io.channels;
  return ADEC_OK;
}
