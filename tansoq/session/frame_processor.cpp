// Frame processor: frame dropping, picture reduction and audio conversion.
#include "session/frame_processor.h"

#include <cstring>

#include "audio_codecs.h"
#include "session/pic_resize.h"
#include "plat.h"

namespace {

uint32_t Low16(uint32_t v) { return v & 0xFFFF; }
uint32_t High16(uint32_t v) { return v >> 16; }

// Makes *buffer hold at least size bytes at the given alignment; a new block
// is cleared. Contents are not kept.
bool GrowBlock(uint8_t** buffer, uint32_t* capacity, uint32_t size, size_t alignment) {
  if (*buffer && *capacity >= size) return true;
  auto* p = static_cast<uint8_t*>(Plat_AlignedAlloc(size ? size : 1, alignment));
  if (!p) return false;
  std::memset(p, 0, size);
  Plat_AlignedFree(*buffer);
  *buffer = p;
  *capacity = size;
  return true;
}

}  // namespace

int CFrameProcessor::ShouldDropFrame(uint32_t sourceRate, float targetRate) {
  if (sourceRate == 0) return 0;
  if (static_cast<long double>(targetRate) >= static_cast<long double>(sourceRate)) return 0;
  const double r = static_cast<double>(targetRate) / sourceRate;
  const double nr = static_cast<double>(dropCounter_) * r;
  const double k = static_cast<double>(static_cast<int64_t>(nr)) + 1.0;
  const double s = k - nr;
  ++dropCounter_;
  return static_cast<float>(1.0 - r) < static_cast<float>(s) ? 0 : 1;
}

TsqResult CFrameProcessor::Process(const FrameProcParam* param, const uint8_t* data,
                                   uint32_t length) {
  if (!param) return TSQ_IE_BAD_ARG;
  switch (param->kind) {
    case TSQ_PROC_VIDEO:
      kind_ = TSQ_PROC_VIDEO;
      return ProcessVideo(*param, data, length);
    case TSQ_PROC_AUDIO:
      kind_ = TSQ_PROC_AUDIO;
      return ProcessAudio(*param, data, length);
    case 3:
    case 4:
      return TSQ_IE_UNSUPPORTED;
    default:
      kind_ = TSQ_PROC_NONE;
      return TSQ_IE_BAD_ARG;
  }
}

TsqResult CFrameProcessor::GetOutput(const FrameProcOut* out, const uint8_t** data,
                                     uint32_t* length) {
  if (!out || !data || !length) return TSQ_IE_BAD_ARG;
  if (out->kind != kind_) {
    *data = nullptr;
    *length = 0;
    return TSQ_IE_BAD_ARG;
  }
  switch (kind_) {
    case TSQ_PROC_VIDEO:
      *data = picture_;
      *length = pictureLength_;
      return TSQ_IE_OK;
    case TSQ_PROC_AUDIO:
      *data = reinterpret_cast<const uint8_t*>(converted_);
      *length = convertedSamples_ * 2;
      return TSQ_IE_OK;
    case 3:
    case 4:
      return TSQ_IE_UNSUPPORTED;
    default:
      kind_ = TSQ_PROC_NONE;
      return TSQ_IE_BAD_ARG;
  }
}

