#include "loopback_service.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cloud_json.h"
#include "http_client.h"

bool RunTool(const std::string& command) {
  const int rc = system((command + " >/dev/null 2>&1").c_str());
  return rc == 0;
}

std::string Md5sumOf(const std::string& path) {
  FILE* p = popen(("md5sum '" + path + "'").c_str(), "r");
  if (p == nullptr) return std::string();
  char line[128] = {0};
  const bool got = fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  return got ? std::string(line, strnlen(line, 32)) : std::string();
}

LoopbackService::LoopbackService() {
  char tmpl[] = "/tmp/cloud_service_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return;
  dir_ = tmpl;
  caFile_ = dir_ + "/ca.pem";
  const std::string openssl = CLOUD_OPENSSL;
  const std::string d = dir_;
  // A test CA, and the service's certificate for 127.0.0.1 signed by it.
  const bool made =
      RunTool(openssl + " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=cloud-test-ca -keyout " + d +
              "/ca.key -out " + d + "/ca.pem") &&
      RunTool(openssl + " req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + d + "/server.key -out " + d +
              "/server.csr") &&
      RunTool("printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > " + d + "/ext.cnf") &&
      RunTool(openssl + " x509 -req -days 2 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
              "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
  if (!made) return;

  int in[2], out[2];
  if (pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  const std::string cert = d + "/server.pem", key = d + "/server.key";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    execl(CLOUD_PYTHON, CLOUD_PYTHON, CLOUD_SERVICE_SCRIPT, cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  if (pid_ < 0) {
    close(out[0]);
    return;
  }
  // The first line is the port the system chose.
  FILE* f = fdopen(out[0], "r");
  char line[32] = {0};
  if (f != nullptr && fgets(line, sizeof line, f) != nullptr) port_ = atoi(line);
  if (f != nullptr) fclose(f);
}

LoopbackService::~LoopbackService() {
  if (toChild_ >= 0) close(toChild_);  // the service ends when its input closes
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (!dir_.empty()) RunTool("rm -rf '" + dir_ + "'");
}

Json::Value LoopbackService::Control(const std::string& path, const std::string& body) {
  CHttpClient client;
  std::string reply;
  Json::Value value;
  if (client.HttpsPost(Url(path), body, &reply, caFile_.c_str()) == 0) JsonParse(reply, &value);
  return value;
}

void LoopbackService::Script(const Json::Value& script) { Control("/_script", JsonWriteCompact(script)); }
void LoopbackService::Reset() { Control("/_reset", ""); }
Json::Value LoopbackService::Log() { return Control("/_log", ""); }
std::vector<Json::Value> LoopbackService::LogUnder(const std::string& prefix) {
  std::vector<Json::Value> out;
  for (const Json::Value& e : Log())
    if (e["path"].asString().compare(0, prefix.size(), prefix) == 0) out.push_back(e);
  return out;
}
Json::Value LoopbackService::File(const std::string& name) {
  CHttpClient client;
  std::string reply;
  Json::Value value;
  std::string escaped;
  for (char c : name) {
    char hex[4];
    snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    escaped += hex;
  }
  if (client.HttpsGet(Url("/_file?name=" + escaped), &reply, caFile_.c_str(), 0) == 0) JsonParse(reply, &value);
  return value;
}
