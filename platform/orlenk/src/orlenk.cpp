// The file player behind the Pemba_ calls: a table of ports, each with at
// most one open file and one run of Gorvel's video file session. The run's
// frame callback paces pictures by the port's clock, hands them to the
// caller's callbacks and the display layer, and feeds the sound to the audio
// output. Two locks per port: control serialises the calls that start and
// end runs (held across Gorvel calls, never taken by the frame callback);
// state guards what the frame callback shares with the calls, held briefly.
#include "orlenk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "formats/chroma_planes.h"
#include "formats/picture_turn.h"
#include "glimra.h"
#include "gorvel.h"
#include "jpegenc.h"
#include "sonvik.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxSpeedStep = 4;  // 16 times faster or slower
// How long a sound block waits for room in a full output before it is dropped.
constexpr int kSoundWaitMs = 2000;

struct Port {
  int32_t id = -1;
  std::mutex control;
  std::mutex state;
  std::condition_variable wake;  // pacing and pause waits, under state
  std::mutex display;            // the display handle serves one thread at a time

  std::atomic<uint32_t> lastError{PEMBA_ERR_NONE};

  // Callbacks, under state.
  PEMBA_FileRefCallback refCallback = nullptr;
  void* refUser = nullptr;
  PEMBA_FileEndCallback endCallback = nullptr;
  void* endUser = nullptr;
  PEMBA_DisplayCallback displayCallback = nullptr;
  void* displayUser = nullptr;
  PEMBA_DecodeCallback decodeCallback = nullptr;
  void* decodeUser = nullptr;

  // The open file (written under control and state).
  bool opened = false;
  std::string path;
  uint32_t durationMs = 0;
  uint32_t frames = 0;
  double frameRate = 0;
  int32_t width = 0, height = 0;  // as shown: turned by rotation
  std::atomic<uint32_t> rotation{0};  // clockwise turn the file asks for its pictures
  std::vector<uint8_t> turned;     // the picture in Y, U, V, turned; the session's thread only

  // The run (session written under control; flags under state).
  GRV_HANDLE session = nullptr;
  bool running = false;  // a run was started and not stopped
  bool ended = false;    // the run reached the end of the file
  bool paused = false;
  std::atomic<bool> stopping{false};
  uint32_t steps = 0;    // pictures let through while paused
  void* window = nullptr;
  GLM_HANDLE glimra = nullptr;  // under display
  SVK_HANDLE sonvik = nullptr;  // used by the run's sound callback only
  bool soundFailed = false;

  // Settings, under state.
  bool soundOn = false;
  uint16_t volume = 0xFFFF;
  int speedStep = 0;
  int decodeType = PEMBA_DECODE_ALL;

  // Clock, under state: picture time baseMedia is due at baseWall.
  bool clockStarted = false;
  Clock::time_point baseWall;
  uint32_t baseMedia = 0;

  // Position and the shown picture, under state.
  uint32_t startMs = 0;  // where the next run begins
  uint32_t positionMs = 0;
  std::vector<uint8_t> picture;
  int32_t pictureWidth = 0, pictureHeight = 0;
};

std::mutex g_portsLock;
std::shared_ptr<Port> g_ports[PEMBA_MAX_PORTS];

std::shared_ptr<Port> Find(int32_t id) {
  if (id < 0 || id >= PEMBA_MAX_PORTS) return nullptr;
  std::lock_guard<std::mutex> hold(g_portsLock);
  return g_ports[id];
}

int Fail(Port* port, uint32_t error) {
  port->lastError = error;
  return 0;
}

int Succeed(Port* port) {
  port->lastError = PEMBA_ERR_NONE;
  return 1;
}

double Speed(const Port& port) { return std::ldexp(1.0, port.speedStep); }

uint32_t FrameNumberAt(const Port& port, uint32_t ms) {
  if (port.frameRate <= 0) return 0;
  return static_cast<uint32_t>(std::llround(ms * port.frameRate / 1000.0));
}

// Scales interleaved 16-bit samples by volume / 0xFFFF.
void ApplyVolume(int16_t* samples, size_t count, uint16_t volume) {
  if (volume == 0xFFFF) return;
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int16_t>(samples[i] * static_cast<int32_t>(volume) / 0xFFFF);
}

