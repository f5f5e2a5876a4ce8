// Audio stream encoder over the audio codec library (AAC, MPEG audio Layer II,
// G.711, G.726, G.723.1).
#include "session/audio_encoder.h"

#include <cstring>

#include "plat.h"

namespace {

constexpr uint32_t kG711MaxCoded = G711_MAX_SAMPLES;
constexpr uint32_t kG726MaxCoded = (G726ENC_MAX_BLOCK_SAMPLES * 5 + 7) / 8;  // 320 samples at 5 bits

}  // namespace

CVTAEncoder::~CVTAEncoder() { Release(); }

void CVTAEncoder::Release() {
  Plat_AlignedFree(memory_);
  memory_ = nullptr;
  codec_ = nullptr;
  Plat_AlignedFree(input_);
  input_ = nullptr;
  inputCapacity_ = readPos_ = writePos_ = 0;
  Plat_AlignedFree(output_);
  output_ = nullptr;
  outputCapacity_ = outputUsed_ = 0;
  coded_.clear();
  handedOut_ = 0;
}

bool CVTAEncoder::Reserve(uint8_t** buffer, uint32_t* capacity, uint32_t size, uint32_t keep) {
  if (*buffer && *capacity >= size) return true;
  uint32_t grown = *capacity * 2 > size ? *capacity * 2 : size;
  if (grown < kBufferBytes) grown = kBufferBytes;
  auto* p = static_cast<uint8_t*>(Plat_AlignedAlloc(grown, 16));
  if (!p) return false;
  if (*buffer && keep) std::memcpy(p, *buffer, keep);
  Plat_AlignedFree(*buffer);
  *buffer = p;
  *capacity = grown;
  return true;
}

