// The folder of the running program (bin/), from /proc/self/exe.
#ifndef SHELL_PROGRAM_FOLDER_H
#define SHELL_PROGRAM_FOLDER_H

#include <QString>

namespace shell {

QString ProgramFolder();

}  // namespace shell

#endif  // SHELL_PROGRAM_FOLDER_H
