// Sonvik over SDL2 audio in queue mode, with a recording backend for tests.
#include "sonvik.h"

#include "sdl_subsystem.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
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
    g_stats.queued = 0;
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
}

void SVK_RecordStats(SVK_RECORD_STATS* stats) {
  if (!stats) return;
  std::lock_guard<std::mutex> hold(g_recordLock);
  *stats = g_stats;
}

void SVK_RecordDrain(uint32_t bytes) {
  std::lock_guard<std::mutex> hold(g_recordLock);
  g_stats.queued -= std::min(bytes, g_stats.queued);
}

uint32_t SVK_RecordedData(uint8_t* out, uint32_t capacity) {
  if (!out) return 0;
  std::lock_guard<std::mutex> hold(g_recordLock);
  const size_t n = std::min<size_t>(capacity, g_data.size());
  std::memcpy(out, g_data.data(), n);
  return static_cast<uint32_t>(n);
}

}  // extern "C"