TsqResult CFrameProcessor::ProcessVideo(const FrameProcParam& p, const uint8_t* data,
                                        uint32_t length) {
  const uint32_t sw = Low16(p.video.sourceSize), sh = High16(p.video.sourceSize);
  const uint32_t dw = Low16(p.video.targetSize), dh = High16(p.video.targetSize);
  pictureLength_ = 0;  // a failed call leaves no picture to hand out
  if (!data || sw % 8 || sh % 8) return TSQ_IE_BAD_ARG;
  const uint64_t srcBytes = static_cast<uint64_t>(sw) * sh * 3 / 2;
  if (length < srcBytes) return TSQ_IE_BAD_ARG;  // never read past the caller's picture
  if (sw < dw || sh < dh) return TSQ_IE_UNSUPPORTED;  // pictures are only reduced
  const uint32_t dstBytes = static_cast<uint32_t>(static_cast<uint64_t>(dw) * dh * 3 / 2);
  if (!GrowBlock(&picture_, &pictureCapacity_, dstBytes, 32)) return TSQ_IE_NO_MEMORY;
  if (sw == dw && sh == dh) {
    std::memcpy(picture_, data, dstBytes);
    pictureLength_ = dstBytes;
    return TSQ_IE_OK;
  }
  uint32_t workSize = 0;
  if (PicResize_GetWorkSize(sw, sh, dw, dh, &workSize) != 0 ||
      !GrowBlock(&work_, &workCapacity_, workSize, 64)) {
    return TSQ_IE_RESIZE;
  }
  const int isw = static_cast<int>(sw), ish = static_cast<int>(sh);
  const int idw = static_cast<int>(dw), idh = static_cast<int>(dh);
  const size_t srcLuma = size_t(sw) * sh, dstLuma = size_t(dw) * dh;
  // Luma, then the plane behind both chroma offsets, keeping their order.
  if (PicResize_Resize(data, isw, isw, ish, picture_, idw, idw, idh, work_) != 0 ||
      PicResize_Resize(data + srcLuma * 5 / 4, isw / 2, isw / 2, ish / 2, picture_ + dstLuma * 5 / 4,
                       idw / 2, idw / 2, idh / 2, work_) != 0 ||
      PicResize_Resize(data + srcLuma, isw / 2, isw / 2, ish / 2, picture_ + dstLuma, idw / 2,
                       idw / 2, idh / 2, work_) != 0) {
    return TSQ_IE_RESIZE;
  }
  pictureLength_ = dstBytes;
  return TSQ_IE_OK;
}

TsqResult CFrameProcessor::OpenConverter(const FrameProcParam& p, uint32_t length) {
  const uint32_t srcChannels = Low16(p.audio.sourceFormat);
  if (Low16(p.audio.targetFormat) != 1) return TSQ_IE_UNSUPPORTED;
  uint32_t block;
  if (srcChannels == 1) {
    channelMode_ = 0;
    block = length / 2;
  } else if (srcChannels == 2) {
    channelMode_ = 3;
    block = length / 4;
  } else {
    return TSQ_IE_UNSUPPORTED;
  }
  if (block < 32) block = 1024;

  ResamplerParam rp{};
  rp.type = RESAMPLER_SMALL;
  rp.blockSamples = block;
  rp.inRate = p.audio.sourceRate;
  rp.outRate = p.audio.targetRate;
  CodecMemRecord mem{};
  if (Resampler_GetMemSize(&rp, &mem) != RESAMPLER_OK) return TSQ_IE_RESIZE;
  converterMemory_ = Plat_AlignedAlloc(mem.size, mem.alignment ? mem.alignment : 4);
  staging_ = static_cast<int16_t*>(Plat_AlignedAlloc(rp.inputBytes, 16));
  callOutputSamples_ = rp.outputBytes / 2;
  if (!converterMemory_ || !staging_ || !ReserveOutput(callOutputSamples_)) {
    Release();
    return TSQ_IE_NO_MEMORY;
  }
  std::memset(staging_, 0, rp.inputBytes);
  mem.base = converterMemory_;
  void* handle = nullptr;
  if (Resampler_Create(&rp, &mem, &handle) != RESAMPLER_OK || !handle) {
    Release();
    return TSQ_IE_RESIZE;
  }
  converter_ = handle;
  blockSamples_ = block;
  stagedSamples_ = 0;
  inRate_ = rp.inRate;
  outRate_ = rp.outRate;
  samplesIn_ = samplesOut_ = 0;
  return TSQ_IE_OK;
}

TsqResult CFrameProcessor::ProcessAudio(const FrameProcParam& p, const uint8_t* data,
                                        uint32_t length) {
  if (!data) return TSQ_IE_BAD_ARG;
  if (!converter_) {
    TsqResult r = OpenConverter(p, length);
    if (r != TSQ_IE_OK) return r;
  }
  if (!staging_) return TSQ_IE_FULL;
  const uint32_t step = channelMode_ == 3 ? 2 : 1;
  const uint32_t samples = length / (2 * step);
  convertedSamples_ = 0;
  TsqResult r = Convert(reinterpret_cast<const int16_t*>(data), step, samples);
  if (r != TSQ_IE_OK) return r;
  samplesIn_ += samples;
  samplesOut_ += convertedSamples_;
  return convertedSamples_ ? TSQ_IE_OK : TSQ_IE_MORE_DATA;
}

