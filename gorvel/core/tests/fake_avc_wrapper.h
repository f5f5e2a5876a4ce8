// A stand-in for the H.264 wrapper that behaves like the asynchronous decoder:
// access units are queued and reported later, one callback per unit in queue
// order, from a thread of its own. Instead of decoding, it writes into the
// picture the unit's serial number and a hash of its bytes, so that a test can
// tell which unit each delivered picture came from.
#ifndef GORVEL_CORE_TESTS_FAKE_AVC_WRAPPER_H
#define GORVEL_CORE_TESTS_FAKE_AVC_WRAPPER_H

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "core/video_decoder.h"
#include "plat_signal.h"

namespace fake_avc {

inline uint32_t Hash(const uint8_t* d, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 16777619u;
  return h;
}

// What the next wrappers do, and what they were asked.
struct Script {
  int queueLimit = 3;       // units queued at once; more are refused
  int failAt = -1;          // serial of the unit that fails the decoder
  int noPictureAt = -1;     // serial of the unit that gives no picture
  int croppedHeight = 0;    // reported crop of every picture
  int delayMs = 0;          // time each unit takes
  bool hold = false;        // units wait before their decode until it is cleared
  int reorderDepth = -1;    // what the stream header says of reordering, -1 nothing
  std::vector<int> openThreads, openWidths, openHeights;
  int resets = 0;           // Reset(1) calls
  int units = 0;            // units queued in all
  int refused = 0;          // Decode calls refused for want of a place
  int finished = 0;         // units whose picture (or failure) has been reported
};

inline std::mutex& Lock() {
  static std::mutex m;
  return m;
}
inline Script& Current() {
  static Script s;
  return s;
}
// Told (under Lock) whenever the script changes.
inline std::condition_variable& Changed() {
  static std::condition_variable c;
  return c;
}

// Header the fake writes at the start of every picture.
struct Stamp {
  uint32_t serial;
  uint32_t hash;
  uint32_t length;
};

class Wrapper : public IVBaseDecoder {
 public:
  ~Wrapper() override { Stop(); }

  int32_t GetStreamInfo(const uint8_t* data, int32_t length, VDEC_STREAM_INFO* info) override {
    if (!data || length <= 0) return VDEC_ERR_ARGUMENT;
    std::lock_guard<std::mutex> g(Lock());
    info->reorderKnown = Current().reorderDepth >= 0 ? 1 : 0;
    info->reorderDepth = Current().reorderDepth;
    return VDEC_OK;
  }

  int32_t Open(const VDEC_OPEN_PARAM* param, int32_t threads, VDEC_PictureCallback callback, void* user) override {
    Stop();
    {
      std::lock_guard<std::mutex> g(Lock());
      Current().openThreads.push_back(threads);
      Current().openWidths.push_back(param->width);
      Current().openHeights.push_back(param->height);
    }
    callback_ = callback;
    user_ = user;
    failed_ = false;
    running_ = true;
    thread_ = std::thread([this] { Work(); });
    return VDEC_OK;
  }

  int32_t Decode(const VDEC_DECODE_INPUT* input, DECODE_OUTPUT_INFO* info, int32_t* pictures) override {
    *info = DECODE_OUTPUT_INFO{};
    *pictures = 0;
    if (!running_) return VDEC_ERR_NOT_OPEN;
    std::lock_guard<std::mutex> g(mutex_);
    int limit;
    {
      std::lock_guard<std::mutex> s(Lock());
      limit = Current().queueLimit;
    }
    if (failed_ || static_cast<int>(queue_.size()) + busy_ >= limit) {
      std::lock_guard<std::mutex> s(Lock());
      ++Current().refused;
      Changed().notify_all();
      return VDEC_REFUSED;
    }
    int serial;
    {
      std::lock_guard<std::mutex> s(Lock());
      serial = Current().units++;
    }
    queue_.push_back(Unit{serial, std::vector<uint8_t>(input->data, input->data + input->dataLength), input->picture,
                          input->pictureSize});
    cv_.notify_all();
    return VDEC_OK;
  }

