// Sonvik over SDL2 audio in queue mode, with a recording backend for tests.
#include "sonvik.h"

#include "sdl_subsystem.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

static_assert(sizeof(SVK_PCM_FORMAT) == 18, "SVK_PCM_FORMAT is the 18-byte WAVEFORMATEX layout");

namespace {

constexpr size_t kRecordKeep = 64u << 20;

std::atomic<int> g_backend{SVK_BACKEND_SDL};

std::mutex g_recordLock;
SVK_RECORD_STATS g_stats{};
uint32_t g_capacity = 0, g_noDevice = 0;
std::vector<uint8_t> g_data;
// The blocks taken and how far the device has got: blocks before g_reached
// have their first byte played (or were dropped).
constexpr size_t kBlocksKept = size_t{1} << 20;
std::vector<SVK_RECORD_BLOCK> g_blocks;
size_t g_reached = 0;
// Playing in real time: the device plays from g_deviceNs (the monotonic
// time up to which it has played the queue) while g_playing.
bool g_realTime = false, g_playing = false;
double g_deviceNs = 0;
uint32_t g_frameBytes = 0, g_bytesPerSecond = 0;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Stamps the blocks whose first byte lies before played (bytes played in
// all): at the time at, or, with a rate, at the time the device reached
// them from the position from (played then) at fromNs.
void StampReached(uint64_t played, double at, uint64_t from = 0, double fromNs = 0, double nsPerByte = 0) {
  for (; g_reached < g_blocks.size() && g_blocks[g_reached].offset < played; ++g_reached) {
    const uint64_t offset = g_blocks[g_reached].offset;
    const double t = nsPerByte > 0 ? fromNs + static_cast<double>(offset - from) * nsPerByte : at;
    g_blocks[g_reached].playedAt = static_cast<int64_t>(t);
  }
}

// What is queued is dropped unplayed: its blocks keep no stamp.
void DropQueue() {
  g_stats.queued = 0;
  g_reached = g_blocks.size();
}

// Real time: the device plays the queue on from g_deviceNs to now, whole
// sample frames at the format's rate; it waits while the queue is empty.
void PlayOn(int64_t nowNs) {
  if (!g_realTime) return;
  const double now = static_cast<double>(nowNs);
  if (!g_playing || g_stats.queued == 0 || g_bytesPerSecond == 0 || g_frameBytes == 0) {
    g_deviceNs = now;
    return;
  }
  if (now <= g_deviceNs) return;
  const double nsPerByte = 1e9 / g_bytesPerSecond;
  const uint64_t frames = static_cast<uint64_t>((now - g_deviceNs) / nsPerByte) / g_frameBytes;
  const uint64_t n = std::min<uint64_t>(frames * g_frameBytes, g_stats.queued);
  if (n == 0) return;
  const uint64_t played = g_stats.bytes - g_stats.queued;
  StampReached(played + n, 0, played, g_deviceNs, nsPerByte);
  g_stats.queued -= static_cast<uint32_t>(n);
  g_deviceNs = g_stats.queued == 0 ? now : g_deviceNs + static_cast<double>(n) * nsPerByte;
}


bool FormatTaken(const SVK_PCM_FORMAT& f) {
  return f.formatTag == 1 && f.bitsPerSample == 16 && f.channels >= 1 && f.channels <= 8 &&
         f.sampleRate >= 8000 && f.sampleRate <= 192000;
}

// The queue size above which a block is refused: a quarter of a second.
uint32_t QuarterSecond(const SVK_PCM_FORMAT& f) { return f.sampleRate / 4 * f.channels * 2; }

}  // namespace

struct SvkOutput {
  int backend = SVK_BACKEND_SDL;
  bool sdlUp = false, open = false;
  SDL_AudioDeviceID device = 0;
  SVK_PCM_FORMAT format{};
  uint32_t deviceBuffer = 0;  // bytes of the device's own buffer, beyond the queue

