#include "TimelapseOperator.h"

#include <QEventLoop>
#include <QThread>

#include <memory>

#include "QUSBManager.h"
#include "SSportCameraWidget.h"
#include "log_printf.h"

TimelapseOperator* TimelapseOperator::GetInstance() {
  static TimelapseOperator* instance = new TimelapseOperator();
  return instance;
}

TimelapseOperator::TimelapseOperator() {
  // Without a watcher the tracker still exists and reports no disks.
  Init();
}

TimelapseOperator::~TimelapseOperator() { Release(); }

bool TimelapseOperator::Init() {
  if (!usb_) usb_ = QUSBManager::GetInstance();
  if (!usb_) return false;
  usb_->InitUSBData();
  return static_cast<bool>(connect(usb_, &QUSBManager::signalDiskChanged, this, &TimelapseOperator::OnDiskChanged));
}

bool TimelapseOperator::UpdateDiskPaths() {
  if (!usb_) return false;
  diskPaths_ = *usb_->GetDiskPaths();
  return !diskPaths_.isEmpty();
}

bool TimelapseOperator::ScanDiskMedia() {
  if (diskPaths_.isEmpty() || scanning_) return false;
  scanning_ = true;
  const QVector<QString> disks = diskPaths_;
  auto found = std::make_shared<QVector<QString>>();
  // The walk does not follow links, stops at a depth and runs on a worker:
  // a large or hostile card neither loops nor freezes the window.
  std::unique_ptr<QThread> walker(QThread::create([disks, found] {
    for (const QString& disk : disks) {
      CameraFiles files;
      CollectCameraFiles(disk, &files, kMaxWalkDepth);
      for (const QString& f : files.videos) found->append(f);
      for (const QString& f : files.photos) found->append(f);
      for (const QString& f : files.otherPictures) found->append(f);
    }
  }));
  QEventLoop loop;
  connect(walker.get(), &QThread::finished, &loop, &QEventLoop::quit);
  walker->start();
  if (!walker->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  walker->wait();
  mediaFiles_ = *found;
  scanning_ = false;
  return !mediaFiles_.isEmpty();
}

bool TimelapseOperator::GetTimelapseGroups(QVector<QVector<QString>>& out) const {
  if (groups_.isEmpty()) return false;
  out += groups_;
  return true;
}

bool TimelapseOperator::GetGroupCovers(QVector<QString>& out) const {
  if (groupCovers_.isEmpty()) return false;
  out += groupCovers_;
  return true;
}

void TimelapseOperator::SetTimelapseGroups(const QVector<QVector<QString>>& groups) {
  groups_.clear();
  groupCovers_.clear();
  for (const QVector<QString>& g : groups) {
    if (g.isEmpty()) continue;
    groups_.append(g);
    groupCovers_.append(g.first());
  }
  emit SigSDChanged();
}

bool TimelapseOperator::Release() {
  diskPaths_.clear();
  groupCovers_.clear();
  groups_.clear();
  mediaFiles_.clear();
  return true;
}

void TimelapseOperator::OnDiskChanged() { NS_LOG_INFO("TimelapseOperator::OnDiskChanged: camera inserted or removed"); }
