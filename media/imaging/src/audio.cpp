// Sound operations of the handle: conversion to mono at a lower rate, volume
// and mixing, each on a processor kept in the handle while the block format
// stays the same (so gain ramps and converter history carry over).
#include <stdio.h>
#include <string.h>

#include "imaging/src/audio_processors.h"
#include "plat.h"

namespace mproc {

namespace {

void FreeMemory(ProcessorMemory* m) {
  Plat_AlignedFree(m->base);
  memset(m, 0, sizeof(*m));
}

bool SameFormat(const AudioFormat& a, const AudioFormat& b) {
  return a.channels == b.channels && a.sampleRate == b.sampleRate &&
         a.samplesPerCall == b.samplesPerCall && a.bitsPerSample == b.bitsPerSample;
}

bool RateAccepted(int32_t rate) { return rate >= 8000 && rate <= 48000; }

AudioFormat MonoFormat(int32_t rate, int32_t samples) {
  AudioFormat f;
  memset(&f, 0, sizeof(f));
  f.channels = 1;
  f.sampleRate = rate;
  f.samplesPerCall = samples;
  f.bitsPerSample = 16;
  return f;
}

int32_t SetUpResampler(ResamplerState* s, int32_t samples, int32_t inRate, int32_t outRate) {
  const ResamplerParam& k = s->param;
  if (s->processor && s->memory.base && k.type == RESAMPLER_SMALL &&
      k.blockSamples == static_cast<uint32_t>(samples) && k.inRate == static_cast<uint32_t>(inRate) &&
      k.outRate == static_cast<uint32_t>(outRate))
    return MPROC_OK;
  ReleaseResampler(s);
  ResamplerParam p;
  memset(&p, 0, sizeof(p));
  p.type = RESAMPLER_SMALL;
  p.blockSamples = static_cast<uint32_t>(samples);
  p.inRate = static_cast<uint32_t>(inRate);
  p.outRate = static_cast<uint32_t>(outRate);
  CodecMemRecord mem;
  memset(&mem, 0, sizeof(mem));
  if (Resampler_GetMemSize(&p, &mem) != 0) return MPROC_ERR_PROCESSOR;
  mem.base = Plat_AlignedAlloc(mem.size, mem.alignment);
  if (!mem.base) return MPROC_ERR_MEMORY;
  s->param = p;
  s->memory = mem;
  if (!Grow(&s->output, p.outputBytes)) return MPROC_ERR_MEMORY;
  if (Resampler_Create(&s->param, &s->memory, &s->processor) != 0) {
    s->processor = nullptr;
    return MPROC_ERR_PROCESSOR;
  }
  return MPROC_OK;
}

int32_t SetUpVolume(VolumeState* s, const AudioFormat& f) {
  if (s->processor && s->memory.base && SameFormat(s->format, f)) return MPROC_OK;
  ReleaseVolume(s);
  ProcessorMemory mem;
  if (AVOL_GetMemSize(&f, &mem) != 1) return MPROC_ERR_PROCESSOR;
  mem.base = Plat_AlignedAlloc(static_cast<size_t>(mem.size), static_cast<size_t>(mem.alignment));
  if (!mem.base) return MPROC_ERR_MEMORY;
  s->memory = mem;
  s->format = f;
  if (!Grow(&s->output, static_cast<int64_t>(f.samplesPerCall) * 2)) return MPROC_ERR_MEMORY;
  if (AVOL_Create(&s->format, &s->memory, &s->processor) != 1) {
    s->processor = nullptr;
    return MPROC_ERR_PROCESSOR;
  }
  return MPROC_OK;
}

int32_t SetUpMixer(MixerState* s, const MixerFormat& f) {
  if (s->processor && s->memory.base && SameFormat(s->format.inputs[0], f.inputs[0]) &&
      SameFormat(s->format.inputs[1], f.inputs[1]))
    return MPROC_OK;
  ReleaseMixer(s);
  ProcessorMemory mem;
  if (VTRAMER_GetMemSize(&f, &mem) != 1) return MPROC_ERR_PROCESSOR;
  mem.base = Plat_AlignedAlloc(static_cast<size_t>(mem.size), static_cast<size_t>(mem.alignment));
  if (!mem.base) return MPROC_ERR_MEMORY;
  s->memory = mem;
  s->format = f;
  if (!Grow(&s->work, static_cast<int64_t>(f.inputs[0].samplesPerCall) * 4)) return MPROC_ERR_MEMORY;
  if (VTRAMER_Create(&s->format, &s->memory, &s->processor) != 1) {
    s->processor = nullptr;
    return MPROC_ERR_PROCESSOR;
  }
  return MPROC_OK;
}

}  // namespace

void ReleaseVolume(VolumeState* s) {
  FreeMemory(&s->memory);
  Release(&s->output);
  memset(&s->format, 0, sizeof(s->format));
  s->processor = nullptr;
}

void ReleaseResampler(ResamplerState* s) {
  Plat_AlignedFree(s->memory.base);
  memset(&s->memory, 0, sizeof(s->memory));
  Release(&s->output);
  memset(&s->param, 0, sizeof(s->param));
  s->processor = nullptr;
}

void ReleaseMixer(MixerState* s) {
  FreeMemory(&s->memory);
  Release(&s->work);
  memset(&s->format, 0, sizeof(s->format));
  s->processor = nullptr;
}

}  // namespace mproc