void DrawPicture(Port* port, const uint8_t* picture, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> hold(port->display);
  if (!port->glimra || !port->window) return;
  if (GLM_UpdateFrameData(port->glimra, picture, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0))
    GLM_Display(port->glimra, 0, port->window);
}

// Waits until the picture at ms may be shown: not stopping, not paused
// (unless a step lets it through) and, when paced, its time has come. False
// when the run is stopping. Called with state held.
bool WaitForPicture(Port* port, std::unique_lock<std::mutex>& hold, uint32_t ms) {
  for (;;) {
    if (port->stopping) return false;
    if (port->paused) {
      if (port->steps > 0) {
        --port->steps;
        port->clockStarted = false;
        return true;
      }
      port->wake.wait(hold);
      continue;
    }
    if (!port->window) return true;  // decode only: as fast as it comes
    if (!port->clockStarted || ms < port->baseMedia) {
      port->clockStarted = true;
      port->baseWall = Clock::now();
      port->baseMedia = ms;
      return true;
    }
    const auto due = port->baseWall + std::chrono::microseconds(static_cast<int64_t>(
                                          (ms - port->baseMedia) * 1000.0 / Speed(*port)));
    if (Clock::now() >= due) return true;
    port->wake.wait_until(hold, due);
  }
}

void OnPicture(Port* port, const GRV_FRAME_INFOR* info, const uint8_t* data, int length) {
  int32_t width = info->width, height = info->height;
  if (width <= 0 || height <= 0) return;
  const size_t planes = formats::LumaBytes420(static_cast<size_t>(width), static_cast<size_t>(height)) +
                        2 * formats::ChromaBytes420(static_cast<size_t>(width), static_cast<size_t>(height));
  if (length < width * height * 3 / 2 || static_cast<size_t>(length) < planes) return;
  // The decode library gives Y, V, U; the callbacks, the JPEG maker and the
  // display take Y, U, V. A file that asks for its pictures turned gets them
  // turned here too, before they are kept, handed to the callbacks or drawn:
  // everything after sees the picture as it is meant to be shown.
  length = static_cast<int>(planes);
  try {
    port->turned.resize(planes);
  } catch (const std::bad_alloc&) {
    return;
  }
  const uint32_t turn = formats::NormalTurn(port->rotation.load());
  if (turn != 0 && (width | height) % 2 == 0) {
    formats::TurnPicture420(data, static_cast<uint32_t>(width), static_cast<uint32_t>(height), turn,
                            port->turned.data());
    if (formats::TurnSwapsSides(turn)) std::swap(width, height);
    formats::SwapChromaPlanes420(port->turned.data(), static_cast<size_t>(width), static_cast<size_t>(height));
  } else {
    formats::CopySwappingChroma420(data, static_cast<size_t>(width), static_cast<size_t>(height),
                                   port->turned.data());
  }
  data = port->turned.data();
  PEMBA_DecodeCallback decode;
  void* decodeUser;
  PEMBA_DisplayCallback display;
  void* displayUser;
  PEMBA_FRAME_INFO frame{};
  {
    std::unique_lock<std::mutex> hold(port->state);
    if (!WaitForPicture(port, hold, info->time)) return;
    port->positionMs = info->time;
    port->picture.assign(data, data + length);
    port->pictureWidth = width;
    port->pictureHeight = height;
    decode = port->decodeCallback;
    decodeUser = port->decodeUser;
    display = port->displayCallback;
    displayUser = port->displayUser;
    frame = PEMBA_FRAME_INFO{width, height, static_cast<int32_t>(info->time), PEMBA_FRAME_YUV420,
                             static_cast<int32_t>(std::lround(port->frameRate)),
                             static_cast<int32_t>(FrameNumberAt(*port, info->time))};
  }
  if (decode) decode(port->id, reinterpret_cast<const char*>(data), length, &frame, decodeUser, 0);
  if (display) {
    PEMBA_DISPLAY_INFO shown{port->id, data, length, width, height, frame.stamp, PEMBA_FRAME_YUV420, displayUser};
    display(&shown);
  }
  DrawPicture(port, data, width, height);
}