  void Close() {
    if (device) SDL_CloseAudioDevice(device);
    device = 0;
    open = false;
  }
};

extern "C" {

void SVK_SetBackend(int backend) {
  g_backend = backend == SVK_BACKEND_RECORDING ? SVK_BACKEND_RECORDING : SVK_BACKEND_SDL;
}

uint32_t SVK_CreateHandle(SVK_HANDLE* handle, uint32_t, uint32_t) {
  if (!handle) return SVK_ERR_ARGUMENT;
  SvkOutput* o = new (std::nothrow) SvkOutput;
  if (!o) return SVK_ERR_MEMORY;
  o->backend = g_backend.load();
  if (o->backend == SVK_BACKEND_SDL) {
    if (!SdlSubsystem_Take(SDL_INIT_AUDIO)) {
      delete o;
      return SVK_ERR_DEVICE;
    }
    o->sdlUp = true;
  }
  *handle = o;
  return SVK_OK;
}

uint32_t SVK_QueryDevice(SVK_HANDLE* handle, uint32_t* devices, uint32_t* reserved) {
  SvkOutput* o = handle ? static_cast<SvkOutput*>(*handle) : nullptr;
  if (!o) return SVK_ERR_ARGUMENT;
  if (reserved) *reserved = 0;
  if (o->backend == SVK_BACKEND_RECORDING) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    if (devices) *devices = g_noDevice ? 0 : 1;
    if (g_noDevice) ++g_stats.refused;
    return g_noDevice ? SVK_ERR_DEVICE : SVK_OK;
  }
  // Drivers that cannot list devices (the dummy one) still open the default.
  const int count = SDL_GetNumAudioDevices(0);
  if (devices) *devices = count > 0 ? static_cast<uint32_t>(count) : 0;
  return SDL_GetCurrentAudioDriver() ? SVK_OK : SVK_ERR_DEVICE;
}

uint32_t SVK_SetParam(SVK_HANDLE handle, const SVK_PCM_FORMAT* format, uint32_t) {
  SvkOutput* o = static_cast<SvkOutput*>(handle);
  if (!o || !format || !FormatTaken(*format)) return SVK_ERR_ARGUMENT;
  o->Close();
  if (o->backend == SVK_BACKEND_RECORDING) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    if (g_noDevice) {
      ++g_stats.refused;
      return SVK_ERR_DEVICE;
    }
    ++g_stats.opens;
    g_stats.format = *format;
    DropQueue();
    g_playing = false;
    g_frameBytes = 2u * format->channels;
    g_bytesPerSecond = format->sampleRate * g_frameBytes;
    g_deviceNs = static_cast<double>(NowNs());
  } else {
    SDL_AudioSpec want{}, have{};
    want.freq = static_cast<int>(format->sampleRate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format->channels);
    want.samples = 1024;
    o->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (o->device == 0) return SVK_ERR_DEVICE;
    o->deviceBuffer = have.size;
  }
  o->format = *format;
  o->open = true;
  return SVK_OK;
}

uint32_t SVK_Play(SVK_HANDLE handle) {
  SvkOutput* o = static_cast<SvkOutput*>(handle);
  if (!o) return SVK_ERR_ARGUMENT;
  if (!o->open) return SVK_ERR_STATE;
  if (o->device) SDL_PauseAudioDevice(o->device, 0);
  if (o->backend == SVK_BACKEND_RECORDING) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    PlayOn(NowNs());
    g_playing = true;
  }
  return SVK_OK;
}

uint32_t SVK_InputData(SVK_HANDLE handle, const uint8_t* data, uint32_t length) {
  SvkOutput* o = static_cast<SvkOutput*>(handle);
  if (!o || !data) return SVK_ERR_ARGUMENT;
  if (!o->open) return SVK_ERR_STATE;
  if (length % (2u * o->format.channels) != 0) return SVK_ERR_ARGUMENT;
  if (length == 0) return SVK_OK;
  if (o->backend == SVK_BACKEND_RECORDING) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    PlayOn(NowNs());
    const uint32_t capacity = g_capacity ? g_capacity : QuarterSecond(o->format);
    // An empty queue takes any block, so a block larger than the queue still passes.
    if (g_stats.queued > 0 && static_cast<uint64_t>(g_stats.queued) + length > capacity) {
      ++g_stats.fullAnswers;
      return SVK_FULL;
    }
    try {
      if (g_data.size() < kRecordKeep) {
        g_data.insert(g_data.end(), data, data + std::min<size_t>(length, kRecordKeep - g_data.size()));
      }
      if (g_blocks.size() < kBlocksKept) g_blocks.push_back(SVK_RECORD_BLOCK{-1, g_stats.bytes, length, 0});
    } catch (const std::bad_alloc&) {
      return SVK_ERR_MEMORY;
    }
    g_stats.queued += length;
    g_stats.bytes += length;
    ++g_stats.blocks;
    return SVK_OK;
  }
  const uint32_t queued = SDL_GetQueuedAudioSize(o->device);
  if (queued > 0 && static_cast<uint64_t>(queued) + length > QuarterSecond(o->format)) return SVK_FULL;
  return SDL_QueueAudio(o->device, data, length) == 0 ? SVK_OK : SVK_ERR_DEVICE;
}