int32_t MPROC_ConvertAudio(MPROC_CONTEXT* ctx, int32_t channels, int32_t sampleRate,
                           MPROC_AUDIO* audio) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!audio || !audio->data || audio->length < 128 || audio->bitsPerSample != 16 ||
      (audio->channels != 1 && audio->channels != 2) || channels != 1 ||
      !mproc::RateAccepted(sampleRate) || !mproc::RateAccepted(audio->sampleRate) ||
      sampleRate > audio->sampleRate)
    return MPROC_ERR_ARGUMENT;
  if (audio->channels == 1 && audio->sampleRate == sampleRate) return MPROC_OK;
  const int32_t samples = audio->channels == 2 ? audio->length / 4 : audio->length / 2;
  int16_t* pcm = reinterpret_cast<int16_t*>(audio->data);
  if (audio->channels == 2) {
    // The engine's sound paths run in mono: both channels are mixed down, each
    // at half level, so neither side's sound is lost.
    for (int32_t i = 0; i < samples; ++i) pcm[i] = static_cast<int16_t>((pcm[2 * i] + pcm[2 * i + 1]) >> 1);
    audio->length = samples * 2;
    audio->channels = 1;
  }
  // At the wanted rate already: the block is done. (The converter would hold
  // it back a call, and drop what it holds whenever the block size changes.)
  if (audio->sampleRate == sampleRate) return MPROC_OK;
  mproc::ResamplerState* rs = &ctx->resampler;
  const int32_t r = mproc::SetUpResampler(rs, samples, audio->sampleRate, sampleRate);
  if (r != MPROC_OK) return r;
  ResamplerIo io;
  io.input = pcm;
  io.output = reinterpret_cast<int16_t*>(rs->output.data);
  io.outputSamples = 0;
  const int32_t res = Resampler_Process(rs->processor, &io);
  int32_t n;
  if (res == RESAMPLER_OK) {
    n = io.outputSamples;
  } else if (res == RESAMPLER_NEED_MORE_INPUT) {
    n = 0;
  } else {
    return MPROC_ERR_PROCESSOR;
  }
  if (n > 0) {
    audio->length = n * 2;
    audio->channels = 1;
    audio->sampleRate = sampleRate;
    memcpy(audio->data, rs->output.data, static_cast<size_t>(n) * 2);
  } else {
    audio->length = 0;
    audio->channels = 0;
    audio->sampleRate = 0;
  }
  return MPROC_OK;
}

int32_t MPROC_AdjustVolume(MPROC_CONTEXT* ctx, uint32_t volume, MPROC_AUDIO* audio) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!audio || !audio->data || audio->length < 256 || audio->length > 2304 ||
      audio->bitsPerSample != 16 || audio->channels != 1 || !mproc::RateAccepted(audio->sampleRate))
    return MPROC_ERR_ARGUMENT;
  mproc::VolumeState* vs = &ctx->volume;
  const int32_t r = mproc::SetUpVolume(vs, mproc::MonoFormat(audio->sampleRate, audio->length / 2));
  if (r != MPROC_OK) return r;
  const int32_t level = static_cast<int32_t>((volume & 0xFF) * 99 / 255 + 1);
  if (mproc::AVOL_SetLevel(vs->processor, level) != 1) return MPROC_ERR_PROCESSOR;
  if (mproc::AVOL_Process(&vs->format, reinterpret_cast<const int16_t*>(audio->data),
                          reinterpret_cast<int16_t*>(vs->output.data), vs->output.capacity,
                          vs->processor) != 1)
    return MPROC_ERR_PROCESSOR;
  memcpy(audio->data, vs->output.data, static_cast<size_t>(audio->length));
  return MPROC_OK;
}

int32_t MPROC_MixAudio(MPROC_CONTEXT* ctx, MPROC_AUDIO* first, MPROC_AUDIO* second) {
  if (!ctx) return MPROC_ERR_HANDLE;
  if (!first || !second || !first->data || !second->data || first->length < 128 ||
      second->length < 128 || first->bitsPerSample != second->bitsPerSample ||
      first->channels != second->channels || first->sampleRate != second->sampleRate ||
      first->bitsPerSample != 16 || first->channels != 1 || !mproc::RateAccepted(first->sampleRate))
    return MPROC_ERR_ARGUMENT;
  if (first->length != second->length || first->length < 160 || first->length > 8192)
    return MPROC_ERR_PROCESSOR;
  mproc::MixerFormat f;
  f.inputs[0] = mproc::MonoFormat(first->sampleRate, first->length / 2);
  f.inputs[1] = mproc::MonoFormat(second->sampleRate, second->length / 2);
  mproc::MixerState* ms = &ctx->mixer;
  const int32_t r = mproc::SetUpMixer(ms, f);
  if (r != MPROC_OK) return r;
  const int32_t samples = first->length / 2;
  memcpy(ms->work.data, first->data, static_cast<size_t>(samples) * 2);
  memcpy(ms->work.data + static_cast<int64_t>(samples) * 2, second->data, static_cast<size_t>(samples) * 2);
  Plat_DebugLine("mproc: ", "VTRAMER_Process in!\n");
  if (mproc::VTRAMER_Process(&ms->format, reinterpret_cast<const int16_t*>(ms->work.data),
                             reinterpret_cast<int16_t*>(second->data), samples, ms->processor) != 1)
    return MPROC_ERR_PROCESSOR;
  return MPROC_OK;
}