// Opens the audio output for the block's format when it is not open yet.
bool OpenSound(Port* port, const GRV_FRAME_INFOR* info) {
  if (port->sonvik) return true;
  if (port->soundFailed) return false;
  SVK_PCM_FORMAT format{};
  format.formatTag = 1;
  format.channels = info->width;
  format.sampleRate = info->rate.sampleRate;
  format.bitsPerSample = 16;
  format.blockAlign = static_cast<uint16_t>(info->width * 2);
  if (SVK_CreateHandle(&port->sonvik, 0, 0) != SVK_OK || SVK_SetParam(port->sonvik, &format, 0) != SVK_OK ||
      SVK_Play(port->sonvik) != SVK_OK) {
    SVK_DestroyHandle(&port->sonvik);
    port->soundFailed = true;  // the pictures go on without sound
    return false;
  }
  return true;
}

void OnSound(Port* port, const GRV_FRAME_INFOR* info, const uint8_t* data, int length) {
  PEMBA_DecodeCallback decode;
  void* decodeUser;
  bool play;
  uint16_t volume;
  {
    std::unique_lock<std::mutex> hold(port->state);
    while (port->paused && port->steps == 0 && !port->stopping) port->wake.wait(hold);
    // Sound in front of a picture stepped to in pause is passed over.
    if (port->stopping || port->paused) return;
    decode = port->decodeCallback;
    decodeUser = port->decodeUser;
    play = port->soundOn && port->window && port->speedStep == 0;
    volume = port->volume;
  }
  if (decode) {
    PEMBA_FRAME_INFO frame{info->width, info->height, static_cast<int32_t>(info->time), PEMBA_FRAME_PCM16,
                           static_cast<int32_t>(info->rate.sampleRate), 0};
    decode(port->id, reinterpret_cast<const char*>(data), length, &frame, decodeUser, 0);
  }
  if (!play || info->width == 0 || info->height != 16 || !OpenSound(port, info)) return;
  std::vector<int16_t> samples(static_cast<size_t>(length) / 2);
  std::memcpy(samples.data(), data, samples.size() * 2);
  ApplyVolume(samples.data(), samples.size(), volume);
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
  // A full output has room again once the device has played about a block
  // of this length: each wait lasts that long (a stop ends it at once), and
  // the block is dropped when the output stays full for kSoundWaitMs.
  const uint64_t bytesPerSecond = std::max<uint64_t>(1, uint64_t{info->rate.sampleRate} * info->width * 2);
  const auto blockTime = std::chrono::microseconds(
      std::max<int64_t>(1000, static_cast<int64_t>(uint64_t{bytes} * 1000000u / bytesPerSecond)));
  const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kSoundWaitMs);
  for (;;) {
    const uint32_t r = SVK_InputData(port->sonvik, reinterpret_cast<const uint8_t*>(samples.data()), bytes);
    if (r != SVK_FULL) return;
    const Clock::time_point now = Clock::now();
    if (now >= giveUp) return;
    std::unique_lock<std::mutex> hold(port->state);
    if (port->wake.wait_until(hold, std::min(now + blockTime, giveUp), [port] { return port->stopping.load(); })) {
      return;
    }
  }
}

void OnRunEnd(Port* port) {
  PEMBA_FileEndCallback end = nullptr;
  void* user = nullptr;
  {
    std::lock_guard<std::mutex> hold(port->state);
    if (port->stopping || port->ended) return;
    port->ended = true;
    end = port->endCallback;
    user = port->endUser;
  }
  if (end) end(port->id, user);
}

int FrameCallback(GRV_FRAME_INFOR* info, void** data, int* length, void* user) {
  Port* port = static_cast<Port*>(user);
  if (!info) {
    OnRunEnd(port);
    return 0;
  }
  if (!data || !*data || !length || *length <= 0) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(*data);
  if (info->kind == GRV_FRAME_YUV420)
    OnPicture(port, info, bytes, *length);
  else if (info->kind == GRV_FRAME_PCM16)
    OnSound(port, info, bytes, *length);
  return 0;
}

