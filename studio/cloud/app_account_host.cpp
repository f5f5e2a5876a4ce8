#include "app_account_host.h"

#include <QDesktopServices>

#include "CAppData.h"
#include "login_info_store.h"

AppAccountHost::AppAccountHost() = default;

AppAccountHost* AppAccountHost::Instance() {
  static AppAccountHost* host = [] {
    auto* h = new AppAccountHost();  // lives to the end of the process, like the client
    CPlatformOperator::SetAccountData(&h->account_);
    CLoginInfoStore::GetInstance()->SetLoginHistory([](const QString& name) {
      if (CAppData* app = CAppData::GetInstance()) app->AddLoginTraceUser(name);
    });
    return h;
  }();
  return host;
}

QStringList AppAccountHost::ServiceHosts() {
  const CloudServiceSettings s = account_.GetServiceSettings();
  if (s.apiHost.isEmpty()) return {};
  return {s.apiHost, s.webHost};
}

QStringList AppAccountHost::LoginHistory() {
  QStringList names;
  CAppData* app = CAppData::GetInstance();
  if (app == nullptr) return names;
  for (int i = 0; i < app->GetLoginTraceCount(); ++i) names << app->GetLoginTraceUser(i);
  return names;
}

void AppAccountHost::SaveLoginHistory() {
  if (CAppData* app = CAppData::GetInstance()) app->SaveLoginTrace();
}

bool AppAccountHost::LoadSavedLogin(QString& user, QString& password) {
  return CLoginInfoStore::GetInstance()->LoadLoginInfo(user, password);
}

void AppAccountHost::SaveLogin(const QString& user, const QString& password) {
  CLoginInfoStore::GetInstance()->SaveLoginInfo(user, password);
}

void AppAccountHost::RemoveSavedLogin() { CLoginInfoStore::GetInstance()->RemoveLoginInfo(); }

void AppAccountHost::SetCurrentUser(const QString& user) { CLoginInfoStore::GetInstance()->SetCurrentUser(user); }

QString AppAccountHost::InstalledVersion() { return account_.GetClientVersion(); }

QString AppAccountHost::SkipVersion() {
  CAppData* app = CAppData::GetInstance();
  return app != nullptr ? app->GetSkipVersion() : QString();
}

void AppAccountHost::SetSkipVersion(const QString& version) {
  if (CAppData* app = CAppData::GetInstance()) app->SetSkipVersion(version);
}

void AppAccountHost::OpenUrl(const QUrl& url) { QDesktopServices::openUrl(url); }
