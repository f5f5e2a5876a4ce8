// The resumable upload of a movie: the file goes to the upload host in
// 5 MiB chunks; after each chunk the client asks how many bytes the service
// holds and sends the next chunk only when that equals the bytes sent so far.
// A failed or unconfirmed chunk is sent again, from its confirmed offset, up
// to five attempts with a pause between them. Another thread may stop the
// upload at any time; a stopped upload fails.
#ifndef STUDIO_CLOUD_UPLOAD_H
#define STUDIO_CLOUD_UPLOAD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "http_client.h"

// Results of an upload besides 0 and the codes of a failed attempt.
constexpr int kUploadFailed = -1;  // stopped, file unusable, or size never confirmed
// The size query's answer when the service's size could not be learnt.
constexpr int64_t kSizeUnknown = -1;

struct UploadChunkInfo {
  int index;       // from 1
  int64_t offset;  // byte offset in the file
  int64_t size;    // bytes
};

struct ChunkUploadRequest {
  int64_t curSize;
  int64_t offset;
  int64_t totalSize;
  std::string checksum;
  std::string fileName;
  std::string token;
};

struct UploadedSizeQuery {
  std::string token;
  std::string fileName;
};

// The driver: splits the file, runs the attempts and the confirmation.
class CBreakUploadBase {
 public:
  static constexpr int64_t kChunkSize = 5 * 1024 * 1024;
  static constexpr int kAttempts = 5;

  virtual ~CBreakUploadBase() = default;

  // 0 when every chunk was confirmed; kUploadFailed, or the last failed
  // attempt's code after five attempts of one chunk.
  int BreakUpload(const char* host, const char* sessionId, const char* path);
  // The chunks of the file from start on; empty for a file of size 0 or one
  // whose size cannot be read. A size that is an exact multiple of the chunk
  // size ends with a chunk of size 0.
  std::vector<UploadChunkInfo> SplitChunks(const char* path, int64_t start, int64_t chunkSize);

  // Asks the running upload to stop; any thread.
  virtual void RequestStop();
  // The pause between two attempts of a chunk (2000 ms).
  void SetRetryPause(std::chrono::milliseconds pause) { retryPause_ = pause; }

 protected:
  virtual int UploadChunk(const char* host, const ChunkUploadRequest& request, const char* data, int64_t size) = 0;
  // The bytes the service holds; kSizeUnknown when the query failed.
  virtual int64_t QueryUploadedSize(const char* host, const UploadedSizeQuery& query) = 0;

  std::atomic<int64_t> uploadedSize_{0};
  std::atomic<int64_t> totalSize_{0};
  std::atomic<bool> stopFlag_{false};

 private:
  // Waits the retry pause; false when a stop came first.
  bool PauseBeforeRetry();

  std::chrono::milliseconds retryPause_{2000};
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
};

// Percent of the movie sent so far, 0..100; status is always 0.
typedef void (*UploadProgressCallback)(int status, int percent, void* user);

// The process's uploader, on the HTTP client.
class CUpload : public CBreakUploadBase {
 public:
  static CUpload* GetInstance();

  // One upload to "https://domain:port"; 0 with the last chunk's reply in
  // *reply. The previous reply is cleared first. caFile adds a trust anchor.
  int UploadFile(const char* path, const char* domain, int port, const char* sessionId, std::string* reply,
                 const char* caFile = nullptr);
  int StopUpload();
  void SetProgressCallback(UploadProgressCallback fn, void* user);
  void ReportProgress(int status, int64_t bytes);
  CHttpClient* HttpClient() { return &http_; }
  // libcurl's code of the last transfer of this upload that failed (0: none).
  // An attempt whose transfer failed ends with cloud::kNoTransport instead,
  // since libcurl's numbers overlap the service's codes.
  int LastTransportCode() const { return lastTransportCode_; }

  // The code of a chunk's reply: its resultCode (an integer, or a text by
  // its leading integer) mapped, else kJsonParseError.
  static int ReadChunkReply(const std::string& reply);
  // The bytes the size query's reply says the service holds (uploadSize of
  // a reply whose code is 0); kSizeUnknown for any other reply.
  static int64_t ReadUploadedSize(const std::string& reply);

 protected:
  int UploadChunk(const char* host, const ChunkUploadRequest& request, const char* data, int64_t size) override;
  int64_t QueryUploadedSize(const char* host, const UploadedSizeQuery& query) override;

 private:
  CHttpClient http_;
  std::mutex callbackLock_;
  UploadProgressCallback progress_ = nullptr;
  void* progressUser_ = nullptr;
  std::string query_;
  std::string caFile_;
  std::string lastReply_;
  std::atomic<int> lastTransportCode_{0};
};

// The leading decimal integer of a text, as the C library's atoi reads it
// (0 when it starts with no digit).
int LeadingInt(const std::string& text);

#endif  // STUDIO_CLOUD_UPLOAD_H