// Ends the run, if any; the session's worker has finished when this returns.
// Control held.
void StopRun(Port* port) {
  if (!port->session) return;
  {
    std::lock_guard<std::mutex> hold(port->state);
    port->stopping = true;
  }
  port->wake.notify_all();
  GRV_Stop(port->session);
  GRV_DestroyHandle(port->session);
  port->session = nullptr;
  SVK_DestroyHandle(&port->sonvik);
  std::lock_guard<std::mutex> hold(port->state);
  port->stopping = false;
  port->running = port->ended = port->paused = false;
  port->steps = 0;
  port->clockStarted = false;
  port->soundFailed = false;
}

// Takes the display for window (null: none). Control held.
bool UseWindow(Port* port, void* window) {
  std::lock_guard<std::mutex> hold(port->display);
  if (window && !GLM_IsWindow(window)) return false;
  if (window && !port->glimra) {
    GLM_HANDLE handle = GLM_CreateHandle();
    if (!handle) return false;
    if (!GLM_Init(handle, 0, 0, 0) || !GLM_AddSubPort(handle, 0, 0)) {
      GLM_DestroyHandle(handle);
      return false;
    }
    port->glimra = handle;
  }
  port->window = window;
  return true;
}

void DropDisplay(Port* port) {
  std::lock_guard<std::mutex> hold(port->display);
  if (port->glimra) {
    GLM_DelSubPort(port->glimra, 0);
    GLM_DestroyHandle(port->glimra);
  }
  port->glimra = nullptr;
  port->window = nullptr;
}

// Starts a run at startMs; paused with steps pictures let through. Control held.
int StartRun(Port* port, bool paused, uint32_t steps) {
  GRV_HANDLE session = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
  if (!session) return Fail(port, PEMBA_ERR_MEMORY);
  GRV_INPUT_PARAM param{};
  {
    std::lock_guard<std::mutex> hold(port->state);
    port->running = true;
    port->ended = false;
    port->paused = paused;
    port->steps = steps;
    port->clockStarted = false;
    param.start = port->startMs;
    param.keyFramesOnly = port->decodeType == PEMBA_DECODE_KEY_FRAMES;
  }
  port->session = session;
  param.path = port->path.c_str();
  param.end = 0xFFFFFFFFu;
  param.callback = &FrameCallback;
  param.user = port;
  param.audio = port->window ? 1 : 0;
  if (GRV_InputParam(session, &param) != GRV_OK) {
    StopRun(port);
    return Fail(port, PEMBA_ERR_DECODE);
  }
  return Succeed(port);
}

// Moves the position to ms; a run in progress starts again there in the same
// play state, a paused one showing the picture found. Control held.
int SeekTo(Port* port, uint32_t ms) {
  if (!port->opened) return Fail(port, PEMBA_ERR_ORDER);
  if (ms > port->durationMs) return Fail(port, PEMBA_ERR_ARGUMENT);
  bool restart, paused;
  {
    std::lock_guard<std::mutex> hold(port->state);
    restart = port->running && !port->ended;
    paused = port->paused;
  }
  StopRun(port);
  {
    std::lock_guard<std::mutex> hold(port->state);
    port->startMs = ms;
    // A run moves the position when it shows the picture found there.
    if (!restart) port->positionMs = ms;
  }
  if (!restart) return Succeed(port);
  return StartRun(port, paused, paused ? 1 : 0);
}

void CloseFile(Port* port) {
  StopRun(port);
  DropDisplay(port);
  std::lock_guard<std::mutex> hold(port->state);
  port->opened = false;
  port->path.clear();
  port->durationMs = port->frames = 0;
  port->frameRate = 0;
  port->width = port->height = 0;
  port->startMs = port->positionMs = 0;
  port->picture.clear();
  port->pictureWidth = port->pictureHeight = 0;
  port->speedStep = 0;
}

// Runs fn on the port with control held; 0 for a port not held.
template <typename Fn>
int WithPort(int32_t id, Fn fn) {
  std::shared_ptr<Port> port = Find(id);
  if (!port) return 0;
  std::lock_guard<std::mutex> hold(port->control);
  return fn(port.get());
}

