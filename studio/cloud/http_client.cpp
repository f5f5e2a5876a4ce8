#include "http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// libcurl's global state is set up once per process: its global functions
// are not safe to run while other threads use libcurl.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// Each thread keeps one easy handle between its transfers: a handle keeps
// its connections (and TLS sessions) open after a transfer, so the next
// request of the thread to the same host goes over the same connection. The
// kept handle serves one trust setting only: a connection verified against
// an added anchor is never reused by a request that did not add it.
struct ThreadEasy {
  CURL* handle = nullptr;
  std::string trust;
  bool busy = false;
  ~ThreadEasy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};
thread_local ThreadEasy t_easy;

// The handle of one transfer: the thread's kept handle, or a handle of its
// own when the kept one is in use further up the stack.
class Easy {
 public:
  explicit Easy(const char* caFile) {
    const std::string trust = caFile != nullptr ? caFile : "";
    if (t_easy.busy) {
      handle_ = curl_easy_init();
      own_ = true;
      return;
    }
    if (t_easy.handle != nullptr && t_easy.trust != trust) {
      curl_easy_cleanup(t_easy.handle);
      t_easy.handle = nullptr;
    }
    if (t_easy.handle == nullptr) {
      t_easy.handle = curl_easy_init();
      t_easy.trust = trust;
    }
    handle_ = t_easy.handle;
    t_easy.busy = handle_ != nullptr;
  }
  ~Easy() { reset(); }
  // Ends the transfer: the kept handle forgets every option (so nothing
  // points at this call's form or buffers) but keeps its connections.
  void reset() {
    if (handle_ == nullptr) return;
    if (own_) {
      curl_easy_cleanup(handle_);
    } else {
      curl_easy_reset(handle_);
      t_easy.busy = false;
    }
    handle_ = nullptr;
  }
  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

 private:
  CURL* handle_ = nullptr;
  bool own_ = false;
};

long ResponseStatus(CURL* c) {
  long status = 0;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

struct ProgressContext {
  UploadProgressFn fn;
  void* user;
  CHttpClient* client;
};

size_t WriteCallback(char* data, size_t size, size_t count, void* userp) {
  auto* reply = static_cast<std::string*>(userp);
  if (reply == nullptr || data == nullptr) return 0;  // refuses: libcurl fails the transfer
  reply->append(data, size * count);
  return size * count;
}

int ProgressCallback(void* p, curl_off_t, curl_off_t, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* ctx = static_cast<ProgressContext*>(p);
  if (ctx == nullptr) return 0;
  if (ctx->fn != nullptr && ulTotal > 0) ctx->fn(0, static_cast<int64_t>(ulNow), ctx->user);
  return ctx->client->IsStopRequested() ? 1 : 0;
}

// A memory block read by libcurl as a part's content.
struct Block {
  const char* data;
  int64_t length;
  int64_t pos;
};

size_t BlockRead(char* buffer, size_t size, size_t count, void* arg) {
  auto* b = static_cast<Block*>(arg);
  const int64_t left = b->length - b->pos;
  const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
  if (n > 0) memcpy(buffer, b->data + b->pos, n);
  b->pos += static_cast<int64_t>(n);
  return n;
}

int BlockSeek(void* arg, curl_off_t offset, int origin) {
  auto* b = static_cast<Block*>(arg);
  if (origin != SEEK_SET || offset < 0 || offset > b->length) return CURL_SEEKFUNC_FAIL;
  b->pos = offset;
  return CURL_SEEKFUNC_OK;
}

// Adds the caller's CA file to the trust store libcurl has already filled
// with the system's anchors.
CURLcode AddTrustAnchor(CURL*, void* sslctx, void* userp) {
  const char* caFile = static_cast<const char*>(userp);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (store == nullptr || X509_STORE_load_locations(store, caFile, nullptr) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// What every transfer shares: https only, full verification, silence.
void SetCommon(CURL* c, const std::string& url, std::string* reply, const char* caFile) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteCallback);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, reply);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (caFile != nullptr && *caFile != '\0') {
    // A store shared between handles would carry the added anchor on.
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddTrustAnchor);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(caFile));
  }
}

}  // namespace

int CHttpClient::HttpsPost(const std::string& url, const std::string& body, std::string* reply, const char* caFile) {
  InitCurlOnce();
  httpStatus_ = 0;
  Easy c(caFile);
  if (!c) return CURLE_FAILED_INIT;
  SetCommon(c.get(), url, reply, caFile);
  curl_easy_setopt(c.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, timeout_);
  return Perform(c.get());
}

int CHttpClient::HttpsGet(const std::string& url, std::string* reply, const char* caFile, int64_t resumeOffset) {
  InitCurlOnce();
  httpStatus_ = 0;
  Easy c(caFile);
  if (!c) return CURLE_FAILED_INIT;
  SetCommon(c.get(), url, reply, caFile);
  curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, 20L);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, timeout_);
  if (resumeOffset > 0) curl_easy_setopt(c.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(resumeOffset));
  return Perform(c.get());
}

int CHttpClient::Perform(void* handle) {
  CURL* c = static_cast<CURL*>(handle);
  const int rc = curl_easy_perform(c);
  httpStatus_ = ResponseStatus(c);
  return rc;
}

int CHttpClient::PostFile(const std::string& url, const std::string& path, std::string* reply,
                          UploadProgressFn progress, void* user, int picture, const char* caFile) {
  return Upload(url, &path, picture, nullptr, 0, reply, progress, user, caFile);
}

int CHttpClient::PostFileData(const std::string& url, const char* data, int64_t length, std::string* reply,
                              UploadProgressFn progress, void* user, const char* caFile) {
  return Upload(url, nullptr, 0, data, length, reply, progress, user, caFile);
}

int CHttpClient::Upload(const std::string& url, const std::string* path, int picture, const char* data,
                        int64_t length, std::string* reply, UploadProgressFn progress, void* user,
                        const char* caFile) {
  ProgressContext ctx{progress, user, this};
  Block block{data, length > 0 && data != nullptr ? length : 0, 0};
  SetStopFlag(false);
  InitCurlOnce();
  httpStatus_ = 0;
  Easy c(caFile);
  if (!c) {
    SetStopFlag(true);
    return CURLE_FAILED_INIT;
  }
  SetCommon(c.get(), url, reply, caFile);
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  curl_mime* mime = curl_mime_init(c.get());
  curl_mimepart* part = curl_mime_addpart(mime);
  curl_mime_name(part, "Filedata");
  CURLcode rc = CURLE_OK;
  if (path != nullptr) {
    rc = curl_mime_filedata(part, path->c_str());
    curl_mime_type(part, picture != 0 ? "image/jpeg" : "application/octet-stream");
  } else {
    // The block is read in place, without a copy.
    rc = curl_mime_data_cb(part, static_cast<curl_off_t>(length), BlockRead, BlockSeek, nullptr, &block);
    curl_mime_filename(part, "NULL");
  }
  if (rc == CURLE_OK) {
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c.get(), CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &ctx);
    curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT, uploadConnectTimeout_);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, uploadLowSpeedTime_);
    rc = static_cast<CURLcode>(Perform(c.get()));
  }
  c.reset();
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  if (rc == CURLE_OK) SetStopFlag(true);
  return rc;
}
