// Makes the seeds of the cloud client's fuzz targets at test time, from the
// real thing: replies the loopback service gives (the upload host's own
// answers to a real chunk and size query, a missing page, and the replies
// the service tests script for each operation, fetched from the service),
// and the files the program writes itself (the saved login sealed under the
// fuzz targets' key, AppConfig.ini from the settings object, LoginTrace.xml
// from the login history).
//
// Usage: studio_cloud_fuzz_seeds <folder>; writes <folder>/replies,
// <folder>/saved_login, <folder>/app_config and <folder>/login_trace.
// Exits non-zero when any seed could not be made.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <string>
#include <vector>

#include "CAppData.h"
#include "account_files_env.h"
#include "cloud_json.h"
#include "http_client.h"
#include "login_info_store.h"
#include "loopback_service.h"

namespace {

bool g_failed = false;

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz seeds: %s\n", what.c_str());
  g_failed = true;
}

void Save(const QString& folder, const QString& name, const std::string& bytes) {
  if (bytes.empty()) return Fail("nothing to keep as " + name.toStdString());
  QDir().mkpath(folder);
  QFile f(folder + "/" + name);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    Fail("cannot write " + (folder + "/" + name).toStdString());
}

std::string ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::string();
  const QByteArray b = f.readAll();
  return std::string(b.constData(), static_cast<size_t>(b.size()));
}

void CaptureReplies(const QString& out) {
  LoopbackService service;
  if (!service.ok()) return Fail("the loopback service did not start");
  const char* ca = service.CaFile().c_str();

  // The replies the service tests script, one per operation and shape.
  const std::vector<std::pair<std::string, std::string>> scripted = {
      {"/api/user/login",
       "{\"resultCode\":0,\"loginResp\":{\"sessionId\":\"S1\",\"userCode\":\"U9\",\"userDto\":{\"category\":2,"
       "\"email\":\"a@b\",\"indexCode\":\"\xe5\xbc\xa0\",\"phone\":\"138\",\"fixedPhone\":\"010-1\"}}}"},
      {"/api/user/login", "{\"resultCode\":1011}"},
      {"/api/user/login", "{\"resultCode\":\"6001x\"}"},
      {"/api/user/get", "{\"resultCode\":0,\"user\":{\"avatarPath\":\"/h/1.png\"}}"},
      {"/api/other/version/check",
       "{\"resultCode\":0,\"versionResp\":{\"newestVersion\":\"3.0\",\"changeLog\":\"-fix a-fix b\","
       "\"updateUrl\":\"https://u\",\"option2\":\"7x\"}}"},
      {"/vod/api/index/category", "{\"resultCode\":0,\"list\":[{\"id\":3,\"name\":\"Ski\"},{\"name\":\"Run\"}]}"},
      {"/api/server/info/getByType", "{\"resultCode\":0,\"serverInfo\":{\"domain\":\"up.host\",\"httpsPort\":8443}}"},
      {"/api/gather/report", "{\"resultCode\":1.5} // a real number is no code"},
  };
  Json::Value script(Json::objectValue);
  for (const auto& s : scripted) {
    Json::Value reply;
    reply["body"] = s.second;
    script[s.first].append(reply);
  }
  service.Script(script);
  int n = 0;
  for (const auto& s : scripted) {
    CHttpClient client;
    std::string reply;
    if (client.HttpsPost(service.Url(s.first), "clientType=13", &reply, ca) != 0 || reply.empty())
      return Fail("no reply from " + s.first);
    Save(out, QString::asprintf("scripted_%02d.json", n++), reply);
  }

  // The upload host's own answers: a chunk stored, the size it holds, and
  // a page that does not exist.
  CHttpClient client;
  std::string chunkReply, sizeReply, missing;
  const std::string chunk = "chunk of a movie";
  const std::string query = "sessionId=S1&clientType=13&clientVersion=1&fileName=seed&offset=0";
  if (client.PostFileData(service.Url("/api/vod/upload/video?" + query), chunk.data(),
                          static_cast<int64_t>(chunk.size()), &chunkReply, nullptr, nullptr, ca) != 0)
    return Fail("no reply to the chunk");
  if (client.HttpsPost(service.Url("/api/vod/uploadsize"), "fileName=seed&token=S1", &sizeReply, ca) != 0)
    return Fail("no reply to the size query");
  if (client.HttpsPost(service.Url("/api/none"), "", &missing, ca) != 0) return Fail("no reply for a missing page");
  Save(out, "upload_chunk.json", chunkReply);
  Save(out, "upload_size.json", sizeReply);
  Save(out, "missing_page.html", missing);
}

void WriteAccountFiles(const QString& out) {
  QTemporaryDir root;
  const QString config = account_fuzz::RedirectUserFolders(root.path());

  CLoginInfoStore* store = CLoginInfoStore::GetInstance();
  store->ResetKeyringProbe();
  store->SaveLoginInfo(QString::fromUtf8("张伟 zhang.wei@example.com"), QString::fromUtf8("pässwörd 1"));
  QString user, password;
  if (store->UsesKeyring() || !store->LoadLoginInfo(user, password)) return Fail("the saved login was not written");
  Save(out + "/saved_login", "saved_login", ReadAll(config + "/saved_login"));

  CAppData* app = CAppData::CreateInstance();
  if (app == nullptr) return Fail("no settings object");
  app->SetSkipVersion("3.1.0");
  app->SetExportGuideStatus(1);
  app->SetTimelapseTipsStatus(1);
  app->AddLoginTraceUser("bob");
  app->AddLoginTraceUser(QString::fromUtf8("张伟"));
  app->SaveLoginTrace();
  CAppData::ReleaseInstance();
  Save(out + "/login_trace", "LoginTrace.xml", ReadAll(config + "/LoginTrace.xml"));
  Save(out + "/app_config", "AppConfig.ini", ReadAll(config + "/AppConfig.ini"));
  {
    // The service's hosts, as a user writes them into the same file.
    QSettings ini(config + "/AppConfig.ini", QSettings::IniFormat);
    ini.setValue("/Data/HttpDomain", "api.example.test");
    ini.setValue("/Data/Domain", "img.example.test");
    ini.setValue("/Data/Port", 443);
    ini.setValue("/Data/CaFile", "/home/user/ca.pem");
    ini.setValue("/Data/SquareDomain", "square.example.test");
    ini.setValue("/Data/AuthDomain", "auth.example.test");
    ini.setValue("/Dump/Intercept", 1);
  }
  Save(out + "/app_config", "AppConfig_hosts.ini", ReadAll(config + "/AppConfig.ini"));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: studio_cloud_fuzz_seeds <folder>\n");
    return 2;
  }
  const QString out = QFile::decodeName(argv[1]);
  QDir(out).removeRecursively();
  CaptureReplies(out + "/replies");
  WriteAccountFiles(out);
  return g_failed ? 1 : 0;
}
