#include "CAppData.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <sys/stat.h>

#include <mutex>

#include "LoginTraceList.h"
#include "PrivateDir.h"
#include "ProgramFolder.h"

namespace {

// The cloud service: one domain, one host per role.
const char kPictureHost[] = "img.tarnix-cloud.example";
const char kApiHost[] = "api.tarnix-cloud.example";
const char kCommunityHost[] = "square.tarnix-cloud.example";
const int kServicePort = 443;

const char kProductFolder[] = "Tarnix";

QString HomeFolder(QStandardPaths::StandardLocation location) {
  return QStandardPaths::writableLocation(location);
}

}  // namespace

CAppData* CAppData::instance_ = nullptr;
bool CAppData::released_ = false;

namespace {
// Guards instance_ and released_: the first call may come from any thread.
std::mutex g_instanceLock;
}  // namespace

CAppData* CAppData::MakeInstance() {
  if (instance_ != nullptr) return instance_;
  try {
    instance_ = new CAppData();
  } catch (...) {
    instance_ = nullptr;
    return nullptr;
  }
  // Its signals are for the widgets: it lives on the application's thread
  // whichever thread made it.
  if (QCoreApplication* app = QCoreApplication::instance()) instance_->moveToThread(app->thread());
  released_ = false;
  return instance_;
}

CAppData* CAppData::GetInstance() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (instance_ == nullptr && released_) return nullptr;
  return MakeInstance();
}

CAppData* CAppData::CreateInstance() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  return MakeInstance();
}

bool CAppData::ReleaseInstance() {
  CAppData* gone = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    gone = instance_;
    instance_ = nullptr;
    released_ = true;
  }
  if (gone != nullptr) {
    try {
      delete gone;
    } catch (...) {
    }
  }
  return true;
}

CAppData::CAppData() { Init(); }

CAppData::~CAppData() {
  DeleteTempDir();
  Uninit();
}

bool CAppData::Init() {
  GetUserFilePath();
  {
    QMutexLocker guard(&lock_);
    if (!settings_) {
      const QString path = GetSettingsFilePath();
      // The file is made owner-only before QSettings writes it, which keeps
      // the permissions of an existing file when it saves. QSettings saves
      // through a new file renamed over the old one, but it follows a link:
      // a link (or anything but a file) at the name leaves this run without
      // stored settings rather than writing wherever it points.
      shell::MakePrivateDir(GetConfigPath());
      struct stat st;
      if (lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        shell::LogError(QString("settings: %1 is not a plain file; settings are not stored").arg(path));
      } else {
        shell::MakePrivateFile(path);
        ownSettingsFile_ = shell::OwnedByUser(path);
        settings_.reset(new QSettings(path, QSettings::IniFormat));
        if (!settings_->contains("Path/PathList")) Store("Path/PathList", GetDefaultCurrentMediaPath());
      }
    }
  }
  if (!loginTrace_) {
    loginTrace_.reset(new LoginTraceList());
    loginTrace_->Load(GetConfigPath());
  }
  if (!thumbThread_.isRunning()) {
    connect(&thumbThread_, &GetThumbThread::Sig_FileInfoReady, this, &CAppData::signalMediaPicReady);
    connect(&thumbThread_, &GetThumbThread::Sig_FileInfoFailed, this, &CAppData::signalMediaPicFailed);
    connect(&thumbThread_, &GetThumbThread::Sig_FileSaveBmpReady, this, &CAppData::signalSaveMediaPicReady);
    thumbThread_.start(QThread::InheritPriority);
  }
  return true;
}

void CAppData::Uninit() {
  disconnect(&thumbThread_, &GetThumbThread::Sig_FileInfoReady, this, &CAppData::signalMediaPicReady);
  disconnect(&thumbThread_, &GetThumbThread::Sig_FileInfoFailed, this, &CAppData::signalMediaPicFailed);
  disconnect(&thumbThread_, &GetThumbThread::Sig_FileSaveBmpReady, this, &CAppData::signalSaveMediaPicReady);
  thumbThread_.Stop();
  {
    QMutexLocker guard(&lock_);
    settings_.reset();  // writes pending values
  }
  loginTrace_.reset();
}

