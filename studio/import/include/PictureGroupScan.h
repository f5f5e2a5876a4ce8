// The scan that sorts a card's E-series pictures into groups (bursts or
// time-lapse series). An E-series picture's file name begins with "E" and
// three ASCII digits; its folder and first four characters are its group
// prefix (cameras restart numbering in each folder), and the
// first byte of its maker note tells its kind. Only the first picture of each
// new prefix is probed; the pictures that follow with the same prefix join
// the group. A picture of the opening kind closes the group gathered so far
// and opens a new one; the prefixes of the other kind are skipped.
#ifndef STUDIO_IMPORT_PICTUREGROUPSCAN_H
#define STUDIO_IMPORT_PICTUREGROUPSCAN_H

#include <QString>
#include <QVector>

#include <functional>

class PictureGroupScan {
 public:
  // Photo types from the maker note.
  static constexpr int kTimelapse = 1;
  static constexpr int kBurst = 2;

  using Probe = std::function<int(const QString& absolutePath)>;

  // openType opens a group; the prefixes of otherType are skipped.
  PictureGroupScan(int openType, int otherType, Probe probe);

  // Result of one picture.
  struct Step {
    bool closed = false;       // a group closed before this picture
    QVector<QString> group;    // the closed group (paths), when closed
    bool joined = false;       // the picture joined the current group
    QString absolutePath;      // the picture's absolute path
  };
  Step Add(const QString& path);
  // The group gathered so far (possibly empty); the scan starts afresh.
  QVector<QString> Finish();

  // True for a file name of an E-series picture.
  static bool IsSeriesName(const QString& fileName);

 private:
  int openType_;
  int otherType_;
  Probe probe_;
  QString currentPrefix_;
  QString otherPrefix_;
  QVector<QString> group_;
};

#endif  // STUDIO_IMPORT_PICTUREGROUPSCAN_H
