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
  QString text;    // what the user is told of it, in the program's language
};

// True when folder exists or can be made (with its parents) and a new file
// can be created in it: a real write, so a read-only disk or a path under a
// plain file fails whatever the permission bits say.
bool CanWriteIn(const QString& folder);

// The same question asked without making anything: folder, or where it
// does not exist yet the nearest folder above it, is a folder a new file
// can be created in (tried with a file removed at once).
bool CouldWriteIn(const QString& folder);

// The temporary folder to name when this user's own temporary folder
// cannot be made or written (that folder, or the system's temporary folder
// it would be made under); empty when it can be written.
QString UnwritableTemporaryFolder();

// Tries the temporary folder of this user (under the system's temporary
// folder), the settings folder, the folder of temporary pictures and the
// movies folder, in that order; the ones that cannot be written.
QVector<UnwritableFolder> FindUnwritableFolders();

// The user's text for one folder: "Cannot save files in <folder>: ..." in
// the program's language.
QString CannotWriteText(const QString& folder);

// The user's text for a movies folder that cannot be written: movies cannot
// be saved there, and another one is chosen in the settings.
QString MovieFolderNotWritableText(const QString& folder);

#endif  // SHELL_WRITABLE_FOLDERS_H