// Reads from the port under state; fallback for a port not held.
template <typename Fn>
uint32_t ReadPort(int32_t id, Fn fn) {
  std::shared_ptr<Port> port = Find(id);
  if (!port) return 0;
  std::lock_guard<std::mutex> hold(port->state);
  return fn(*port);
}

uint8_t Clamp255(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v & 0xFFFF);
  PutLe16(p + 2, v >> 16);
}

bool PictureArgumentsOk(const char* data, int32_t size, int32_t width, int32_t height, int32_t type) {
  return data && type == PEMBA_FRAME_YUV420 && width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 &&
         width <= 8192 && height <= 8192 && static_cast<int64_t>(size) >= int64_t{width} * height * 3 / 2;
}

int ChangeSpeed(int32_t id, int delta) {
  return WithPort(id, [&](Port* port) {
    {
      std::lock_guard<std::mutex> hold(port->state);
      if (!port->opened) return Fail(port, PEMBA_ERR_ORDER);
      const int step = port->speedStep + delta;
      if (step < -kMaxSpeedStep || step > kMaxSpeedStep) return Fail(port, PEMBA_ERR_ARGUMENT);
      port->speedStep = step;
      port->clockStarted = false;
    }
    port->wake.notify_all();
    return Succeed(port);
  });
}

}  // namespace

