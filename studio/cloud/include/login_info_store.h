// CLoginInfoStore: the user name and password of the automatic login.
//
// They are kept in the desktop keyring when one runs (the session's secret
// service); otherwise in the user's own settings folder, in a file only the
// user may read, enciphered (AES-256-GCM) under a random key made for this
// user and kept in a second owner-only file. No key is built into the
// program, and the password is never written in the clear.
//
// Also reads the installed client version. GUI thread, except
// ReadClientVersion (any thread).
#ifndef STUDIO_CLOUD_LOGIN_INFO_STORE_H
#define STUDIO_CLOUD_LOGIN_INFO_STORE_H

#include <QString>

#include <functional>
#include <string>

class CLoginInfoStore {
 public:
  static CLoginInfoStore* GetInstance();

  // True when a non-empty password was loaded; the user name is returned
  // even without one.
  bool LoadLoginInfo(QString& user, QString& password);
  void SaveLoginInfo(const QString& user, const QString& password);
  void RemoveLoginInfo();
  // True when the saved user is this one; a different saved user's
  // credentials are removed.
  bool IsSavedUser(const QString& user);
  // After a successful login: drops another user's credentials and hands the
  // name to the login history (SetLoginHistory).
  void SetCurrentUser(const QString& user);
  void SetLoginHistory(std::function<void(const QString&)> add) { addHistory_ = std::move(add); }
  bool ReadClientVersion(QString& version);

  // Whether the desktop keyring holds the values (else the owner-only file).
  bool UsesKeyring();
  // The next use asks the session for its keyring again (after the session
  // changed).
  void ResetKeyringProbe() { keyring_ = -1; }
  // The folder of the file store: the user's configuration folder/Tarnix.
  static QString StoreFolder();

 private:
  CLoginInfoStore() = default;
  bool Write(const char* name, const std::string& value);
  bool Read(const char* name, std::string* value);
  void Remove(const char* name);

  std::function<void(const QString&)> addHistory_;
  int keyring_ = -1;  // -1 not probed yet
};

#endif  // STUDIO_CLOUD_LOGIN_INFO_STORE_H
