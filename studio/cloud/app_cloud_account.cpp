#include "app_cloud_account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>

#include "CAppData.h"

CAppData* AppCloudAccount::App() const { return app_ != nullptr ? app_ : CAppData::GetInstance(); }

CloudServiceSettings AppCloudAccount::GetServiceSettings() {
  CloudServiceSettings s;
  CAppData* app = App();
  if (app == nullptr) return s;
  const QString path = app->GetSettingsFilePath();
  // The user's own plain file only, as the settings object itself reads it.
  struct stat st;
  if (lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())
    return s;
  QSettings ini(path, QSettings::IniFormat);
  s.apiHost = ini.value("/Data/HttpDomain").toString().trimmed();
  s.webHost = ini.value("/Data/Domain").toString().trimmed();
  s.caFile = ini.value("/Data/CaFile").toString().trimmed();
  return s;
}

bool AppCloudAccount::IsLogin() {
  CAppData* app = App();
  return app != nullptr && app->IsLogin();
}

void AppCloudAccount::GetLoginInfo(UserLoginInfo& out) {
  if (CAppData* app = App()) app->GetLoginInfo(out);
}

void AppCloudAccount::SetLoginInfo(bool loggedIn, const UserLoginInfo& info) {
  if (CAppData* app = App()) app->SetLoginInfo(loggedIn, info);
}

QString AppCloudAccount::GetClientVersion() {
  CAppData* app = App();
  return app != nullptr ? app->GetClientVersion() : QString();
}

void AppCloudAccount::SetCategoryList(const QList<CategoryInfo>& list) {
  if (CAppData* app = App()) app->SetCategoryList(list);
}
