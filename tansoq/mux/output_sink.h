// Where the packets of the stream formats end up: a file that is split when
// its size or time limit is passed (each file starting with the media header),
// or, without a file, the target-data callback (header first).
#ifndef TANSOQ_MUX_OUTPUT_SINK_H
#define TANSOQ_MUX_OUTPUT_SINK_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "mux/muxer.h"
#include "tansoq.h"
#include "session/tsq_plat.h"
#include "session/tsq_records.h"

class COutputSink {
 public:
  COutputSink();
  ~COutputSink();
  COutputSink(const COutputSink&) = delete;
  COutputSink& operator=(const COutputSink&) = delete;

  // Keeps a copy of the media header written at the start of every file.
  TsqResult SetHeader(const void* data, uint32_t len);
  void SetDataCallback(TsqTargetDataCallback fn, void* user);
  void SetNewFileCallback(TsqFileNameCallback fn, void* user);
  // A size in 1 MB .. 2 GB - 1 and a time in 8000 .. 7199999 ms are taken;
  // a value outside its range leaves that limit as it is.
  TsqResult SetSwitchLimits(uint32_t sizeBytes, uint32_t timeMs);
  // The clock that names split files (local time when none is set).
  void SetClock(std::function<std::tm()> clock);

  // Creates path (replacing a file there), writes the header and makes it the
  // current file. The first open of a run sets the name split files follow.
  // When the file cannot be created or the header written: TsqWriteFailure's
  // code for the cause (a full disk, a folder or disk that may not be
  // written), else TSQ_IE_BAD_ARG; no file is then left.
  TsqResult Open(const char* path);
  // Closes the current file; the next delivery to the callback starts with
  // the header again.
  void Close();
  // Closes the file and forgets the run's base name.
  void EndRun();
  // Writes a packet to the current file (switching files at a key frame past
  // a limit), or hands it to the data callback when no file is open.
  // TSQ_IE_OPEN_FILE (or TsqWriteFailure's code for its cause) when the next
  // split file could not be made: the packet then went on into the file that
  // was open. A write that failed (TsqWriteFailure's code, else
  // TSQ_IE_OPEN_FILE) removes the file it was writing, so that no partial
  // file stays; that code answers every later packet and Failure() until the
  // next run. Split files finished before stay: each is whole.
  TsqResult Write(const TsqMuxOutput* out, const uint8_t* data, uint32_t len);
  // Closes the current file and removes it (a file that holds no movie).
  void Discard();
  // The failed write that ended the target, TSQ_IE_OK while there is none.
  TsqResult Failure() const { return failure_; }

  bool FileOpen() const { return file_ != nullptr; }
  const std::string& CurrentPath() const { return currentPath_; }

 private:
  TsqResult OpenLocked(const std::string& path);
  TsqResult Switch();
  // Removes the current file after a failed write and keeps the code.
  TsqResult Fail(TsqResult r);

  TsqTargetDataCallback dataCallback_ = nullptr;
  void* dataUser_ = nullptr;
  TsqFileNameCallback newFileCallback_ = nullptr;
  void* newFileUser_ = nullptr;
  std::vector<uint8_t> header_;
  bool firstDelivery_ = true;
  PlatFile file_ = nullptr;
  TsqResult failure_ = TSQ_IE_OK;
  std::string basePath_;
  std::string currentPath_;
  std::string lastTimeName_;
  uint32_t sequence_ = 0;
  uint32_t sizeLimit_ = 0x80000000u;
  uint32_t timeLimit_ = 7200000;
  uint64_t bytesInFile_ = 0;
  uint32_t lastVideoTime_ = 0;
  uint64_t timeInFile_ = 0;
  std::function<std::tm()> clock_;
  PlatLock lock_;
};

#endif  // TANSOQ_MUX_OUTPUT_SINK_H