TsqResult CVTAEncoder::Open() {
  Release();
  if (!Reserve(&input_, &inputCapacity_, kBufferBytes, 0) ||
      !Reserve(&output_, &outputCapacity_, kBufferBytes, 0)) {
    return TSQ_IE_NO_MEMORY;
  }
  uint32_t bytes = 0;
  delaySamples_ = 0;
  std::memset(&mem_, 0, sizeof mem_);
  switch (codecId_) {
    case TSQ_AUDIO_AAC: {
      param_.mode = 1;
      if (AacEnc_GetFrameBytes(&bytes) != AUDIO_OK) return TSQ_IE_PROCESS;
      if (AacEnc_GetMemSize(&param_, &mem_) != AUDIO_OK) return TSQ_IE_PROCESS;
      memory_ = Plat_AlignedAlloc(mem_.size, mem_.alignment ? mem_.alignment : 4);
      if (!memory_) return TSQ_IE_NO_MEMORY;
      mem_.base = memory_;
      void* handle = nullptr;
      if (AacEnc_Create(&param_, &mem_, &handle) != AUDIO_OK || !handle) return TSQ_IE_PROCESS;
      codec_ = handle;
      if (AacEnc_GetDelay(static_cast<AACENC_HANDLE>(codec_), &delaySamples_) != AUDIO_OK) delaySamples_ = 0;
      maxCodedBytes_ = AACENC_MAX_OUTPUT_BYTES;
      break;
    }
    case TSQ_AUDIO_G711U:
    case TSQ_AUDIO_G711A: {
      // G.711 is always mono 8000 Hz at 64000 bit/s, whatever was asked.
      param_.channels = 1;
      param_.sampleRate = 8000;
      param_.bitrate = 64000;
      if (G711Enc_GetFrameBytes(&bytes) != AUDIO_OK) return TSQ_IE_PROCESS;
      if (G711Enc_GetMemSize(&param_, &mem_) != AUDIO_OK) return TSQ_IE_PROCESS;
      void* handle = nullptr;
      if (G711Enc_Create(&param_, &mem_, &handle) != AUDIO_OK) return TSQ_IE_PROCESS;
      codec_ = handle;  // G.711 keeps no state; its handle may stay null
      maxCodedBytes_ = kG711MaxCoded;
      break;
    }
    case TSQ_AUDIO_MPEG: {
      param_.flag = 1;  // read by no encoder of this build; set as the interface asks
      if (MpaEnc_GetFrameBytes(&bytes) != AUDIO_OK) return TSQ_IE_PROCESS;
      if (MpaEnc_GetMemSize(&param_, &mem_) != AUDIO_OK) return TSQ_IE_PROCESS;
      memory_ = Plat_AlignedAlloc(mem_.size, mem_.alignment ? mem_.alignment : 4);
      if (!memory_) return TSQ_IE_NO_MEMORY;
      mem_.base = memory_;
      void* handle = nullptr;
      if (MpaEnc_Create(&param_, &mem_, &handle) != AUDIO_OK || !handle) return TSQ_IE_PROCESS;
      codec_ = handle;
      maxCodedBytes_ = MPAENC_MAX_OUTPUT_BYTES;
      break;
    }
    case TSQ_AUDIO_G726: {
      if (G726Enc_GetFrameBytes(&bytes) != AUDIO_OK) return TSQ_IE_PROCESS;
      if (G726Enc_GetMemSize(&param_, &mem_) != AUDIO_OK) return TSQ_IE_PROCESS;
      memory_ = Plat_AlignedAlloc(mem_.size, mem_.alignment ? mem_.alignment : 4);
      if (!memory_) return TSQ_IE_NO_MEMORY;
      mem_.base = memory_;
      void* handle = nullptr;
      if (G726Enc_Create(&param_, &mem_, &handle) != AUDIO_OK || !handle) return TSQ_IE_PROCESS;
      codec_ = handle;
      g726Reset_ = true;  // the first block starts from the codec's reset state
      maxCodedBytes_ = kG726MaxCoded;
      break;
    }
    case TSQ_AUDIO_G7231: {
      param_.flag = 1;  // voice activity detection with comfort-noise frames
      if (G7231Enc_GetFrameBytes(&bytes) != AUDIO_OK) return TSQ_IE_PROCESS;
      if (G7231Enc_GetMemSize(&param_, &mem_) != AUDIO_OK) return TSQ_IE_PROCESS;
      memory_ = Plat_AlignedAlloc(mem_.size, mem_.alignment ? mem_.alignment : 4);
      if (!memory_) return TSQ_IE_NO_MEMORY;
      mem_.base = memory_;
      void* handle = nullptr;
      if (G7231Enc_Create(&param_, &mem_, &handle) != AUDIO_OK || !handle) return TSQ_IE_PROCESS;
      codec_ = handle;
      maxCodedBytes_ = G7231_MAX_FRAME_BYTES;
      break;
    }
    case TSQ_AUDIO_G7221: {
      // G.722.1 is mono 16000 Hz; the bit rate (16000, 24000 or 32000) is the
      // stream's. Two frames per call.
      param_.channels = 1;
      param_.sampleRate = 16000;
      if (G7221Enc_GetFrameBytes(&bytes) != AUDIO_OK) return TSQ_IE_PROCESS;
      if (G7221Enc_GetMemSize(&param_, &mem_) != AUDIO_OK) return TSQ_IE_PROCESS;
      memory_ = Plat_AlignedAlloc(mem_.size, mem_.alignment ? mem_.alignment : 4);
      if (!memory_) return TSQ_IE_NO_MEMORY;
      mem_.base = memory_;
      void* handle = nullptr;
      if (G7221Enc_Create(&param_, &mem_, &handle) != AUDIO_OK || !handle) return TSQ_IE_PROCESS;
      codec_ = handle;
      maxCodedBytes_ = 2 * G7221_MAX_FRAME_BYTES;
      break;
    }
    default:
      // No encoder exists for the decode-only codecs.
      return TSQ_IE_UNSUPPORTED;
  }
  // The codec's frame size is per channel: a stereo codec reads twice as much.
  channels_ = param_.channels ? param_.channels : 1;
  frameBytes_ = bytes * channels_;
  return TSQ_IE_OK;
}

TsqResult CVTAEncoder::CodeFrame(const uint8_t* pcm, uint32_t samples, uint32_t padding) {
  if (!Reserve(&output_, &outputCapacity_, outputUsed_ + maxCodedBytes_, outputUsed_)) {
    return TSQ_IE_NO_MEMORY;
  }
  AudioEncIo& io = io_.enc;
  io.pcm = reinterpret_cast<const int16_t*>(pcm);
  io.output = output_ + outputUsed_;
  io.outputLength = 0;  // a failed call must not leave the last frame's length
  int32_t r;
  if (codecId_ == TSQ_AUDIO_AAC) {
    r = pcm ? AacEnc_EncodeFrame(codec_, &io) : AacEnc_Flush(static_cast<AACENC_HANDLE>(codec_), &io);
  } else if (codecId_ == TSQ_AUDIO_MPEG) {
    r = MpaEnc_EncodeFrame(codec_, &io);
  } else if (codecId_ == TSQ_AUDIO_G7231) {
    r = G7231Enc_EncodeFrame(codec_, &io);
  } else if (codecId_ == TSQ_AUDIO_G7221) {
    r = G7221Enc_EncodeFrame(codec_, &io);
  } else if (codecId_ == TSQ_AUDIO_G726) {
    io.reset = g726Reset_ ? 1u : 0u;
    io.blockSamples = static_cast<int32_t>(samples);
    r = G726Enc_EncodeFrame(codec_, &io);
    if (r == AUDIO_OK) g726Reset_ = false;
  } else {
    io.law = codecId_ - TSQ_AUDIO_G711U;
    io.samples = static_cast<int32_t>(samples);
    r = G711Enc_EncodeFrame(codec_, &io);
  }
  if (r != AUDIO_OK || io.outputLength < 0 ||
      static_cast<uint32_t>(io.outputLength) > maxCodedBytes_) {
    return TSQ_IE_PROCESS;
  }
  if (io.outputLength > 0) {
    coded_.push_back(Coded{outputUsed_, static_cast<uint32_t>(io.outputLength), padding});
    outputUsed_ += static_cast<uint32_t>(io.outputLength);
  }
  return TSQ_IE_OK;
}

