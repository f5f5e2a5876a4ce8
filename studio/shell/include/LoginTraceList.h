// The user names that signed in to the cloud account service, most recently
// used first, kept in LoginTrace.xml in the user's private settings folder.
// Owned by CAppData; GUI thread only.
#ifndef LOGIN_TRACE_LIST_H
#define LOGIN_TRACE_LIST_H

#include <QString>
#include <QVector>

class LoginTraceList {
 public:
  LoginTraceList();

  // Takes folder/LoginTrace.xml as the file (making the folder, private, when
  // it is missing) and reads it.
  void Load(const QString& folder);
  // Appends the names of the file to the list; a missing or malformed file
  // leaves the list as it is.
  void Read();
  // Writes the list (UTF-8, one User element per name, owner-only
  // permissions) as a new file renamed over the old one. An empty list never
  // touches the file. Returns 0; -1 (logged) when the file could not be
  // written or something other than this user's own file is at its name
  // (a link is never written through): the old file is then as it was.
  int Save();
  // Puts name first: a name already in the list swaps places with the first
  // one, a new name is inserted before all others.
  void AddUser(const QString& name);
  int GetCount() const;
  // The name at index (0 to GetCount() - 1); empty outside that range.
  QString GetUser(int index) const;
  QString FilePath() const { return filePath_; }

 private:
  QVector<QString> names_;
  QString filePath_;
};

#endif  // LOGIN_TRACE_LIST_H
