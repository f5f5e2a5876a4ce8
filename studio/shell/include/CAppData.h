// CAppData: the program's settings object. It owns AppConfig.ini, knows the
// program's folders, hands out the cloud service's hosts, keeps the signed-in
// user's record and the community's categories, and owns the login history.
//
// Folders are per user: the settings live in the user's configuration folder
// ($XDG_CONFIG_HOME/Tarnix, owner-only), movies in the user's videos folder,
// temporary pictures and crash reports in owner-only folders below the user's
// cache and data folders. Nothing is shared between users.
//
// Lifetime: the program's entry makes the object at start (CreateInstance)
// and ends it once at exit (ReleaseInstance). GetInstance may be called from
// any thread at any time: it makes the object only on a first call before any
// release, and after a release it answers null instead of making a new one, so
// a worker that runs late cannot bring the settings back. Every other call may
// come from any thread: the settings, the login state, the user record, the
// client version and the categories are guarded by the settings lock.
//
// It also owns the program's one thumbnail thread (GetThumbThread), started
// with the object and stopped when it goes; its cache answers the widgets'
// look-ups and its answers arrive as signalMediaPicReady and
// signalSaveMediaPicReady.
#ifndef APPDATA_H
#define APPDATA_H

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "GetThumbThread.h"
#include "ShellRecords.h"

class QSettings;
class LoginTraceList;

class CAppData : public QObject {
  Q_OBJECT

 public:
  // The object; made on the first call when it was never released. Null
  // after ReleaseInstance (until CreateInstance) and when creation failed.
  // Concurrent first calls make one object, which lives on the application's
  // thread.
  static CAppData* GetInstance();
  // Makes the object when there is none, also after a release, and returns
  // it; null when creation failed.
  static CAppData* CreateInstance();
  // Deletes the object (removing the private Temp folder and writing pending
  // settings); later GetInstance calls answer null. Returns true.
  static bool ReleaseInstance();

  // Folders and files.
  QString GetUserFilePath() const;             // documents/Tarnix File List, made when missing
  QString GetConfigPath() const;               // owner-only folder of AppConfig.ini, LoginTrace.xml
  QString GetSettingsFilePath() const;         // GetConfigPath()/AppConfig.ini
  QString GetTempPath() const;                 // owner-only folder of temporary pictures
  QString GetCrashReportPath() const;          // owner-only folder of crash reports
  // The same folder without the object: the crash handler installed before
  // the settings exist (at the very start of the program) reports there too.
  static QString CrashReportFolder();
  QString GetDefaultCurrentMediaPath() const;  // videos/Tarnix
  QString GetCurrentMediaPath();               // "Path/MediaPath" or the default; made when missing
  QString GetHelpGuideVideoPath() const;       // <program folder>/Help/HelpGuide.mp4
  bool SetCurrentMediaPath(const QString& path);
  QStringList GetMediaPathList();
  bool ScanOwnMediaDir(const QString& folder, QList<OwnMediaInfo>* out);
  QString GetMediaFilePath(const QString& name);
  QString GetUniqueMediaFilePath(const QString& name);
  QString GetTempPicPath(const QString& name);

  // Which files ScanOwnMediaDir takes as movies this program produced (beside
  // the ".mp4" in the name). Accepts every file until set.
  void SetMediaEditFileTest(std::function<bool(const QString&)> test);
  // That test on one file (true while none is set).
  bool IsMediaEditFile(const QString& path);

  // Settings values. The service hosts have built-in values; only this user's
  // own AppConfig.ini can change them. A value set is saved at once, through
  // a new file renamed over the old one; a failure (a full or read-only disk)
  // is logged and leaves the old file whole. A link or anything but a plain
  // file at AppConfig.ini's name is never written through: the run then keeps
  // no stored settings (the built-in defaults apply).
  bool GetServerDomain(QString& domain, QString& httpDomain, int& port);
  bool GetSquareDomain(QString& domain);
  // The built-in community host (the one without a setting).
  static QString DefaultCommunityHost();
  bool GetAuthDomain(QString& domain);
  int GetDumpIntercept();
  int GetDumpFullMemory();
  QString GetSkipVersion();
  void SetSkipVersion(const QString& version);
  int GetExportGuideStatus();
  void SetExportGuideStatus(int status);
  int GetTimelapseTipsStatus();
  void SetTimelapseTipsStatus(int status);

  // Login and account.
  void SetLoginInfo(bool loggedIn, const UserLoginInfo& info);
  void GetLoginInfo(UserLoginInfo& out);
  bool IsLogin();
  QString GetAuthUrl(const QString& returnUrl);
  QString GetClientVersion();
  void SetCategoryList(const QList<CategoryInfo>& list);
  QList<CategoryInfo> GetCategoryList();

  // Thumbnails (GUI thread). GetMediaPic copies the cached thumbnail of the
  // file into *out (false when there is none or out is null).
  // RequestMediaPic queues a thumbnail of the file, answered by
  // signalMediaPicReady(path), or signalMediaPicFailed(path) when the file
  // cannot be read; RequestSaveMediaPic queues the first frame of
  // a video as a JPEG file at picturePath, answered by
  // signalSaveMediaPicReady(path, picturePath). Both are false for an empty
  // path. RemoveMediaPic drops the cached thumbnail.
  bool GetMediaPic(const QString& path, QImage* out);
  bool RequestMediaPic(const QString& path);
  bool RequestSaveMediaPic(const QString& path, const QString& picturePath);
  void RemoveMediaPic(const QString& path);

  // Login history.
  int GetLoginTraceCount();
  QString GetLoginTraceUser(int index);
  void AddLoginTraceUser(const QString& name);
  void SaveLoginTrace();

 signals:
  void signalAddNewOwnMediaPath(QString path);
  bool signalMediaPicReady(QString path);
  bool signalMediaPicFailed(QString path);
  bool signalSaveMediaPicReady(QString path, QString picturePath);

 private:
  CAppData();
  ~CAppData() override;

  bool Init();
  void Uninit();
  void DeleteTempDir();
  QString MakeUniqueMediaFilePath(const QString& candidate, int n, const QString& base);
  // Reads key under the settings lock; fallback when missing or no settings.
  QString ReadText(const char* key, const QString& fallback);
  int ReadInt(const char* key, int fallback, int withoutSettings);
  void Write(const char* key, const QVariant& value);
  // Sets and saves key; the settings lock is held.
  void Store(const char* key, const QVariant& value);

  QMutex lock_;
  std::unique_ptr<QSettings> settings_;
  std::unique_ptr<LoginTraceList> loginTrace_;
  bool ownSettingsFile_ = false;  // AppConfig.ini belongs to this user
  bool loggedIn_ = false;
  UserLoginInfo user_;
  QString clientVersion_;
  QList<CategoryInfo> categories_;
  std::function<bool(const QString&)> mediaEditFileTest_;
  GetThumbThread thumbThread_;

  // Makes the object when there is none; the instance lock is held.
  static CAppData* MakeInstance();

  static CAppData* instance_;
  static bool released_;
};

#endif  // APPDATA_H
