#include "PictureGroupScan.h"

#include <QFileInfo>

#include <utility>

PictureGroupScan::PictureGroupScan(int openType, int otherType, Probe probe)
    : openType_(openType), otherType_(otherType), probe_(std::move(probe)) {}

bool PictureGroupScan::IsSeriesName(const QString& fileName) {
  if (fileName.size() < 4 || fileName[0] != QLatin1Char('E')) return false;
  for (int i = 1; i < 4; ++i) {
    const ushort c = fileName[i].unicode();
    if (c < '0' || c > '9') return false;
  }
  return true;
}

PictureGroupScan::Step PictureGroupScan::Add(const QString& path) {
  Step step;
  const QFileInfo info(path);
  const QString name = info.fileName();
  step.absolutePath = info.absoluteFilePath();
  // Cameras restart their numbering in each folder: a series is known by its
  // folder and its prefix.
  const QString folder = info.absolutePath() + QLatin1Char('/');
  if (IsSeriesName(name)) {
    const QString prefix = folder + name.left(4);
    if (prefix != currentPrefix_) {
      if (prefix == otherPrefix_) return step;
      const int type = probe_ ? probe_(step.absolutePath) : -1;
      if (type == openType_) {
        if (!group_.isEmpty()) {
          step.closed = true;
          step.group = std::move(group_);
          group_.clear();
        }
        currentPrefix_ = prefix;
      } else if (type == otherType_) {
        otherPrefix_ = prefix;
      }
    }
  }
  // Membership is a prefix test: a name that merely contains the prefix
  // elsewhere belongs to no group.
  if (!currentPrefix_.isEmpty() && (folder + name).startsWith(currentPrefix_)) {
    group_.append(step.absolutePath);
    step.joined = true;
  }
  return step;
}

QVector<QString> PictureGroupScan::Finish() {
  QVector<QString> group = std::move(group_);
  group_.clear();
  currentPrefix_.clear();
  otherPrefix_.clear();
  return group;
}
