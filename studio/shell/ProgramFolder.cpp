#include "ProgramFolder.h"

#include <QFileInfo>

namespace shell {

QString ProgramFolder() { return QFileInfo(QFileInfo("/proc/self/exe").symLinkTarget()).absolutePath(); }

}  // namespace shell
