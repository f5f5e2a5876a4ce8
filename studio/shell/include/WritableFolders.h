// The folders the program writes to, tried at start, so that one it cannot
// write to (a read-only home, a temporary folder that is not a folder) is
// named to the user at once instead of making later work fail without a word.
#ifndef SHELL_WRITABLE_FOLDERS_H
#define SHELL_WRITABLE_FOLDERS_H

#include <QString>
#include <QVector>

struct UnwritableFolder {
  QString folder;  // the folder that could not be written
  QString use;     // what the program keeps there, for the log
};

// True when folder exists or can be made (with its parents) and a new file
// can be created in it: a real write, so a read-only disk or a path under a
// plain file fails whatever the permission bits say.
bool CanWriteIn(const QString& folder);

// The temporary folder to name when this user's own temporary folder
// cannot be made or written (that folder, or the system's temporary folder
// it would be made under); empty when it can be written.
QString UnwritableTemporaryFolder();

// Tries the temporary folder of this user (under the system's temporary
// folder), the settings folder, the folder of temporary pictures and the
// movies folder, in that order; the ones that cannot be written.
QVector<UnwritableFolder> FindUnwritableFolders();

// The user's text for one folder: "Cannot write to <folder>. ..." in the
// program's language.
QString CannotWriteText(const QString& folder);

#endif  // SHELL_WRITABLE_FOLDERS_H
