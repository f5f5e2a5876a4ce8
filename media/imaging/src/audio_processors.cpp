// Volume processor: a gain in percent that moves toward the volume's target by
// 3 points per 128-sample block, limited so a block's peak never passes full
// scale, each change spread over the first five samples of a block.
// Mixer: a non-linear sum of its inputs that stays inside 16 bits.
#include "imaging/src/audio_processors.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "plat.h"

namespace mproc {

namespace {

struct VolumeCore {
  uint16_t sampleRate;
  int16_t currentGain;
  int16_t targetGain;
  int16_t level;
  int16_t workingGain;
  int16_t lastWorkingGain;
  int16_t stepSize;
  int16_t step;
  int16_t stepCount;
  int16_t blockLength;
};
static_assert(sizeof(VolumeCore) <= 32, "volume state fits its memory block");

struct MixerCore {
  int16_t inputs;
};

struct GainTable {
  int16_t gain[101];
  GainTable() {
    gain[0] = 0;
    for (int l = 1; l <= 100; ++l)
      gain[l] = static_cast<int16_t>(floor(100.0 * pow(10.0, (l - 50) / 50.0)));
  }
};
const GainTable kGains;

bool FormatAccepted(const AudioFormat* f) {
  return f->channels == 1 && f->bitsPerSample == 16 && f->samplesPerCall >= 80 &&
         f->samplesPerCall <= 4096 && f->sampleRate >= 8000 && f->sampleRate <= 48000;
}

bool MixerAccepted(const MixerFormat* f) {
  return FormatAccepted(&f->inputs[0]) && f->inputs[1].samplesPerCall == f->inputs[0].samplesPerCall &&
         f->inputs[1].sampleRate == f->inputs[0].sampleRate;
}

int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

void ProcessBlock(VolumeCore* st, const int16_t* in, int16_t* out, int32_t n) {
  if (st->lastWorkingGain < st->targetGain) {
    st->stepCount = static_cast<int16_t>((st->targetGain - st->currentGain) / st->stepSize);
    st->step = st->stepSize;
  } else {
    st->stepCount = static_cast<int16_t>((st->currentGain - st->targetGain) / st->stepSize);
    st->step = static_cast<int16_t>(-st->stepSize);
  }
  int32_t working = st->workingGain;
  if (st->stepCount >= 1) working += st->step;
  working = working < 10 ? 10 : (working > 1000 ? 1000 : working);
  st->workingGain = static_cast<int16_t>(working);

  int32_t peak = 1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = in[i] < 0 ? -in[i] : in[i];
    if (a > peak) peak = a;
  }
  int32_t gmax = 3276700 / peak;
  gmax = gmax < 1 ? 1 : (gmax > 1000 ? 1000 : gmax);
  const int32_t g = gmax < working ? gmax : working;
  const int32_t current = st->currentGain;
  int32_t gi = current;
  for (int32_t i = 0; i < n; ++i) {
    gi = i <= 5 ? current + ((g - current) * i) / 5 : g;
    out[i] = Clamp16(in[i] * gi / 100);
  }
  st->currentGain = static_cast<int16_t>(gi);
  st->lastWorkingGain = st->workingGain;
}

void AMER_InitCore(MixerCore* core, int16_t inputs) {
  Plat_DebugLine("mproc: ", "AMER_InitCore in!\n");
  core->inputs = inputs;
  Plat_DebugLine("mproc: ", "AMER_InitCore out!\n");
}

void AMER_mixpro(const int16_t* input, const int16_t* sofar, int16_t* output, int32_t samples) {
  Plat_DebugLine("mproc: ", "AMER_mixpro in!\n");
  for (int32_t i = 0; i < samples; ++i) output[i] = AMER_MixSample(sofar[i], input[i]);
  Plat_DebugLine("mproc: ", "AMER_mixpro out!\n");
}

void AMER_ProcessFrame(MixerCore* core, const int16_t* inputs, int16_t* output, int32_t samples) {
  Plat_DebugLine("mproc: ", "AMER_ProcessFrame in!\n");
  memcpy(output, inputs, static_cast<size_t>(samples) * 2);
  for (int k = 1; k < core->inputs; ++k)
    AMER_mixpro(inputs + static_cast<int64_t>(k) * samples, output, output, samples);
  Plat_DebugLine("mproc: ", "AMER_ProcessFrame out!\n");
}

}  // namespace

