// What the thumbnail thread needs of the player library: a port, decoding a
// file without display with a callback per decoded frame and one at the end
// of the file, and the JPEG and BMP conversions of a planar 4:2:0 picture.
// GetThumbThread calls nothing else of the player; the program's player sits
// behind DefaultThumbPlayer, and tests may hand the thread their own.
#ifndef STUDIO_THUMBPLAYER_H
#define STUDIO_THUMBPLAYER_H

#include <cstdint>

class ThumbPlayer {
 public:
  // Frame type of a planar 4:2:0 picture of width x height x 3 / 2 bytes.
  static constexpr int32_t kPictureFrame = 3;

  // What the decode callback learns of a frame.
  struct FrameInfo {
    int32_t width;
    int32_t height;
    int32_t stamp;  // presentation time, ms
    int32_t type;   // kPictureFrame, or another kind of frame
  };
  // Called on the player's decode thread for every decoded frame; data is the
  // player's and valid during the call only.
  typedef void (*DecodeCallback)(int32_t port, const uint8_t* data, int32_t size, const FrameInfo* info, void* user,
                                 int32_t reserved);
  // Called on a player thread once the file has been played to its end.
  typedef void (*FileEndCallback)(int32_t port, void* user);

  virtual ~ThumbPlayer() = default;

  // Ports: one player each. GetPort gives a free one (false when none is).
  virtual bool GetPort(int32_t* port) = 0;
  virtual bool FreePort(int32_t port) = 0;
  virtual bool SetDecodeCallback(int32_t port, DecodeCallback callback, void* user) = 0;
  virtual bool SetFileEndCallback(int32_t port, FileEndCallback callback, void* user) = 0;
  // path: 8-bit text (UTF-8).
  virtual bool OpenFile(int32_t port, const char* path) = 0;
  // Starts decoding without display.
  virtual bool Play(int32_t port) = 0;
  virtual bool Stop(int32_t port) = 0;
  virtual bool CloseFile(int32_t port) = 0;
  virtual uint32_t GetLastError(int32_t port) = 0;
  // A picture frame (type 3) as a JPEG file of its full size; false on failure.
  virtual bool ConvertToJpegFile(const uint8_t* frame, int32_t size, int32_t width, int32_t height, int32_t type,
                                 const char* fileName) = 0;
  // A picture frame (type 3) as BMP file bytes into out (capacity bytes);
  // *written gets their count. False when it does not fit or fails.
  virtual bool ConvertToBmp(const uint8_t* frame, int32_t size, int32_t width, int32_t height, int32_t type,
                            uint8_t* out, int32_t capacity, int32_t* written) = 0;
};

// The player a thumbnail thread takes when it is given none: the one set by
// SetDefaultThumbPlayer, else the program's own (null when this build has
// none). GUI thread, before the thread is made.
ThumbPlayer* DefaultThumbPlayer();
// Replaces the program's player for threads made from now on (tests hand in
// their own); null goes back to the program's.
void SetDefaultThumbPlayer(ThumbPlayer* player);
// The program's own player; null when this build has none.
ThumbPlayer* BuiltInThumbPlayer();

#endif  // STUDIO_THUMBPLAYER_H
