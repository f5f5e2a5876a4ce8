// The session interface behind a Gorvel handle, and the per-handle manager.
#ifndef GORVEL_CORE_DECODER_SESSION_H
#define GORVEL_CORE_DECODER_SESSION_H

#include "container/media_info_probe.h"
#include "gorvel.h"

#define VT_GORVEL_NAMESPACE gorvel

namespace VT_GORVEL_NAMESPACE {

// One decode session: video file, MP3 file or picture.
class IDecoder {
 public:
  virtual ~IDecoder() = default;
  // Opens the file (first call, or first after Stop) and decodes; GRV_ codes.
  virtual int InputParam(const GRV_INPUT_PARAM* param) = 0;
  // Ends the session's work, joins its worker, releases what it opened.
  virtual int Stop() = 0;
  virtual int Pause(int flag) = 0;
  // Picture sessions: see GRV_SetPictureCover. Others have no such setting.
  virtual int SetPictureCover(uint32_t, uint32_t) { return GRV_ERR_NO_SESSION; }
  // Video file sessions: see GRV_SetNeedCallback.
  virtual int SetNeedCallback(GRV_NeedCallback, void*) { return GRV_ERR_NO_SESSION; }
  // Video file sessions: see GRV_GetRunResult.
  virtual int RunResult() const { return GRV_ERR_NO_SESSION; }
};

// Makes the session for a handle kind 1..3 into *out: GRV_OK (with null when
// this build has no session of that kind) or GRV_ERR_FAILED.
using SessionFactory = int (*)(int type, IDecoder** out);

// Replaces the session factory (tests); null restores the library's own.
void SetSessionFactory(SessionFactory factory);

// Hands a frame to the caller's callback. Pictures are decoded Y, U, V;
// gorvel.h hands them out Y, V, U: the chroma planes of a picture are swapped
// for the call and back after it, so that the buffer is the library's own
// again. Sound goes through as it is. The callback's result.
int DeliverFrame(GRV_FrameCallback callback, GRV_FRAME_INFOR* info, void* data, int length, void* user);

}  // namespace VT_GORVEL_NAMESPACE

// Owns the session of one handle; its address is the handle.
class CManager {
 public:
  CManager() = default;
  ~CManager();
  CManager(const CManager&) = delete;
  CManager& operator=(const CManager&) = delete;

  // Makes the session for a handle kind; GRV_OK or GRV_ERR_FAILED.
  int Create(int type);
  int InputParam(const GRV_INPUT_PARAM* param);
  int Pause(int flag);
  int SetPictureCover(uint32_t width, uint32_t height);
  int SetNeedCallback(GRV_NeedCallback need, void* user);
  int RunResult() const;
  int Stop();
  // Probes path into *out (untouched on failure) and, for an MP4 file, counts
  // its key frames into the first video entry; GRV_ codes.
  int GetSourceMediaInfor(const char* path, GRV_MEDIA_INFOR* out);

 private:
  void Release();

  VT_GORVEL_NAMESPACE::IDecoder* decoder_ = nullptr;
  media::CMediaInfoProbe* probe_ = nullptr;
};

#endif  // GORVEL_CORE_DECODER_SESSION_H