void CAppData::DeleteTempDir() {
  // Only this user's own private folder: nobody else's files go.
  QDir(GetTempPath()).removeRecursively();
}

// ---------------------------------------------------------------------------
// Folders

QString CAppData::GetUserFilePath() const {
  const QString documents = HomeFolder(QStandardPaths::DocumentsLocation);
  if (documents.isEmpty()) return shell::ProgramFolder();
  const QString path = documents + "/Tarnix File List";
  if (!QFile::exists(path) && !shell::MakePrivateDir(path)) return shell::ProgramFolder();
  return path;
}

QString CAppData::GetConfigPath() const {
  return HomeFolder(QStandardPaths::GenericConfigLocation) + "/" + kProductFolder;
}

QString CAppData::GetSettingsFilePath() const { return GetConfigPath() + "/AppConfig.ini"; }

QString CAppData::GetTempPath() const {
  return HomeFolder(QStandardPaths::GenericCacheLocation) + "/" + kProductFolder + "/Temp";
}

QString CAppData::GetCrashReportPath() const { return CrashReportFolder(); }

QString CAppData::CrashReportFolder() {
  return HomeFolder(QStandardPaths::GenericDataLocation) + "/" + kProductFolder;
}

QString CAppData::GetDefaultCurrentMediaPath() const {
  const QString videos = HomeFolder(QStandardPaths::MoviesLocation);
  return (videos.isEmpty() ? shell::ProgramFolder() + "/Videos" : videos) + "/" + kProductFolder;
}

QString CAppData::GetHelpGuideVideoPath() const { return shell::ProgramFolder() + "/Help/HelpGuide.mp4"; }

QString CAppData::GetCurrentMediaPath() {
  QString path = ReadText("Path/MediaPath", GetDefaultCurrentMediaPath());
  if (!path.isEmpty() && !QFile::exists(path)) QDir().mkpath(path);
  return path;
}

bool CAppData::SetCurrentMediaPath(const QString& path) {
  {
    QMutexLocker guard(&lock_);
    if (!settings_) return false;
  }
  if (path.isEmpty() || (!QFile::exists(path) && !QDir().mkpath(path))) return false;
  if (path == GetCurrentMediaPath()) return true;
  Write("Path/MediaPath", path);
  emit signalAddNewOwnMediaPath(path);
  return true;
}

QStringList CAppData::GetMediaPathList() {
  QStringList list;
  {
    QMutexLocker guard(&lock_);
    if (settings_ && settings_->contains("Path/PathList"))
      list = settings_->value("Path/PathList").toString().split('|', Qt::KeepEmptyParts);
  }
  if (list.isEmpty()) list << GetUserFilePath() + "/Videos";
  const QString current = GetCurrentMediaPath();
  if (!list.contains(current, Qt::CaseSensitive)) list << current;
  return list;
}

void CAppData::SetMediaEditFileTest(std::function<bool(const QString&)> test) {
  mediaEditFileTest_ = std::move(test);
}

bool CAppData::IsMediaEditFile(const QString& path) { return !mediaEditFileTest_ || mediaEditFileTest_(path); }

bool CAppData::ScanOwnMediaDir(const QString& folder, QList<OwnMediaInfo>* out) {
  QDir dir(folder);
  if (out == nullptr || !dir.exists()) return false;
  for (const QFileInfo& entry : dir.entryInfoList()) {
    if (entry.baseName().isEmpty() || !entry.isFile()) continue;
    if (!entry.fileName().contains(".mp4", Qt::CaseSensitive)) continue;
    if (!IsMediaEditFile(entry.filePath())) continue;
    OwnMediaInfo info;
    info.filePath = entry.filePath();
    info.baseName = entry.baseName();
    info.dirPath = entry.absoluteDir().path();
    QDateTime created = entry.birthTime();
    if (!created.isValid()) created = entry.metadataChangeTime();
    info.createdTime = created.toString("yyyy-MM-dd hh:mm:ss");
    out->append(info);
  }
  return true;
}