uint32_t SVK_GetQueued(SVK_HANDLE handle, uint32_t* bytes) {
  SvkOutput* o = static_cast<SvkOutput*>(handle);
  if (!o || !bytes) return SVK_ERR_ARGUMENT;
  if (!o->open) return SVK_ERR_STATE;
  if (o->backend == SVK_BACKEND_RECORDING) {
    std::lock_guard<std::mutex> hold(g_recordLock);
    PlayOn(NowNs());
    *bytes = g_stats.queued;
    return SVK_OK;
  }
  // The device takes a buffer at a time out of the queue and plays it
  // meanwhile: on average half of one is still to be heard.
  const uint32_t queued = SDL_GetQueuedAudioSize(o->device);
  *bytes = queued + (queued > 0 ? o->deviceBuffer / 2 : 0);
  return SVK_OK;
}

uint32_t SVK_DestroyHandle(SVK_HANDLE* handle) {
  if (!handle || !*handle) return SVK_OK;
  SvkOutput* o = static_cast<SvkOutput*>(*handle);
  if (o->backend == SVK_BACKEND_RECORDING && o->open) {
    // A device playing in real time stops with its handle.
    std::lock_guard<std::mutex> hold(g_recordLock);
    if (g_realTime) {
      PlayOn(NowNs());
      DropQueue();
      g_playing = false;
    }
  }
  o->Close();
  if (o->sdlUp) SdlSubsystem_Give(SDL_INIT_AUDIO);
  delete o;
  *handle = nullptr;
  return SVK_OK;
}

void SVK_RecordReset(uint32_t capacity, uint32_t noDevice) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  g_stats = SVK_RECORD_STATS{};
  g_capacity = capacity;
  g_noDevice = noDevice;
  g_data.clear();
  g_data.shrink_to_fit();
  g_blocks.clear();
  g_blocks.shrink_to_fit();
  g_reached = 0;
  g_realTime = g_playing = false;
  g_deviceNs = 0;
  g_frameBytes = g_bytesPerSecond = 0;
}

void SVK_RecordPlayInRealTime(uint32_t on) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  PlayOn(NowNs());
  g_realTime = on != 0;
  g_deviceNs = static_cast<double>(NowNs());
}

void SVK_RecordStats(SVK_RECORD_STATS* stats) {
  if (!stats) return;
  std::lock_guard<std::mutex> hold(g_recordLock);
  PlayOn(NowNs());
  *stats = g_stats;
}

void SVK_RecordDrain(uint32_t bytes) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  g_stats.queued -= std::min(bytes, g_stats.queued);
  StampReached(g_stats.bytes - g_stats.queued, static_cast<double>(NowNs()));
}

uint32_t SVK_RecordedBlocks(SVK_RECORD_BLOCK* out, uint32_t capacity) {
  if (!out) return 0;
  std::lock_guard<std::mutex> hold(g_recordLock);
  PlayOn(NowNs());
  const size_t n = std::min<size_t>(capacity, g_blocks.size());
  std::copy(g_blocks.begin(), g_blocks.begin() + static_cast<ptrdiff_t>(n), out);
  return static_cast<uint32_t>(n);
}

uint32_t SVK_RecordedData(uint8_t* out, uint32_t capacity) {
  if (!out) return 0;
  std::lock_guard<std::mutex> hold(g_recordLock);
  const size_t n = std::min<size_t>(capacity, g_data.size());
  std::memcpy(out, g_data.data(), n);
  return static_cast<uint32_t>(n);
}

}  // extern "C"
