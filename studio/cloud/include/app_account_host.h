// The account dialogs' host over the program: the settings object (hosts,
// login history, versions), the saved login store and the system browser.
// One per process, made on first use on the GUI thread.
#ifndef STUDIO_CLOUD_APP_ACCOUNT_HOST_H
#define STUDIO_CLOUD_APP_ACCOUNT_HOST_H

#include "account_dialogs.h"
#include "app_cloud_account.h"

class AppAccountHost : public AccountHost {
 public:
  // The process's host; it also hands the cloud client its account data
  // (call before the client's first use).
  static AppAccountHost* Instance();

  CloudAccountData* Account() override { return &account_; }
  QStringList ServiceHosts() override;
  QStringList LoginHistory() override;
  void SaveLoginHistory() override;
  bool LoadSavedLogin(QString& user, QString& password) override;
  void SaveLogin(const QString& user, const QString& password) override;
  void RemoveSavedLogin() override;
  void SetCurrentUser(const QString& user) override;
  QString InstalledVersion() override;
  QString SkipVersion() override;
  void SetSkipVersion(const QString& version) override;
  void OpenUrl(const QUrl& url) override;

 private:
  AppAccountHost();
  AppCloudAccount account_;
};

#endif  // STUDIO_CLOUD_APP_ACCOUNT_HOST_H