extern "C" {

int Pemba_GetPort(int32_t* port) {
  if (!port) return 0;
  *port = -1;
  std::lock_guard<std::mutex> hold(g_portsLock);
  for (int32_t i = 0; i < PEMBA_MAX_PORTS; ++i) {
    if (g_ports[i]) continue;
    std::shared_ptr<Port> made(new (std::nothrow) Port);
    if (!made) return 0;
    made->id = i;
    g_ports[i] = made;
    *port = i;
    return 1;
  }
  return 0;
}

int Pemba_FreePort(int32_t id) {
  std::shared_ptr<Port> port;
  {
    std::lock_guard<std::mutex> hold(g_portsLock);
    if (id < 0 || id >= PEMBA_MAX_PORTS || !g_ports[id]) return 0;
    port = std::move(g_ports[id]);
  }
  std::lock_guard<std::mutex> hold(port->control);
  CloseFile(port.get());
  return 1;
}

uint32_t Pemba_GetLastError(int32_t id) {
  std::shared_ptr<Port> port = Find(id);
  return port ? port->lastError.load() : PEMBA_ERR_PORT;
}

int Pemba_SetFileRefCallBack(int32_t id, PEMBA_FileRefCallback callback, void* user) {
  return WithPort(id, [&](Port* port) {
    std::lock_guard<std::mutex> hold(port->state);
    port->refCallback = callback;
    port->refUser = user;
    return Succeed(port);
  });
}

int Pemba_SetFileEndCallback(int32_t id, PEMBA_FileEndCallback callback, void* user) {
  return WithPort(id, [&](Port* port) {
    std::lock_guard<std::mutex> hold(port->state);
    port->endCallback = callback;
    port->endUser = user;
    return Succeed(port);
  });
}

int Pemba_SetDisplayCallBackEx(int32_t id, PEMBA_DisplayCallback callback, void* user) {
  return WithPort(id, [&](Port* port) {
    std::lock_guard<std::mutex> hold(port->state);
    port->displayCallback = callback;
    port->displayUser = user;
    return Succeed(port);
  });
}

int Pemba_SetDecCallBackExMend(int32_t id, PEMBA_DecodeCallback callback, void*, int32_t, void* user) {
  return WithPort(id, [&](Port* port) {
    std::lock_guard<std::mutex> hold(port->state);
    port->decodeCallback = callback;
    port->decodeUser = user;
    return Succeed(port);
  });
}

int Pemba_OpenFile(int32_t id, const char* path) {
  return WithPort(id, [&](Port* port) {
    if (!path || !*path) return Fail(port, PEMBA_ERR_ARGUMENT);
    GRV_MEDIA_INFOR info;
    std::memset(&info, 0, sizeof info);
    GRV_HANDLE probe = GRV_CreateHandle(GRV_SESSION_VIDEO_FILE);
    if (!probe) return Fail(port, PEMBA_ERR_MEMORY);
    const int r = GRV_GetSourceMediaInfor(probe, path, &info);
    GRV_DestroyHandle(probe);
    // Any movie with pictures, whatever its container (MP4, AVI, MPEG-2
    // program and transport streams): the decode session says at play when
    // it cannot decode them. Pictures and sound files are not movies.
    if (r != GRV_OK || info.videoCount == 0 || info.container == GRV_CONTAINER_JPEG ||
        info.container == GRV_CONTAINER_MP3)
      return Fail(port, PEMBA_ERR_FILE);
    CloseFile(port);
    const GRV_VIDEO_STREAM_INFOR& video = info.video[0];
    PEMBA_FileRefCallback ref;
    void* refUser;
    {
      std::lock_guard<std::mutex> hold(port->state);
      port->opened = true;
      port->path = path;
      port->durationMs = video.duration;
      port->frames = video.frames;
      port->frameRate = video.frames && video.duration ? video.frames * 1000.0 / video.duration : video.frameRate;
      port->rotation = formats::NormalTurn(video.rotation);
      uint32_t shownWidth, shownHeight;
      formats::TurnedSize(port->rotation, video.width, video.height, &shownWidth, &shownHeight);
      port->width = static_cast<int32_t>(shownWidth);
      port->height = static_cast<int32_t>(shownHeight);
      ref = port->refCallback;
      refUser = port->refUser;
    }
    if (ref) ref(port->id, refUser);
    return Succeed(port);
  });
}

int Pemba_CloseFile(int32_t id) {
  return WithPort(id, [&](Port* port) {
    CloseFile(port);
    return Succeed(port);
  });
}

int Pemba_Play(int32_t id, void* window) {
  return WithPort(id, [&](Port* port) {
    if (!port->opened) return Fail(port, PEMBA_ERR_ORDER);
    bool running, ended;
    {
      std::lock_guard<std::mutex> hold(port->state);
      running = port->running;
      ended = port->ended;
    }
    if (running && !ended && window == port->window) {
      {
        std::lock_guard<std::mutex> hold(port->state);
        port->paused = false;
        port->steps = 0;
        port->clockStarted = false;
      }
      port->wake.notify_all();
      return Succeed(port);
    }
    // A new window or a finished run: start again from the position (a run
    // that reached the end starts again from the beginning).
    uint32_t from;
    {
      std::lock_guard<std::mutex> hold(port->state);
      from = ended ? 0 : port->positionMs;
    }
    StopRun(port);
    if (!UseWindow(port, window)) return Fail(port, PEMBA_ERR_DISPLAY);
    {
      std::lock_guard<std::mutex> hold(port->state);
      port->startMs = from;
    }
    return StartRun(port, false, 0);
  });
}

int Pemba_Pause(int32_t id, uint32_t pause) {
  return WithPort(id, [&](Port* port) {
    if (pause > 1) return Fail(port, PEMBA_ERR_ARGUMENT);
    {
      std::lock_guard<std::mutex> hold(port->state);
      if (!port->running) return Fail(port, PEMBA_ERR_ORDER);
      port->paused = pause == 1;
      port->steps = 0;
      port->clockStarted = false;
    }
    port->wake.notify_all();
    return Succeed(port);
  });
}

int Pemba_Stop(int32_t id) {
  return WithPort(id, [&](Port* port) {
    if (!port->opened) return Fail(port, PEMBA_ERR_ORDER);
    StopRun(port);
    std::lock_guard<std::mutex> hold(port->state);
    port->startMs = port->positionMs = 0;
    return Succeed(port);
  });
}

int Pemba_ReversePlay(int32_t id) {
  return WithPort(id, [](Port* port) { return Fail(port, PEMBA_ERR_SUPPORT); });
}

int Pemba_OneByOneBack(int32_t id) {
  return WithPort(id, [](Port* port) { return Fail(port, PEMBA_ERR_SUPPORT); });
}

int Pemba_Fast(int32_t id) { return ChangeSpeed(id, 1); }

int Pemba_Slow(int32_t id) { return ChangeSpeed(id, -1); }

int Pemba_OneByOne(int32_t id) {
  return WithPort(id, [&](Port* port) {
    {
      std::lock_guard<std::mutex> hold(port->state);
      if (!port->running || port->ended || !port->paused) return Fail(port, PEMBA_ERR_ORDER);
      ++port->steps;
    }
    port->wake.notify_all();
    return Succeed(port);
  });
}

int Pemba_RefreshPlay(int32_t id) {
  return WithPort(id, [&](Port* port) {
    std::vector<uint8_t> picture;
    int32_t width, height;
    {
      std::lock_guard<std::mutex> hold(port->state);
      if (port->picture.empty()) return Fail(port, PEMBA_ERR_ORDER);
      picture = port->picture;
      width = port->pictureWidth;
      height = port->pictureHeight;
    }
    DrawPicture(port, picture.data(), width, height);
    return Succeed(port);
  });
}

int Pemba_SetDecodeFrameType(int32_t id, int32_t type) {
  return WithPort(id, [&](Port* port) {
    if (type != PEMBA_DECODE_ALL && type != PEMBA_DECODE_KEY_FRAMES) return Fail(port, PEMBA_ERR_ARGUMENT);
    std::lock_guard<std::mutex> hold(port->state);
    port->decodeType = type;
    return Succeed(port);
  });
}

uint32_t Pemba_GetPlayedTime(int32_t id) {
  return ReadPort(id, [](const Port& port) { return port.positionMs / 1000; });
}

uint32_t Pemba_GetPlayedTimeEx(int32_t id) {
  return ReadPort(id, [](const Port& port) { return port.positionMs; });
}

uint32_t Pemba_GetFileTime(int32_t id) {
  return ReadPort(id, [](const Port& port) { return port.durationMs / 1000; });
}

uint32_t Pemba_GetFileTotalFrames(int32_t id) {
  return ReadPort(id, [](const Port& port) { return port.frames; });
}

uint32_t Pemba_GetCurrentFrameNum(int32_t id) {
  return ReadPort(id, [](const Port& port) { return FrameNumberAt(port, port.positionMs); });
}

int Pemba_SetCurrentFrameNum(int32_t id, uint32_t frame) {
  return WithPort(id, [&](Port* port) {
    if (!port->opened) return Fail(port, PEMBA_ERR_ORDER);
    if (port->frameRate <= 0 || (port->frames && frame >= port->frames)) return Fail(port, PEMBA_ERR_ARGUMENT);
    // The first picture at or after the frame's exact time is that frame:
    // stored times are rounded to whole milliseconds.
    return SeekTo(port, static_cast<uint32_t>(std::floor(frame * 1000.0 / port->frameRate)));
  });
}

int Pemba_SetPlayedTimeEx(int32_t id, uint32_t ms) {
  return WithPort(id, [&](Port* port) { return SeekTo(port, ms); });
}

int Pemba_PlaySoundShare(int32_t id) {
  return WithPort(id, [](Port* port) {
    std::lock_guard<std::mutex> hold(port->state);
    port->soundOn = true;
    return Succeed(port);
  });
}

int Pemba_StopSoundShare(int32_t id) {
  return WithPort(id, [](Port* port) {
    std::lock_guard<std::mutex> hold(port->state);
    port->soundOn = false;
    return Succeed(port);
  });
}

int Pemba_SetVolume(int32_t id, uint16_t volume) {
  return WithPort(id, [&](Port* port) {
    std::lock_guard<std::mutex> hold(port->state);
    port->volume = volume;
    return Succeed(port);
  });
}

uint32_t Pemba_GetVolume(int32_t id) {
  return ReadPort(id, [](const Port& port) { return uint32_t{port.volume}; });
}

int Pemba_GetPictureSize(int32_t id, int32_t* width, int32_t* height) {
  return WithPort(id, [&](Port* port) {
    if (!width || !height) return Fail(port, PEMBA_ERR_ARGUMENT);
    std::lock_guard<std::mutex> hold(port->state);
    if (!port->opened) return Fail(port, PEMBA_ERR_ORDER);
    *width = port->pictureWidth ? port->pictureWidth : port->width;
    *height = port->pictureHeight ? port->pictureHeight : port->height;
    return Succeed(port);
  });
}

int Pemba_GetJPEG(int32_t id, uint8_t* buffer, uint32_t size, uint32_t* jpegSize) {
  return WithPort(id, [&](Port* port) {
    if (!buffer || !jpegSize) return Fail(port, PEMBA_ERR_ARGUMENT);
    *jpegSize = 0;
    std::lock_guard<std::mutex> hold(port->state);
    if (port->picture.empty()) return Fail(port, PEMBA_ERR_PICTURE);
    if (!Pemba_ConvertToJpeg(port->picture.data(), static_cast<uint32_t>(port->picture.size()),
                             static_cast<uint16_t>(port->pictureWidth), static_cast<uint16_t>(port->pictureHeight),
                             JPEGENC_YUV420, buffer, size, jpegSize))
      return Fail(port, PEMBA_ERR_ARGUMENT);  // the buffer is too small
    return Succeed(port);
  });
}

int Pemba_ConvertToJpegFile(const char* data, int32_t size, int32_t width, int32_t height, int32_t type,
                            const char* fileName) {
  if (!PictureArgumentsOk(data, size, width, height, type) || !fileName) return 0;
  // Room for a picture that compresses badly.
  std::vector<uint8_t> jpeg;
  try {
    jpeg.resize(static_cast<size_t>(width) * height * 4 + 65536);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  uint32_t length = 0;
  if (!Pemba_ConvertToJpeg(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(size),
                           static_cast<uint16_t>(width), static_cast<uint16_t>(height), JPEGENC_YUV420, jpeg.data(),
                           static_cast<uint32_t>(jpeg.size()), &length))
    return 0;
  const int fd = open(fileName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, jpeg.data() + done, length - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool closed = close(fd) == 0;
  if (done != length || !closed) {
    unlink(fileName);  // no half-written picture stays behind
    return 0;
  }
  return 1;
}

int Pemba_ConvertToBmp(const char* data, int32_t size, int32_t width, int32_t height, int32_t type, char* out,
                       int32_t outSize, int32_t* written) {
  if (written) *written = 0;
  if (!PictureArgumentsOk(data, size, width, height, type) || !out || !written) return 0;
  const int64_t stride = (int64_t{width} * 3 + 3) & ~int64_t{3};
  const int64_t total = 54 + stride * height;
  if (outSize < total) return 0;
  uint8_t* bmp = reinterpret_cast<uint8_t*>(out);
  std::memset(bmp, 0, 54);
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutLe32(bmp + 2, static_cast<uint32_t>(total));
  PutLe32(bmp + 10, 54);
  PutLe32(bmp + 14, 40);
  PutLe32(bmp + 18, static_cast<uint32_t>(width));
  PutLe32(bmp + 22, static_cast<uint32_t>(height));  // rows bottom-up
  PutLe16(bmp + 26, 1);
  PutLe16(bmp + 28, 24);
  PutLe32(bmp + 34, static_cast<uint32_t>(stride * height));
  PutLe32(bmp + 38, 2835);  // 72 dpi
  PutLe32(bmp + 42, 2835);
  const uint8_t* yPlane = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* uPlane = yPlane + int64_t{width} * height;
  const uint8_t* vPlane = uPlane + int64_t{width / 2} * (height / 2);
  // BT.601 studio range to full-range RGB, stored blue, green, red.
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* line = bmp + 54 + stride * (height - 1 - row);
    std::memset(line + width * 3, 0, static_cast<size_t>(stride - width * 3));
    for (int32_t x = 0; x < width; ++x) {
      const int c = 298 * (yPlane[int64_t{row} * width + x] - 16);
      const int64_t chroma = int64_t{row / 2} * (width / 2) + x / 2;
      const int d = uPlane[chroma] - 128, e = vPlane[chroma] - 128;
      line[x * 3 + 0] = Clamp255((c + 516 * d + 128) >> 8);
      line[x * 3 + 1] = Clamp255((c - 100 * d - 208 * e + 128) >> 8);
      line[x * 3 + 2] = Clamp255((c + 409 * e + 128) >> 8);
    }
  }
  *written = static_cast<int32_t>(total);
  return 1;
}

}  // extern "C"
