// The object behind a TSQ_ handle: the source and target descriptions, the
// check and completion of the target, the media header, the parts that do the
// work and the states idle, running and paused. Every operation runs under
// the handle's lock and answers an interface result code.
#ifndef TANSOQ_SESSION_TRANS_SESSION_H
#define TANSOQ_SESSION_TRANS_SESSION_H

#include <cstdint>

#include "session/frame_queue.h"
#include "session/media_probe.h"
#include "session/session_workers.h"
#include "session/source_reader.h"
#include "tansoq.h"

enum : uint32_t { TSQ_STATE_RUNNING = 0, TSQ_STATE_PAUSED = 1, TSQ_STATE_IDLE = 2 };

// Checks a target against the source and completes the fields it leaves 0.
// TSQ_OK, TSQ_E_ARGUMENT or TSQ_E_UNSUPPORTED.
uint32_t TsqValidateTarget(TsqMediaInfo* target, const TsqMediaInfo& source);

class CTransSession {
 public:
  CTransSession();
  ~CTransSession();
  CTransSession(const CTransSession&) = delete;
  CTransSession& operator=(const CTransSession&) = delete;

  // Makes the source reader, the frame queue, the media probe and the
  // workers. TSQ_E_RESOURCES on failure.
  uint32_t CreateParts();

  uint32_t SetSourceSessionInfo(int type, const TsqSessionData* rec);
  uint32_t GetSourceMediaInfo(TsqMediaInfo* out) const;
  uint32_t GetFileInfo(const char* path, TsqMediaInfo* out) const;
  uint32_t SetTargetMediaInfo(const TsqMediaInfo* target, const TsqTargetOption* option);
  uint32_t GetTargetSessionInfo(int type, TsqSessionData* rec);
  uint32_t SetFileSwitch(int type, unsigned value);
  uint32_t ReSetTimeStamp();
  uint32_t SetCap(unsigned flags, unsigned value);
  uint32_t RegisterMsgCallBack(unsigned flags, TsqMsgCallback fn, void* user);
  uint32_t RegisterTargetDataCallback(TsqTargetDataCallback fn, void* user);
  uint32_t Start(const char* sourcePath, const char* targetPath);
  uint32_t InputSourceData(int type, void* data, int len);
  uint32_t Pause(int pause);
  uint32_t GetProgress(float* out) const;
  uint32_t Stop();

  uint32_t State() const { return state_; }

 private:
  void Reset();
  // Takes a source description (raw or probed) as the session's source.
  void TakeSource(const TsqSourceDesc& desc);
  // Closes the source file of a start that fails.
  void CloseFileSource();

  CSourceReader* reader_ = nullptr;
  CMediaProbe* probe_ = nullptr;
  TsqSourceDesc sourceDesc_{};

  TsqMsgCallback msgFn_ = nullptr;
  void* msgUser_ = nullptr;
  TsqTargetDataCallback dataFn_ = nullptr;
  void* dataUser_ = nullptr;
  TsqMediaHeader header_{};
  bool headerBuilt_ = false;
  TsqMediaInfo source_{};
  CPushWorker* push_ = nullptr;
  CPullWorker* pull_ = nullptr;
  CFrameQueue* queue_ = nullptr;
  TsqSessionLink link_;
  bool sourceKnown_ = false;
  bool targetKnown_ = false;
  uint32_t state_ = TSQ_STATE_IDLE;
  TsqMediaInfo target_{};
  TsqTargetOption option_{1, 60, {}};
  bool fileSource_ = false;     // the run reads a source file
  uint32_t sourceFrames_ = 0;   // its video frames, from the probe
};

#endif  // TANSOQ_SESSION_TRANS_SESSION_H