int32_t VolumeGain(int32_t level) { return level >= 1 && level <= 100 ? kGains.gain[level] : 0; }

int32_t AVOL_GetMemSize(const AudioFormat* format, ProcessorMemory* memory) {
  if (!format || !memory || !FormatAccepted(format)) return 0;
  memory->size = 32;
  memory->alignment = 128;
  memory->base = nullptr;
  return 1;
}

int32_t AVOL_Create(const AudioFormat* format, const ProcessorMemory* memory, void** handle) {
  if (!format || !memory || !handle || !memory->base || !FormatAccepted(format) || memory->size != 32)
    return 0;
  VolumeCore* st = static_cast<VolumeCore*>(memory->base);
  memset(st, 0, sizeof(*st));
  st->sampleRate = static_cast<uint16_t>(format->sampleRate);
  st->level = 50;
  st->targetGain = static_cast<int16_t>(VolumeGain(50));
  st->currentGain = st->workingGain = st->lastWorkingGain = 100;
  st->stepSize = 3;
  st->step = 3;
  st->stepCount = 0;
  st->blockLength = 128;
  *handle = st;
  return 1;
}

int32_t AVOL_SetLevel(void* handle, int32_t level) {
  if (!handle || level < 1 || level > 100) return 0;
  VolumeCore* st = static_cast<VolumeCore*>(handle);
  st->level = static_cast<int16_t>(level);
  st->targetGain = static_cast<int16_t>(VolumeGain(level));
  return 1;
}

int32_t AVOL_Process(const AudioFormat* format, const int16_t* input, int16_t* output,
                     int32_t outputBytes, void* handle) {
  if (!format || !input || !output || !handle || !FormatAccepted(format)) return 0;
  const int32_t n = format->samplesPerCall;
  if (n < 128 || n > 1152 || outputBytes < n * 2) return 0;
  memset(output, 0, static_cast<size_t>(outputBytes));
  VolumeCore* st = static_cast<VolumeCore*>(handle);
  for (int32_t at = 0; at < n; at += st->blockLength) {
    const int32_t len = n - at < st->blockLength ? n - at : st->blockLength;
    ProcessBlock(st, input + at, output + at, len);
  }
  return 1;
}

int16_t AMER_MixSample(int16_t a, int16_t b) {
  const int32_t A = a, B = b;
  const int32_t m = (A < 0 && B < 0) ? A + B + (A * B) / 32768 : A + B - (A * B) / 32767;
  return Clamp16(m);
}

int32_t VTRAMER_GetMemSize(const MixerFormat* format, ProcessorMemory* memory) {
  if (!format || !memory || !MixerAccepted(format)) return 0;
  memory->size = 16;
  memory->alignment = 128;
  memory->base = nullptr;
  return 1;
}

int32_t VTRAMER_Create(const MixerFormat* format, const ProcessorMemory* memory, void** handle) {
  Plat_DebugLine("mproc: ", "VTRAMER_Create in!\n");
  if (!format || !memory || !handle || !memory->base || !MixerAccepted(format) || memory->size != 16)
    return 0;
  MixerCore* core = static_cast<MixerCore*>(memory->base);
  AMER_InitCore(core, 2);
  *handle = core;
  Plat_DebugLine("mproc: ", "VTRAMER_Create out!\n");
  return 1;
}

int32_t VTRAMER_Process(const MixerFormat* format, const int16_t* inputs, int16_t* output,
                        int32_t samples, void* handle) {
  if (!format || !inputs || !output || !handle || !MixerAccepted(format) ||
      samples != format->inputs[0].samplesPerCall)
    return 0;
  AMER_ProcessFrame(static_cast<MixerCore*>(handle), inputs, output, samples);
  Plat_DebugLine("mproc: ", "VTRAMER_Process out!\n");
  return 1;
}

}  // namespace mproc
