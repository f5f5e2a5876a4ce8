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

}  // namespace shell

#endif  // SHELL_PRIVATE_DIR_H
