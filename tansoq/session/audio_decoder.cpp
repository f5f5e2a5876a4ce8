// The audio stream decoder. A packet may hold several codec frames (AAC or
// MPEG audio frames back to back, G.711 or G.726 blocks, G.723.1 frames); they
// come out as one PCM block, or not at all when any of them is refused.
#include "session/audio_decoder.h"

#include <algorithm>
#include <cstring>

#include "audio_codecs.h"
#include "mpa_decoder.h"
#include "plat.h"

namespace {

constexpr uint32_t kAlign = 64;
constexpr uint32_t kG711Bitrate = 64000;
constexpr uint32_t kG726BlockPcmBytes = 640;  // a block of 320 samples, the decoder's default
constexpr uint32_t kG729SpeechFrameBytes = 10;  // one 10 ms speech frame of 80 bits
constexpr uint32_t kG7231Bitrate = 5300;       // only validated: every frame names its own rate

}  // namespace

CVTADecoder::~CVTADecoder() { Release(); }

void CVTADecoder::Release() {
  Plat_AlignedFree(memory_);
  memory_ = nullptr;
  Plat_AlignedFree(pcm_);
  pcm_ = nullptr;
  pcmCapacity_ = 0;
  handle_ = nullptr;
  open_ = false;
  ready_ = false;
  produced_ = 0;
}

TsqResult CVTADecoder::SetParam(uint32_t, const void*) { return TSQ_IE_UNSUPPORTED; }

TsqResult CVTADecoder::InputData(const TsqDecodeInput* in, const uint8_t* data, uint32_t length) {
  if (!in || !data || length > kTsqMaxDecodeInput) return TSQ_IE_BAD_ARG;
  timeStamp_ = in->timeStamp;
  ready_ = false;
  const auto& a = in->audio;
  if (a.channels > 2 || a.bitrate > 192000 || a.bitsPerSample > 16 || a.sampleRate > 48000) return TSQ_IE_BAD_ARG;
  // The channel count alone does not re-open: the decoders find it in the stream.
  if (!open_ || a.bitrate != bitrate_ || a.bitsPerSample != bitsPerSample_ || a.sampleRate != sampleRate_ ||
      in->codec != codec_) {
    reopen_ = true;
  }
  channels_ = a.channels;
  bitsPerSample_ = a.bitsPerSample;
  sampleRate_ = a.sampleRate;
  bitrate_ = a.bitrate;
  codec_ = in->codec;
  if (reopen_) {
    Release();
    const TsqResult r = Open();
    if (r != TSQ_IE_OK) {
      Release();
      return r;
    }
    reopen_ = false;
  }
  return Decode(data, length);
}

TsqResult CVTADecoder::Open() {
  typedef int32_t (*MemSizeFn)(const AudioCodecParam*, CodecMemRecord*);
  typedef int32_t (*CreateFn)(const AudioCodecParam*, const CodecMemRecord*, void**);
  AudioCodecParam param{};
  MemSizeFn memSize = nullptr;
  CreateFn create = nullptr;
  switch (codec_) {
    case TSQ_AUDIO_MPEG:
      memSize = MpaDec_GetMemSize;
      create = MpaDec_Create;
      break;
    case TSQ_AUDIO_AAC:
      memSize = AacDec_GetMemSize;
      create = AacDec_Create;
      break;
    case TSQ_AUDIO_G711U:
    case TSQ_AUDIO_G711A:
      param.sampleRate = kG711Bitrate;  // the G.711 decoder reads the first word as its bit rate
      memSize = G711Dec_GetMemSize;
      create = G711Dec_Create;
      break;
    case TSQ_AUDIO_G726_A:
    case TSQ_AUDIO_G726_B:
    case TSQ_AUDIO_G726:
      // The stream's bit rate; 0x7262 is always 16000 bit/s.
      param.sampleRate = codec_ == TSQ_AUDIO_G726 ? 16000u : bitrate_;
      memSize = G726Dec_GetMemSize;
      create = G726Dec_Create;
      break;
    case TSQ_AUDIO_G7231:
      param.sampleRate = kG7231Bitrate;
      memSize = G7231Dec_GetMemSize;
      create = G7231Dec_Create;
      break;
    case TSQ_AUDIO_G729:
      memSize = G729Dec_GetMemSize;
      create = G729Dec_Create;
      break;
    case TSQ_AUDIO_AMR:
      memSize = AmrDec_GetMemSize;
      create = AmrDec_Create;
      break;
    default:
      // Header-only streams, and G.722.1, which has no decoder here.
      return TSQ_IE_UNSUPPORTED;
  }
  CodecMemRecord mem{};
  if (memSize(&param, &mem) != AUDIO_OK) return TSQ_IE_NO_DECODER;
  pcm_ = static_cast<int16_t*>(Plat_AlignedAlloc(kPcmBytes, kAlign));
  if (!pcm_) return TSQ_IE_NO_DECODER;
  pcmCapacity_ = kPcmBytes;
  if (mem.size > 0) {
    memory_ = Plat_AlignedAlloc(mem.size, std::max(mem.alignment, kAlign));
    if (!memory_) return TSQ_IE_NO_DECODER;
    mem.base = memory_;
  }
  void* handle = nullptr;
  if (create(&param, &mem, &handle) != AUDIO_OK) return TSQ_IE_NO_DECODER;
  if (codec_ == TSQ_AUDIO_MPEG && !handle) return TSQ_IE_NO_DECODER;
  handle_ = handle;
  open_ = true;
  g726Reset_ = IsG726();
  return TSQ_IE_OK;
}

