#include "ShareByPath.h"

#include <QFileInfo>

#include "SliceInfo.h"
#include "TimelineModel.h"

namespace ShareByPath {

bool IsTimelapseName(const QString& path) {
  static const QString kSuffix = QStringLiteral("_timlp");
  const QString name = QFileInfo(path).completeBaseName();
  return name.size() > kSuffix.size() && name.endsWith(kSuffix, Qt::CaseSensitive);
}

ShareRoute RouteOf(bool readAsMovie, bool exportedHere, const QString& path) {
  if (!readAsMovie) return kShareRefused;
  return exportedHere && !IsTimelapseName(path) ? kShareDirect : kShareExportFirst;
}

bool HoldsUserWork(const TimelineModel* timeline) {
  if (!timeline) return false;
  if (timeline->Count(TimelineModel::kMusicTrack) > 0 || timeline->Count(TimelineModel::kSubtitleTrack) > 0)
    return true;
  for (const SliceInfo& slice : timeline->Slices(TimelineModel::kVideoTrack))
    if (slice.nVideoFrontTailType == 0) return true;
  return false;
}

bool MustAskBeforeReplacing(bool editOpen, bool holdsUserWork, bool changedSinceExport) {
  return editOpen && holdsUserWork && changedSinceExport;
}

}  // namespace ShareByPath
