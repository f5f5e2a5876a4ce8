#include "app_cloud_account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSettings>

#include "CAppData.h"

CloudServiceSettings AppCloudAccount::GetServiceSettings() {
  CloudServiceSettings s;
  if (app_ == nullptr) return s;
  const QString path = app_->GetSettingsFilePath();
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

bool AppCloudAccount::IsLogin() { return app_ != nullptr && app_->IsLogin(); }

void AppCloudAccount::GetLoginInfo(UserLoginInfo& out) {
  if (app_ != nullptr) app_->GetLoginInfo(out);
}

void AppCloudAccount::SetLoginInfo(bool loggedIn, const UserLoginInfo& info) {
  if (app_ != nullptr) app_->SetLoginInfo(loggedIn, info);
}

QString AppCloudAccount::GetClientVersion() { return app_ != nullptr ? app_->GetClientVersion() : QString(); }

void AppCloudAccount::SetCategoryList(const QList<CategoryInfo>& list) {
  if (app_ != nullptr) app_->SetCategoryList(list);
}
