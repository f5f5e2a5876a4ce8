// The MP3 file session behind a handle of kind 2: decodes an MP3 file over a
// time range inside GRV_InputParam, on the caller's thread, and hands every
// frame's PCM to the caller's callback with the time of that frame. When the
// frame describing the stream names the encoder's delay and padding, the
// samples before and after the sound are left out as ffmpeg leaves them out
// (the delay plus the decoder's 529 samples at the start, the padding less
// those at the end): a frame is then handed out with only its samples of
// sound, and frames without any are not handed out. Each run
// ends with the session released; the next GRV_InputParam opens the file
// again.
#ifndef GORVEL_CORE_MP3_DECODE_H
#define GORVEL_CORE_MP3_DECODE_H

#include <cstdint>

#include "core/codec_handle.h"
#include "core/decoder_session.h"
#include "core/mp3_splitter.h"
#include "plat.h"

class CMP3Decode : public VT_GORVEL_NAMESPACE::IDecoder {
 public:
  CMP3Decode();
  ~CMP3Decode() override;

  // Opens the file and decodes the range before returning. GRV_OK when sound
  // was handed out (also when the file ends early, a frame cannot be read, or
  // a callback stopped the run); GRV_ERR_ARGUMENT for a null record or path
  // or a path over GRV_MAX_PATH; GRV_ERR_FILE when the file cannot be opened,
  // the probe names another container, or the range holds no frame of sound
  // (an empty file); GRV_ERR_DECODER when it holds frames but none decodes;
  // GRV_ERR_RESOURCE when memory or the decoder cannot be had. Frames that
  // fail to decode are skipped. The frame whose time reaches the end of the
  // range, or else the last frame of the file, has last = 1.
  int InputParam(const GRV_INPUT_PARAM* param) override;
  // Ends the run (a callback may call it) and releases everything. GRV_OK.
  int Stop() override;
  // A run ends inside InputParam, under the handle's lock a Pause waits for:
  // there is never a run to pause. GRV_ERR_NO_SESSION, the "not supported"
  // code.
  int Pause(int flag) override;

 private:
  int Open(const GRV_INPUT_PARAM* param);
  void Release();
  void Deliver(GRV_FRAME_INFOR* record, const uint8_t* pcm, int length);

  PlatLock sessionLock_;
  MP3Splitter* splitter_ = nullptr;
  CodecHandle* decoder_ = nullptr;
  char* path_ = nullptr;
  uint32_t start_ = 0;
  uint32_t end_ = 0;
  GRV_FrameCallback callback_ = nullptr;
  void* user_ = nullptr;
  bool firstOpen_ = true;
  uint32_t stop_ = 0;
};

// The session factory's maker of MP3 file sessions.
int NewMp3FileSession(VT_GORVEL_NAMESPACE::IDecoder** out);

#endif  // GORVEL_CORE_MP3_DECODE_H
