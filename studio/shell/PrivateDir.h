// Folders and files that only their owner may read: the settings, the login
// history, temporary pictures and crash reports.
#ifndef SHELL_PRIVATE_DIR_H
#define SHELL_PRIVATE_DIR_H

#include <QString>

namespace shell {

// Makes path (and its missing parents) a folder of mode 0700. An existing
// folder must belong to this user; it is set to 0700. False when the folder
// cannot be made or belongs to someone else.
bool MakePrivateDir(const QString& path);

// Creates path when missing (mode 0600) and sets an existing file of this
// user to 0600. False when it cannot be created or belongs to someone else.
bool MakePrivateFile(const QString& path);

// True when path exists and belongs to this user.
bool OwnedByUser(const QString& path);

// True when nothing is at path yet, or a regular file of this user (not a
// link, a folder or someone else's file): a file the program may replace.
bool ReplaceableFile(const QString& path);

// Replaces the file at path with bytes (owner-only, mode 0600) through a
// temporary file in the same folder renamed over it, so a full or read-only
// disk or a crash leaves the old file whole. Refuses (false, nothing
// written) when something other than a regular file of this user is at
// path: a link planted there is never written through. False also when the
// temporary file cannot be written or renamed.
bool SaveFileAtomically(const QString& path, const QByteArray& bytes);

// Writes an error or information line to the program's log.
void LogError(const QString& text);
void LogInfo(const QString& text);

}  // namespace shell

#endif  // SHELL_PRIVATE_DIR_H