int32_t CVTADecoder::DecodeOne(AudioDecIo* io) {
  switch (codec_) {
    case TSQ_AUDIO_MPEG:
      return MpaDec_DecodeFrame(handle_, io);
    case TSQ_AUDIO_AAC:
      return AacDec_DecodeFrame(handle_, io);
    case TSQ_AUDIO_AMR:
      return AmrDec_DecodeFrame(handle_, io);
    case TSQ_AUDIO_G726_A:
    case TSQ_AUDIO_G726_B:
    case TSQ_AUDIO_G726: {
      // The first block after an open starts from the codec's reset state.
      io->reset = g726Reset_ ? 1u : 0u;
      const int32_t r = G726Dec_DecodeFrame(handle_, io);
      if (r == AUDIO_OK) g726Reset_ = false;
      return r;
    }
    case TSQ_AUDIO_G7231:
      return G7231Dec_DecodeFrame(handle_, io);
    case TSQ_AUDIO_G729:
      return G729Dec_DecodeFrame(handle_, io);
    default:
      io->law = codec_ - TSQ_AUDIO_G711U;  // 0 u-law, 1 A-law
      return G711Dec_DecodeFrame(handle_, io);
  }
}

TsqResult CVTADecoder::Decode(const uint8_t* data, uint32_t length) {
  produced_ = 0;
  const bool mpeg = codec_ == TSQ_AUDIO_MPEG;
  const uint8_t* input = data;
  uint32_t guard = 0;
  if (mpeg) {
    // The MPEG audio decoder decodes a frame only when it sees a few bytes
    // behind it: the packet's last frame gets zero bytes.
    guard = MPADEC_INPUT_GUARD;
    packet_.assign(data, data + length);
    packet_.resize(size_t{length} + guard, 0);
    input = packet_.data();
  }
  uint64_t consumed = 0, produced = 0;
  // At least one call: an empty packet gets the codec's own answer.
  do {
    const uint64_t left = length - consumed;
    // The most PCM this call can make must fit behind what the packet made so
    // far: the buffer grows (up to its limit) rather than being written past.
    const uint64_t need = mpeg                     ? MPADEC_MAX_OUTPUT_BYTES
                          : codec_ == TSQ_AUDIO_AAC ? AACDEC_MAX_OUTPUT_BYTES
                          : IsG726()                ? kG726BlockPcmBytes
                          : codec_ == TSQ_AUDIO_G7231 ? 2u * G7231_FRAME_SAMPLES
                          : codec_ == TSQ_AUDIO_G729 ? G729DEC_OUTPUT_BYTES
                          : codec_ == TSQ_AUDIO_AMR  ? 2 * AMRDEC_FRAME_SAMPLES
                                                    : 2 * left;
    if (produced + need > pcmCapacity_) {
      const uint64_t grown = std::max<uint64_t>(uint64_t{pcmCapacity_} * 2, produced + need);
      if (grown > kMaxPcmBytes) return TSQ_IE_NO_DECODER;
      int16_t* bigger = static_cast<int16_t*>(Plat_AlignedAlloc(grown, kAlign));
      if (!bigger) return TSQ_IE_NO_DECODER;
      std::memcpy(bigger, pcm_, produced);
      Plat_AlignedFree(pcm_);
      pcm_ = bigger;
      pcmCapacity_ = static_cast<uint32_t>(grown);
    }
    AudioDecIo io{};
    io.input = input + consumed;
    io.inputLength = static_cast<int32_t>(left + guard);
    // The G.729 decoder takes exactly one frame per call; a packet holds
    // 10-byte speech frames, the last one possibly a 2-byte silence description.
    if (codec_ == TSQ_AUDIO_G729 && left > kG729SpeechFrameBytes) io.inputLength = kG729SpeechFrameBytes;
    io.output = pcm_ + produced / 2;
    io.outputCapacity = static_cast<uint32_t>(pcmCapacity_ - produced);
    if (DecodeOne(&io) != AUDIO_OK) return TSQ_IE_NO_DECODER;
    // A call that reports success but takes nothing would repeat for ever, and
    // one that claims more output than it had room for cannot be trusted.
    if (io.consumed <= 0 || io.produced < 0 || static_cast<uint32_t>(io.produced) > io.outputCapacity) {
      return TSQ_IE_NO_DECODER;
    }
    consumed += static_cast<uint32_t>(io.consumed);
    produced += static_cast<uint32_t>(io.produced);
  } while (consumed < length);
  produced_ = static_cast<uint32_t>(produced);
  ready_ = true;
  return TSQ_IE_OK;
}

TsqResult CVTADecoder::GetOutput(TsqDecodeOutput* out, const uint8_t** data, uint32_t* length) {
  if (!out || !data || !length) return TSQ_IE_BAD_ARG;
  *data = nullptr;
  *length = 0;
  if (!ready_) return TSQ_IE_NO_DECODER;
  out->kind = kTsqKindRawAudio;
  out->timeStamp = timeStamp_;
  out->audio.channels = channels_;
  out->audio.bitsPerSample = bitsPerSample_;
  out->audio.sampleRate = sampleRate_;
  out->audio.bitrate = bitrate_;
  *data = reinterpret_cast<const uint8_t*>(pcm_);
  *length = produced_;
  ready_ = false;
  return TSQ_IE_OK;
}