// Blocks of any size are gathered until the converter has a whole block of
// the size fixed by the first one; every sample is converted once.
TsqResult CFrameProcessor::Convert(const int16_t* in, uint32_t step, uint32_t samples) {
  for (uint32_t i = 0; i < samples;) {
    uint32_t take = blockSamples_ - stagedSamples_;
    if (take > samples - i) take = samples - i;
    if (in) {
      for (uint32_t j = 0; j < take; ++j) {
        int16_t v;
        std::memcpy(&v, in + static_cast<size_t>(i + j) * step, 2);
        staging_[stagedSamples_ + j] = v;
      }
    } else {
      std::memset(staging_ + stagedSamples_, 0, size_t(take) * 2);
    }
    stagedSamples_ += take;
    i += take;
    if (stagedSamples_ < blockSamples_) break;
    stagedSamples_ = 0;
    if (!ReserveOutput(convertedSamples_ + callOutputSamples_)) return TSQ_IE_NO_MEMORY;
    ResamplerIo io{};
    io.input = staging_;
    io.output = converted_ + convertedSamples_;
    if (Resampler_Process(converter_, &io) == RESAMPLER_OK && io.outputSamples > 0) {
      convertedSamples_ += static_cast<uint32_t>(io.outputSamples);
    }
  }
  return TSQ_IE_OK;
}

TsqResult CFrameProcessor::FlushAudio() {
  kind_ = TSQ_PROC_AUDIO;
  convertedSamples_ = 0;
  if (!converter_) return TSQ_IE_MORE_DATA;
  // Output j stands at input time j x in / out: the real input is covered by
  // the first ceil(samplesIn x out / in) outputs.
  const uint64_t total = (samplesIn_ * outRate_ + inRate_ - 1) / inRate_;
  if (total <= samplesOut_) return TSQ_IE_MORE_DATA;
  const uint64_t wanted = total - samplesOut_;
  // Silence pushes the held samples through; the look-ahead is a few dozen
  // samples per unit of the rate ratio, so a few blocks always cover it.
  for (int round = 0; round < 64 && convertedSamples_ < wanted; ++round) {
    const uint32_t fill = round == 0 && stagedSamples_ ? blockSamples_ - stagedSamples_ : blockSamples_;
    TsqResult r = Convert(nullptr, 1, fill);
    if (r != TSQ_IE_OK) return r;
  }
  if (convertedSamples_ > wanted) convertedSamples_ = static_cast<uint32_t>(wanted);
  samplesOut_ += convertedSamples_;
  return convertedSamples_ ? TSQ_IE_OK : TSQ_IE_MORE_DATA;
}

bool CFrameProcessor::ReserveOutput(uint32_t samples) {
  if (converted_ && convertedCapacity_ >= samples) return true;
  uint32_t capacity = convertedCapacity_ * 2 > samples ? convertedCapacity_ * 2 : samples;
  auto* p = static_cast<int16_t*>(Plat_AlignedAlloc(size_t(capacity) * 2, 16));
  if (!p) return false;
  if (converted_) std::memcpy(p, converted_, size_t(convertedSamples_) * 2);
  Plat_AlignedFree(converted_);
  converted_ = p;
  convertedCapacity_ = capacity;
  return true;
}

void CFrameProcessor::Release() {
  Plat_AlignedFree(picture_);
  picture_ = nullptr;
  pictureCapacity_ = pictureLength_ = 0;
  Plat_AlignedFree(work_);
  work_ = nullptr;
  workCapacity_ = 0;
  Plat_AlignedFree(converterMemory_);
  converterMemory_ = nullptr;
  converter_ = nullptr;
  Plat_AlignedFree(staging_);
  staging_ = nullptr;
  stagedSamples_ = 0;
  Plat_AlignedFree(converted_);
  converted_ = nullptr;
  convertedCapacity_ = convertedSamples_ = callOutputSamples_ = 0;
  blockSamples_ = 0;
  channelMode_ = 0;
  inRate_ = outRate_ = 0;
  samplesIn_ = samplesOut_ = 0;
  kind_ = TSQ_PROC_NONE;
}
