#include "lintaro.h"

QString Lintaro::GetSkinName() const { return QStringLiteral("Lintaro"); }