TsqResult CVTAEncoder::InputFrame(TsqEncodeInput* in, const uint8_t* data, uint32_t length) {
  if (!data && length == kTsqFlushLength) return Flush();
  if (!in || !data || length > kTsqMaxEncodeInput) return TSQ_IE_BAD_ARG;
  codecId_ = in->audio.codec;
  param_.sampleRate = in->audio.sampleRate;
  param_.channels = in->audio.channels;
  param_.bitrate = in->audio.bitrate;
  if (openPending_) {
    TsqResult r = Open();
    if (r != TSQ_IE_OK) return r;
    openPending_ = false;
  }
  // Append behind the unread bytes; the accumulator grows for large blocks.
  const uint32_t unread = writePos_ - readPos_;
  if (readPos_ > 0) {
    std::memmove(input_, input_ + readPos_, unread);
    readPos_ = 0;
    writePos_ = unread;
  }
  if (!Reserve(&input_, &inputCapacity_, unread + length, unread)) return TSQ_IE_NO_MEMORY;
  std::memcpy(input_ + writePos_, data, length);
  writePos_ += length;

  coded_.clear();
  handedOut_ = 0;
  outputUsed_ = 0;
  const uint32_t samples = frameBytes_ / (2 * channels_);
  while (writePos_ - readPos_ >= frameBytes_) {
    TsqResult r = CodeFrame(input_ + readPos_, samples, 0);
    if (r != TSQ_IE_OK) return r;
    readPos_ += frameBytes_;
  }
  return TSQ_IE_OK;
}

TsqResult CVTAEncoder::Flush() {
  coded_.clear();
  handedOut_ = 0;
  outputUsed_ = 0;
  if (openPending_ || !input_) return TSQ_IE_STREAM;  // never opened: nothing held
  const uint32_t unread = writePos_ - readPos_;
  if (unread > 0) {
    const uint32_t frameSamples = frameBytes_ / (2 * channels_);
    const uint32_t have = unread / (2 * channels_);
    if (codecId_ == TSQ_AUDIO_AAC || codecId_ == TSQ_AUDIO_MPEG || codecId_ == TSQ_AUDIO_G7231 ||
        codecId_ == TSQ_AUDIO_G7221) {
      // The last partial frame, completed with silence.
      if (!Reserve(&input_, &inputCapacity_, readPos_ + frameBytes_, writePos_)) {
        return TSQ_IE_NO_MEMORY;
      }
      std::memset(input_ + writePos_, 0, readPos_ + frameBytes_ - writePos_);
      TsqResult r = CodeFrame(input_ + readPos_, frameSamples, frameSamples - have);
      if (r != TSQ_IE_OK) return r;
    } else if (have > 0) {
      TsqResult r = CodeFrame(input_ + readPos_, have, 0);
      if (r != TSQ_IE_OK) return r;
    }
    readPos_ = writePos_ = 0;
  }
  if (codecId_ == TSQ_AUDIO_AAC) {
    TsqResult r = CodeFrame(nullptr, 0, 0);
    if (r != TSQ_IE_OK) return r;
  }
  return coded_.empty() ? TSQ_IE_STREAM : TSQ_IE_OK;
}

TsqResult CVTAEncoder::GetOutput(TsqEncodeOutput* out, const uint8_t** data, uint32_t* length) {
  if (!out || !data || !length) return TSQ_IE_BAD_ARG;
  if (mode_ == 1 || mode_ == 2) return TSQ_IE_UNSUPPORTED;
  if (mode_ != 0) return TSQ_IE_BAD_ARG;
  if (handedOut_ >= coded_.size()) return TSQ_IE_NOT_READY;
  const Coded& c = coded_[handedOut_++];
  *data = output_ + c.offset;
  *length = c.length;
  out->frameType = TSQ_FRAME_AUDIO;
  out->audioDelay = delaySamples_;
  out->audioPadding = c.padding;
  return TSQ_IE_OK;
}
