// CHttpClient: the program's HTTP client, over libcurl's easy interface.
//
// Every transfer is HTTPS only, verifies the peer's certificate and host name
// against the system's trust store (a CA file, when given, adds one more
// trust anchor; it never turns checking off) and prints nothing. A POST
// follows no redirection; a GET follows at most five, to https addresses
// only. Each thread keeps one libcurl handle between its transfers, whichever
// client object makes them, so requests of a thread to one host reuse their
// connection.
//
// Results are libcurl's codes: 0 when a reply arrived (whatever its HTTP
// status), 2 when no easy handle could be made, otherwise the failure (6 host
// not resolved, 7 no connection, 28 time-out, 42 stopped, 60 certificate not
// trusted, ...). Reply bodies are appended to the caller's string; the
// reply's HTTP status is kept for the caller (LastHttpStatus).
#ifndef STUDIO_CLOUD_HTTP_CLIENT_H
#define STUDIO_CLOUD_HTTP_CLIENT_H

#include <atomic>
#include <cstdint>
#include <string>

// Progress of an upload: status (always 0), bytes of this request's body
// sent so far, the caller's pointer.
typedef void (*UploadProgressFn)(int status, int64_t bytes, void* user);

class CHttpClient {
 public:
  CHttpClient() = default;

  // Form POST of an already escaped body; connect time-out 20 s, whole
  // transfer 30 s.
  int HttpsPost(const std::string& url, const std::string& body, std::string* reply, const char* caFile);
  // GET from the offset on (0: the whole resource); same time-outs.
  int HttpsGet(const std::string& url, std::string* reply, const char* caFile, int64_t resumeOffset);
  // Multipart POST of one file as the part "Filedata" ("image/jpeg" when
  // picture is non-zero, else "application/octet-stream").
  int PostFile(const std::string& url, const std::string& path, std::string* reply, UploadProgressFn progress,
               void* user, int picture, const char* caFile);
  // Multipart POST of a memory block as the file part "Filedata" named
  // "NULL". The block is not copied.
  int PostFileData(const std::string& url, const char* data, int64_t length, std::string* reply,
                   UploadProgressFn progress, void* user, const char* caFile);

  // Uploads clear the flag when they start; setting it aborts a running
  // upload at its next progress call (result 42). Any thread.
  void SetStopFlag(bool stop) { stop_.store(stop); }
  bool IsStopRequested() const { return stop_.load(); }

  // The HTTP status of the last transfer's reply (of the last reply, after
  // redirections); 0 when no reply arrived.
  long LastHttpStatus() const { return httpStatus_; }

  // Uploads end when the connection cannot be made in this time, or when
  // fewer than 1 byte/s moved for lowSpeedSeconds (defaults 20 and 60).
  void SetUploadTimeouts(long connectSeconds, long lowSpeedSeconds) {
    uploadConnectTimeout_ = connectSeconds;
    uploadLowSpeedTime_ = lowSpeedSeconds;
  }

 private:
  int Upload(const std::string& url, const std::string* path, int picture, const char* data, int64_t length,
             std::string* reply, UploadProgressFn progress, void* user, const char* caFile);
  // Runs a prepared transfer and keeps its reply's status.
  int Perform(void* handle);

  std::atomic<bool> stop_{true};
  long timeout_ = 30;
  long httpStatus_ = 0;
  long uploadConnectTimeout_ = 20;
  long uploadLowSpeedTime_ = 60;
};

#endif  // STUDIO_CLOUD_HTTP_CLIENT_H
