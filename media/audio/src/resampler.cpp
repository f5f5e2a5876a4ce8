// Sample-rate converter: bandlimited interpolation with a Kaiser-windowed
// sinc filter stored as a table of 256 entries per input sample (read at a
// 15-bit phase), stretched for downsampling; or plain linear interpolation.
// Time runs exactly: the output position advances by inRate / outRate input
// samples as an integer plus a fraction in units of 1/outRate, so the count of
// output samples never drifts from the rate ratio.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "audio_codecs.h"
#include "audio/src/bessel.h"
#include "audio/src/codec_memory.h"

namespace {

struct Filter {
  int taps;
  int wingLength;
  int gainScale;
  const int16_t* wing;
  const int16_t* diff;
};

struct FilterTables {
  int16_t smallWing[1536], smallDiff[1536];
  int16_t largeWing[8192], largeDiff[8192];

  static void Build(int16_t* wing, int16_t* diff, int n) {
    const double i0 = audio::BesselI0(9.0);
    for (int i = 0; i < n; ++i) {
      const double x = 0.9 * i / 256.0;
      const double sinc = i == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
      const double r = static_cast<double>(i) / (n - 1);
      const double w = audio::BesselI0(9.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0;
      wing[i] = static_cast<int16_t>(std::lround(32767.0 * sinc * w));
    }
    for (int i = 0; i < n; ++i) diff[i] = static_cast<int16_t>(i + 1 < n ? wing[i + 1] - wing[i] : 0);
  }

  FilterTables() {
    Build(smallWing, smallDiff, 1536);
    Build(largeWing, largeDiff, 8192);
  }
  // The output is ((sum of x h >> 14) >> 2) scaled by gain / 8192. The
  // converter's gain at 0 Hz is a little below unity: about -1.45 dB with the
  // small filter, -0.45 dB with the large one.
  static constexpr int smallGain = 12471, largeGain = 14008;
};

const FilterTables& Tables() {
  static const FilterTables t;
  return t;
}

struct Resampler {
  static constexpr uint32_t kTag = audio::kTagResampler;
  uint32_t tag;
  uint32_t type, blockSamples, inRate, outRate;
  Filter filter;
  bool interpolate, linear, downsampling;
  int halfWidth;
  int history;          // samples kept in front of the working buffer's new input
  uint32_t phaseStep;   // table step per neighbour, in 1/128 entry
  int64_t position;     // integer part of the current input time (index into work)
  uint64_t fraction;    // fractional part, in units of 1/outRate
  uint32_t staged;      // samples waiting in the staging buffer
  uint32_t stagingCapacity;
  uint32_t workLength;  // blockSamples + 2 * halfWidth
  size_t stagingOffset, workOffset;  // from the start of this record

  int16_t* Staging() { return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(this) + stagingOffset); }
  int16_t* Work() { return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(this) + workOffset); }
};

struct Layout {
  int halfWidth;
  uint64_t stagingSamples, workSamples, totalBytes, outputBytes;
};

int32_t Check(const ResamplerParam* p) {
  if (p->type > RESAMPLER_LARGE_INTERPOLATED) return AUDIO_ERR_HANDLE;
  if (p->blockSamples == 0 || p->blockSamples > RESAMPLER_MAX_BLOCK_SAMPLES) return AUDIO_ERR_MODE;
  if (p->inRate == 0 || p->outRate == 0) return AUDIO_ERR_MEMORY;
  if (p->inRate < RESAMPLER_MIN_RATE || p->inRate > RESAMPLER_MAX_RATE || p->outRate < RESAMPLER_MIN_RATE ||
      p->outRate > RESAMPLER_MAX_RATE) {
    return AUDIO_ERR_SAMPLE_RATE;
  }
  if (static_cast<uint64_t>(p->inRate) > uint64_t{RESAMPLER_MAX_RATIO} * p->outRate ||
      static_cast<uint64_t>(p->outRate) > uint64_t{RESAMPLER_MAX_RATIO} * p->inRate) {
    return AUDIO_ERR_SAMPLE_RATE;
  }
  return RESAMPLER_OK;
}

