// The program's player for thumbnails: the player library Orlenk (Pemba_).
#include <array>

#include "ThumbPlayer.h"
#include "orlenk.h"

namespace {

class OrlenkThumbPlayer : public ThumbPlayer {
 public:
  bool GetPort(int32_t* port) override { return Pemba_GetPort(port) != 0 && *port >= 0; }
  bool FreePort(int32_t port) override { return Pemba_FreePort(port) != 0; }
  bool SetDecodeCallback(int32_t port, DecodeCallback callback, void* user) override {
    if (port < 0 || port >= PEMBA_MAX_PORTS) return false;
    routes_[port] = Route{callback, user};
    return Pemba_SetDecCallBackExMend(port, &OrlenkThumbPlayer::Decoded, nullptr, 0, &routes_[port]) != 0;
  }
  bool SetFileEndCallback(int32_t port, FileEndCallback callback, void* user) override {
    return Pemba_SetFileEndCallback(port, callback, user) != 0;
  }
  bool OpenFile(int32_t port, const char* path) override { return Pemba_OpenFile(port, path) != 0; }
  bool Play(int32_t port) override { return Pemba_Play(port, nullptr) != 0; }
  bool Stop(int32_t port) override { return Pemba_Stop(port) != 0; }
  bool CloseFile(int32_t port) override { return Pemba_CloseFile(port) != 0; }
  uint32_t GetLastError(int32_t port) override { return Pemba_GetLastError(port); }
  bool ConvertToJpegFile(const uint8_t* frame, int32_t size, int32_t width, int32_t height, int32_t type,
                         const char* fileName) override {
    return Pemba_ConvertToJpegFile(reinterpret_cast<const char*>(frame), size, width, height, type, fileName) != 0;
  }
  bool ConvertToBmp(const uint8_t* frame, int32_t size, int32_t width, int32_t height, int32_t type, uint8_t* out,
                    int32_t capacity, int32_t* written) override {
    return Pemba_ConvertToBmp(reinterpret_cast<const char*>(frame), size, width, height, type,
                              reinterpret_cast<char*>(out), capacity, written) != 0;
  }

 private:
  // Where a port's decoded frames go.
  struct Route {
    DecodeCallback callback = nullptr;
    void* user = nullptr;
  };

  static void Decoded(int32_t port, const char* data, int32_t size, PEMBA_FRAME_INFO* info, void* user,
                      int32_t reserved) {
    const Route* route = static_cast<const Route*>(user);
    if (route == nullptr || route->callback == nullptr || info == nullptr) return;
    const FrameInfo frame{info->width, info->height, info->stamp, info->type};
    route->callback(port, reinterpret_cast<const uint8_t*>(data), size, &frame, route->user, reserved);
  }

  std::array<Route, PEMBA_MAX_PORTS> routes_;
};

}  // namespace

ThumbPlayer* BuiltInThumbPlayer() {
  static OrlenkThumbPlayer player;
  return &player;
}