QString CAppData::GetMediaFilePath(const QString& name) {
  const QString folder = GetCurrentMediaPath();
  if (folder.isEmpty()) return QString();
  return QDir(folder).filePath(name + ".mp4");
}

QString CAppData::GetUniqueMediaFilePath(const QString& name) { return MakeUniqueMediaFilePath(name, 1, name); }

QString CAppData::MakeUniqueMediaFilePath(const QString& candidate, int n, const QString& base) {
  QString path = GetMediaFilePath(candidate);
  // The counter always follows the name first given: Trip, Trip(1), Trip(2)...
  while (!path.isEmpty() && QFile::exists(path)) path = GetMediaFilePath(QString("%1(%2)").arg(base).arg(n++));
  return path;
}

QString CAppData::GetTempPicPath(const QString& name) {
  const QString folder = GetTempPath();
  shell::MakePrivateDir(QFileInfo(folder).absolutePath());
  shell::MakePrivateDir(folder);
  return folder + "/" + name + ".jpg";
}

// ---------------------------------------------------------------------------
// Settings values

QString CAppData::ReadText(const char* key, const QString& fallback) {
  QMutexLocker guard(&lock_);
  if (settings_ && settings_->contains(key)) return settings_->value(key).toString();
  return fallback;
}

int CAppData::ReadInt(const char* key, int fallback, int withoutSettings) {
  QMutexLocker guard(&lock_);
  if (!settings_) return withoutSettings;
  return settings_->contains(key) ? settings_->value(key).toInt() : fallback;
}

void CAppData::Write(const char* key, const QVariant& value) {
  QMutexLocker guard(&lock_);
  Store(key, value);
}

void CAppData::Store(const char* key, const QVariant& value) {
  if (!settings_) return;
  settings_->setValue(key, value);
  // Saved now, so a failure is seen: a full or read-only disk leaves the
  // previous file whole (QSettings replaces it only once the new one is
  // written) and the value lives on for this run.
  settings_->sync();
  if (settings_->status() != QSettings::NoError)
    shell::LogError(QString("settings: cannot write %1").arg(settings_->fileName()));
}

bool CAppData::GetServerDomain(QString& domain, QString& httpDomain, int& port) {
  QMutexLocker guard(&lock_);
  // The hosts come from the file only when it is this user's own and holds
  // all three values; otherwise the three built-in values apply together.
  if (settings_ && ownSettingsFile_ && settings_->contains("/Data/Domain") &&
      settings_->contains("/Data/HttpDomain") && settings_->contains("/Data/Port")) {
    domain = settings_->value("/Data/Domain").toString();
    httpDomain = settings_->value("/Data/HttpDomain").toString();
    port = settings_->value("/Data/Port").toInt();
  } else {
    domain = kPictureHost;
    httpDomain = kApiHost;
    port = kServicePort;
  }
  return true;
}

QString CAppData::DefaultCommunityHost() { return QString(kCommunityHost); }

bool CAppData::GetSquareDomain(QString& domain) {
  domain = ownSettingsFile_ ? ReadText("/Data/SquareDomain", kCommunityHost) : QString(kCommunityHost);
  return true;
}

bool CAppData::GetAuthDomain(QString& domain) {
  domain = ownSettingsFile_ ? ReadText("/Data/AuthDomain", kCommunityHost) : QString(kCommunityHost);
  return true;
}