Layout ComputeLayout(const ResamplerParam* p) {
  Layout l{};
  const int taps = p->type == RESAMPLER_LINEAR ? 0 : (p->type <= RESAMPLER_SMALL_INTERPOLATED ? 13 : 65);
  const double stretch = std::max(1.0, static_cast<double>(p->inRate) / p->outRate);
  l.halfWidth = taps == 0 ? 10 : static_cast<int>((taps + 1) / 2 * stretch + 10);
  const uint64_t block = p->blockSamples;
  // Enough for a block arriving while the previous one (and, with blocks
  // shorter than the filter's reach, the look-ahead) still waits.
  l.stagingSamples = 2 * block + static_cast<uint64_t>(l.halfWidth) + 8;
  l.workSamples = block + 2 * static_cast<uint64_t>(l.halfWidth);
  const uint64_t header = audio::AlignUp(sizeof(Resampler), 64);
  l.totalBytes = header + audio::AlignUp(2 * l.stagingSamples, 64) + 2 * l.workSamples;
  l.outputBytes = (block * p->outRate / p->inRate + 10) * 2;
  return l;
}

int16_t Clip(int64_t v) { return static_cast<int16_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, v))); }

// One side of the filter sum: samples x[0], x[step], ... against the wing
// from table position start (in 1/128 entry), advancing by inc per sample.
int64_t Wing(const Resampler& r, const int16_t* x, int step, uint64_t start, uint64_t inc, int available,
             bool right) {
  const Filter& f = r.filter;
  const uint64_t end = static_cast<uint64_t>(f.wingLength - (right ? 1 : 0)) << 7;
  int64_t sum = 0;
  int k = 0;
  for (uint64_t pos = start; pos < end && k < available; pos += inc, ++k) {
    const size_t idx = static_cast<size_t>(pos >> 7);
    int32_t h = f.wing[idx];
    if (r.interpolate) h += (f.diff[idx] * static_cast<int32_t>(pos & 127)) >> 7;
    const int64_t t = static_cast<int64_t>(h) * x[k * step];
    sum += (t + 8192) >> 14;
  }
  return sum;
}

int16_t OutputSample(const Resampler& r, const int16_t* work, int64_t n, uint32_t phase) {
  if (r.linear) {
    const int64_t v = (static_cast<int64_t>(work[n]) * (32768 - phase) + static_cast<int64_t>(work[n + 1]) * phase +
                       16384) >> 15;
    return Clip(v);
  }
  const int availableLeft = static_cast<int>(n + 1);
  const int availableRight = static_cast<int>(r.workLength - (n + 1));
  int64_t left, right;
  if (!r.downsampling) {
    left = Wing(r, work + n, -1, static_cast<uint64_t>(phase), 256u << 7, availableLeft, false);
    right = Wing(r, work + n + 1, 1, static_cast<uint64_t>(32768 - phase), 256u << 7, availableRight, true);
  } else {
    left = Wing(r, work + n, -1, (static_cast<uint64_t>(phase) * r.phaseStep) >> 15, r.phaseStep, availableLeft,
                false);
    right = Wing(r, work + n + 1, 1, (static_cast<uint64_t>(32768 - phase) * r.phaseStep) >> 15, r.phaseStep,
                 availableRight, true);
  }
  const int64_t y = (left + right) >> 2;
  return Clip((r.filter.gainScale * y + 4096) >> 13);
}

}  // namespace

