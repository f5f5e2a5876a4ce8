#include "ImportChoice.h"

#include <QFileInfo>

#include "TimelapseOperator.h"

bool ImportChoice::HasDisk() { return tracker_ != nullptr && tracker_->UpdateDiskPaths(); }

ImportChoice::CameraState ImportChoice::ScanCamera() {
  if (!HasDisk()) return CameraState::kNoDisk;
  return tracker_->ScanDiskMedia() ? CameraState::kMedia : CameraState::kNoMedia;
}

ImportChoice::Outcome ImportChoice::FromCamera(int tab, const QVector<QString>& files) {
  Outcome out;
  if (files.isEmpty()) return out;
  out.kind = tab == kTimelapseTab ? Outcome::kMakeTimelapse : Outcome::kImportFiles;
  out.files = files;
  return out;
}

ImportChoice::Outcome ImportChoice::FromComputer(const QVector<QString>& files, bool timelapseFolder) {
  Outcome out;
  if (files.isEmpty()) return out;
  if (!timelapseFolder) {
    out.kind = Outcome::kImportFiles;
    out.files = files;
    return out;
  }
  for (const QString& file : files) {
    const QString suffix = QFileInfo(file).suffix();
    if (suffix.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
        suffix.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0)
      out.files.append(file);
  }
  out.kind = out.files.isEmpty() ? Outcome::kNoPictures : Outcome::kMakeTimelapse;
  return out;
}

bool ImportChoice::ComputerImportAllowed(int flags, bool timelapseFolder) {
  const bool files = flags & 1, folders = flags & 2;
  return timelapseFolder ? (folders && !files) : (files && !folders);
}