  int32_t SetRoomSignal(PlatSignal* room) override {
    room_ = room;
    return VDEC_OK;
  }

  int32_t Reset(int32_t mode) override {
    if (!running_) return VDEC_ERR_NOT_OPEN;
    if (mode == 0) {
      std::unique_lock<std::mutex> g(mutex_);
      idle_.wait(g, [this] { return (queue_.empty() && busy_ == 0) || failed_; });
      return VDEC_OK;
    }
    if (mode != 1) return VDEC_ERR_UNSUPPORTED;
    {
      std::lock_guard<std::mutex> s(Lock());
      ++Current().resets;
    }
    Stop();
    return VDEC_OK;
  }

 private:
  struct Unit {
    int serial;
    std::vector<uint8_t> data;
    uint8_t* picture;
    int32_t pictureSize;
  };

  void Stop() {
    {
      std::unique_lock<std::mutex> g(mutex_);
      idle_.wait(g, [this] { return (queue_.empty() && busy_ == 0) || failed_; });
      running_ = false;
      queue_.clear();
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    if (room_) room_->Notify();
  }

  void Work() {
    for (;;) {
      Unit u;
      {
        std::unique_lock<std::mutex> g(mutex_);
        cv_.wait(g, [this] { return !queue_.empty() || !running_; });
        if (!running_) return;
        u = std::move(queue_.front());
        queue_.pop_front();
        busy_ = 1;
      }
      Script s;
      {
        std::unique_lock<std::mutex> g(Lock());
        Changed().wait(g, [] { return !Current().hold; });
        s = Current();
      }
      if (s.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
      DECODE_OUTPUT_INFO info{};
      int code = VDEC_PICTURE_READY;
      if (u.serial == s.failAt) {
        code = VDEC_PICTURE_FAILED;
      } else if (u.serial == s.noPictureAt) {
        code = VDEC_PICTURE_NONE;
      } else {
        std::memset(u.picture, u.serial & 0xFF, static_cast<size_t>(u.pictureSize));
        const Stamp stamp{static_cast<uint32_t>(u.serial), Hash(u.data.data(), u.data.size()),
                          static_cast<uint32_t>(u.data.size())};
        std::memcpy(u.picture, &stamp, sizeof stamp);
        if (s.croppedHeight) {
          info.cropped = 1;
          info.croppedHeight = s.croppedHeight;
        }
      }
      callback_(code, &info, user_);
      {
        std::lock_guard<std::mutex> g(Lock());
        ++Current().finished;
      }
      {
        std::lock_guard<std::mutex> g(mutex_);
        busy_ = 0;
        if (code == VDEC_PICTURE_FAILED) {
          // Like the decoder: after a failure every unit is dropped unreported.
          failed_ = true;
          queue_.clear();
        }
        idle_.notify_all();
      }
      // Like the decoder, the unit's place is free only after its callback.
      if (room_) room_->Notify();
    }
  }

  VDEC_PictureCallback callback_ = nullptr;
  void* user_ = nullptr;
  PlatSignal* room_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_, idle_;
  std::deque<Unit> queue_;
  int busy_ = 0;
  bool failed_ = false;
  bool running_ = false;
  std::thread thread_;
};

inline int32_t Factory(uint32_t codecId, IVBaseDecoder** out) {
  if (codecId != VDEC_CODEC_H264) return VDEC_ERR_ARGUMENT;
  *out = new Wrapper;
  return VDEC_OK;
}

// Installs the stand-in (with a fresh script) for the life of the object.
class Installed {
 public:
  Installed() {
    {
      std::lock_guard<std::mutex> g(Lock());
      Current() = Script();
    }
    VDEC_SetWrapperFactory(Factory);
  }
  ~Installed() { VDEC_SetWrapperFactory(nullptr); }
  Script Snapshot() const {
    std::lock_guard<std::mutex> g(Lock());
    return Current();
  }
  template <typename F>
  void Change(F f) {
    std::lock_guard<std::mutex> g(Lock());
    f(Current());
    Changed().notify_all();
  }
};

}  // namespace fake_avc

#endif  // GORVEL_CORE_TESTS_FAKE_AVC_WRAPPER_H