int CAppData::GetDumpIntercept() { return ReadInt("/Dump/Intercept", 0, 0); }
int CAppData::GetDumpFullMemory() { return ReadInt("/Dump/FullMemory", 0, 0); }
QString CAppData::GetSkipVersion() { return ReadText("/SKIPVERSION/VERSION", QString()); }
void CAppData::SetSkipVersion(const QString& version) { Write("/SKIPVERSION/VERSION", version); }
int CAppData::GetExportGuideStatus() { return ReadInt("/VideoEidtor/ExportGuideStatus", 0, 1); }
void CAppData::SetExportGuideStatus(int status) { Write("/VideoEidtor/ExportGuideStatus", status); }
int CAppData::GetTimelapseTipsStatus() { return ReadInt("/Timelapse/ShowTipsStatus", 0, 1); }
void CAppData::SetTimelapseTipsStatus(int status) { Write("/Timelapse/ShowTipsStatus", status); }

// ---------------------------------------------------------------------------
// Login and account

void CAppData::SetLoginInfo(bool loggedIn, const UserLoginInfo& info) {
  QMutexLocker guard(&lock_);
  loggedIn_ = loggedIn;
  user_ = info;
}

void CAppData::GetLoginInfo(UserLoginInfo& out) {
  QMutexLocker guard(&lock_);
  out = user_;
}

bool CAppData::IsLogin() {
  QMutexLocker guard(&lock_);
  return loggedIn_;
}

QString CAppData::GetAuthUrl(const QString& returnUrl) {
  UserLoginInfo user;
  {
    QMutexLocker guard(&lock_);
    if (!loggedIn_) return returnUrl;
    user = user_;
  }
  QString host;
  GetAuthDomain(host);
  // Every value goes in percent-encoded, so none can add or change a
  // parameter of the address.
  QUrlQuery query;
  const auto add = [&query](const char* key, const QString& value) {
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
  };
  add("ss", user.sessionId);
  add("un", user.indexCode);
  add("returnUrl", returnUrl);
  return QString("https://%1/auth?").arg(host) + query.toString(QUrl::FullyEncoded);
}

QString CAppData::GetClientVersion() {
  // The installed version, as the installer records it for this user; a
  // program that no installer put here (a build tree) is the version it was
  // built as.
  QString version = QSettings("Korrun", "Tarnix_client").value("ClientVision").toString();
  if (version.isEmpty()) version = QStringLiteral(STUDIO_PROGRAM_VERSION);
  QMutexLocker guard(&lock_);
  clientVersion_ = version;
  return clientVersion_;
}

void CAppData::SetCategoryList(const QList<CategoryInfo>& list) {
  QMutexLocker guard(&lock_);
  categories_ = list;
}

QList<CategoryInfo> CAppData::GetCategoryList() {
  QMutexLocker guard(&lock_);
  return categories_;
}

// ---------------------------------------------------------------------------
// Thumbnails (GUI thread)

bool CAppData::GetMediaPic(const QString& path, QImage* out) { return thumbThread_.GetThumbnail(path, out); }

bool CAppData::RequestMediaPic(const QString& path) {
  ThumbRequest request;
  request.nType = ThumbRequest::kThumbnail;
  request.strMediaPath = path;
  return thumbThread_.AddRequest(request);
}

bool CAppData::RequestSaveMediaPic(const QString& path, const QString& picturePath) {
  ThumbRequest request;
  request.nType = ThumbRequest::kSaveFrame;
  request.strMediaPath = path;
  request.strTargetPath = picturePath;
  return thumbThread_.AddRequest(request);
}

void CAppData::RemoveMediaPic(const QString& path) { thumbThread_.RemoveThumbnail(path); }

// ---------------------------------------------------------------------------
// Login history (GUI thread)

int CAppData::GetLoginTraceCount() { return loginTrace_ ? loginTrace_->GetCount() : 0; }

QString CAppData::GetLoginTraceUser(int index) { return loginTrace_ ? loginTrace_->GetUser(index) : QString(); }

void CAppData::AddLoginTraceUser(const QString& name) {
  if (loginTrace_) loginTrace_->AddUser(name);
}

void CAppData::SaveLoginTrace() {
  if (loginTrace_) loginTrace_->Save();
}
