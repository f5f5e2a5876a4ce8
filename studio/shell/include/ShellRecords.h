// Records that the settings singleton keeps for the cloud client and hands to
// the own-movie library page.
#ifndef SHELL_RECORDS_H
#define SHELL_RECORDS_H

#include <QString>

// The signed-in user, as the login worker stores it.
struct UserLoginInfo {
  int category = 0;
  QString indexCode;
  QString sessionId;
  QString email;
  QString location;
  QString phone;
  QString userCode;
};

// One community video category.
struct CategoryInfo {
  int id = 0;
  QString name;
};

// One movie this program produced, found by CAppData::ScanOwnMediaDir.
struct OwnMediaInfo {
  QString filePath;
  QString baseName;
  QString dirPath;
  QString createdTime;  // "yyyy-MM-dd hh:mm:ss"
};

#endif  // SHELL_RECORDS_H
