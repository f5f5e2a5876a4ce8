// A loopback HTTPS service for the cloud client's tests: a Python script
// (loopback_service.py) serving on a port the system picks, with a test CA
// and a certificate for 127.0.0.1 made by the openssl tool at start.
#ifndef STUDIO_CLOUD_TESTS_LOOPBACK_SERVICE_H
#define STUDIO_CLOUD_TESTS_LOOPBACK_SERVICE_H

#include <json/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

class LoopbackService {
 public:
  // Makes the certificates and starts the service; ok() tells whether it runs.
  LoopbackService();
  // Stops the service and waits for it; removes the certificates.
  ~LoopbackService();
  bool ok() const { return port_ > 0; }

  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const { return "https://" + Host() + path; }
  const std::string& CaFile() const { return caFile_; }
  // The fixture's own folder (certificates, test files), removed at the end.
  const std::string& Folder() const { return dir_; }

  // Scripted replies, {"PATH": [reply, ...]} (see loopback_service.py).
  void Script(const Json::Value& script);
  void Reset();
  // The requests received since the last Reset.
  Json::Value Log();
  // Those of them whose path starts with `prefix`, in the order received.
  std::vector<Json::Value> LogUnder(const std::string& prefix);
  // MD5 and size of the file the service assembled from chunks.
  Json::Value File(const std::string& name);

 private:
  Json::Value Control(const std::string& path, const std::string& body);

  std::string dir_;
  std::string caFile_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int port_ = 0;
};

// Runs a command line of fixed test arguments; true when it exits with 0.
bool RunTool(const std::string& command);
// The output of md5sum for a file: its 32 hex digits.
std::string Md5sumOf(const std::string& path);

#endif  // STUDIO_CLOUD_TESTS_LOOPBACK_SERVICE_H