extern "C" {

int32_t Resampler_GetMemSize(ResamplerParam* param, CodecMemRecord* mem) {
  if (!param) return AUDIO_ERR_OUTPUT_SPACE;
  const int32_t r = Check(param);
  if (r != RESAMPLER_OK) return r;
  const Layout l = ComputeLayout(param);
  param->inputBytes = param->blockSamples * 2;
  param->outputBytes = static_cast<uint32_t>(l.outputBytes);
  if (mem) {
    mem->base = nullptr;
    mem->size = static_cast<uint32_t>(l.totalBytes);
    mem->alignment = 128;
  }
  return RESAMPLER_OK;
}

int32_t Resampler_Create(const ResamplerParam* param, const CodecMemRecord* mem, void** handle) {
  if (!param) return AUDIO_ERR_OUTPUT_SPACE;
  if (!mem || !mem->base || !handle) return AUDIO_ERR_CHANNELS;
  const int32_t c = Check(param);
  if (c != RESAMPLER_OK) return c;
  const Layout l = ComputeLayout(param);
  if (mem->size < l.totalBytes) return AUDIO_ERR_MEMORY_SIZE;
  if (reinterpret_cast<uintptr_t>(mem->base) % alignof(Resampler) != 0) return AUDIO_ERR_MEMORY_SIZE;
  std::memset(mem->base, 0, mem->size);
  Resampler* r = new (mem->base) Resampler();
  r->type = param->type;
  r->blockSamples = param->blockSamples;
  r->inRate = param->inRate;
  r->outRate = param->outRate;
  const FilterTables& t = Tables();
  if (param->type >= RESAMPLER_LARGE) {
    r->filter = Filter{65, 8192, t.largeGain, t.largeWing, t.largeDiff};
  } else {
    r->filter = Filter{13, 1536, t.smallGain, t.smallWing, t.smallDiff};
  }
  r->linear = param->type == RESAMPLER_LINEAR;
  r->interpolate = param->type == RESAMPLER_SMALL_INTERPOLATED || param->type == RESAMPLER_LARGE_INTERPOLATED;
  const double factor = static_cast<double>(param->outRate) / param->inRate;
  r->phaseStep = 32768;
  if (factor < 1.0) {
    r->downsampling = true;
    r->filter.gainScale = static_cast<int>(r->filter.gainScale * factor + 0.5);
    r->phaseStep = static_cast<uint32_t>(factor * 256) * 128;
  }
  r->halfWidth = l.halfWidth;
  r->history = l.halfWidth;
  r->position = l.halfWidth;
  r->fraction = 0;
  r->stagingCapacity = static_cast<uint32_t>(l.stagingSamples);
  r->workLength = static_cast<uint32_t>(l.workSamples);
  r->stagingOffset = audio::AlignUp(sizeof(Resampler), 64);
  r->workOffset = r->stagingOffset + audio::AlignUp(2 * l.stagingSamples, 64);
  *handle = audio::Tag(r);
  return RESAMPLER_OK;
}

int32_t Resampler_Process(void* handle, ResamplerIo* io) {
  Resampler* tagged = audio::TaggedState<Resampler>(handle);
  if (!tagged) return AUDIO_ERR_BITRATE;
  if (!io) return AUDIO_ERR_OUTPUT_SPACE;
  Resampler& r = *tagged;
  if (r.blockSamples == 0) return AUDIO_ERR_MODE;
  if (!io->input) return AUDIO_ERR_CHANNELS;
  const uint32_t block = r.blockSamples;
  const uint32_t need = block + 2 * static_cast<uint32_t>(r.halfWidth) - static_cast<uint32_t>(r.history);
  if (r.staged + block >= need && !io->output) return AUDIO_ERR_CHANNELS;
  int16_t* staging = r.Staging();
  int16_t* work = r.Work();
  if (r.staged + block > r.stagingCapacity) return AUDIO_ERR_CHANNELS;  // cannot happen; guards the buffer
  std::memcpy(staging + r.staged, io->input, block * sizeof(int16_t));
  r.staged += block;
  if (r.staged < need) return RESAMPLER_NEED_MORE_INPUT;

  std::memcpy(work + r.history, staging, need * sizeof(int16_t));
  std::memmove(staging, staging + need, (r.staged - need) * sizeof(int16_t));
  r.staged -= need;

  const int64_t entry = r.position;
  const uint64_t entryFraction = r.fraction;
  const uint64_t whole = r.inRate / r.outRate, part = r.inRate % r.outRate;
  int32_t produced = 0;
  while (r.position - entry < block || (r.position - entry == block && r.fraction < entryFraction)) {
    const uint32_t phase = static_cast<uint32_t>((r.fraction << 15) / r.outRate);
    io->output[produced++] = OutputSample(r, work, r.position, phase);
    r.position += static_cast<int64_t>(whole);
    r.fraction += part;
    if (r.fraction >= r.outRate) {
      r.fraction -= r.outRate;
      ++r.position;
    }
  }
  const int64_t from = r.position - r.halfWidth;
  const int64_t keep = static_cast<int64_t>(r.workLength) - from;
  std::memmove(work, work + from, static_cast<size_t>(keep) * sizeof(int16_t));
  r.history = static_cast<int>(keep);
  r.position -= from;
  io->outputSamples = produced;
  return RESAMPLER_OK;
}

}  // extern "C"
