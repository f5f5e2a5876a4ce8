// Path, file and label helpers of the program's windows. Paths use '/'.
#ifndef FENNIX_COMMONHELPER_H
#define FENNIX_COMMONHELPER_H

#include <QSize>
#include <QString>
#include <Qt>

class QImage;
class QLabel;

class CommonHelper {
 public:
  // The user's own folder: <system temp>/NubraStudio-<uid>, made with mode
  // 0700 when missing; used only when it is a real folder (not a link) of
  // this user that no one else may enter, else empty. Every instance of the
  // program this user runs shares it: it holds the single-instance socket and
  // each instance's temporary folder. No separator at the end.
  static QString GetUserFolder();
  // This process's temporary folder: a folder of its own (run-XXXXXX, mode
  // 0700) in the user's folder, made at the first call, locked while the
  // process lives; run folders there whose process has ended are removed
  // when it is made. Without a user folder a fresh private folder of this
  // process beside it is used. Empty when there is no temporary folder. No
  // separator at the end.
  static QString GetUserTempPath();
  // Removes this process's temporary folder with what it holds, and nothing
  // else: another instance's folder stays. False when it could not all go.
  static bool RemoveUserTempPath();
  // folder + one separator + name (separators at the joint are not doubled).
  static QString LinkFolderAndFileName(const QString& folder, const QString& name);
  // folder + one separator + child folder.
  static QString LinkFolderChildDirectory(const QString& folder, const QString& child);
  // The part after the last separator (the whole path when it has none).
  static QString GetFileNameFormPath(const QString& path);
  // The part before the last separator: "/" for a file in the root, empty
  // for a path without separator.
  static QString GetFolderFromPath(const QString& path);
  // The whole text (UTF-8) of a file or ":" resource; empty when unreadable.
  static QString ReadAll(const QString& path);
  // Shows text in the label, elided at the right to the label's width, with
  // the whole text as tool tip when it was shortened. False for a null label.
  static bool SetTextLabelElidedText(QLabel* label, const QString& text);
  // *exists := whether path names an existing file (not a folder). Returns
  // the same answer; false also for a null flag or an empty path.
  static bool IsFileExist(const QString& path, bool* exists);
  // Loads the picture file at path into *out, turned and mirrored as the
  // camera's recorded orientation asks (sizes below are those shown), never decoded larger than
  // bound: a picture beyond bound on either side is decoded at its size
  // scaled to bound by mode (Qt::KeepAspectRatio or Qt::IgnoreAspectRatio) (the JPEG decoder drops detail while it reads, so
  // a small file that announces a huge picture costs no more memory than
  // bound), a smaller one at its own size. *fullSize, when given, receives
  // the size the file announces. False for a null out, an empty bound, or a
  // file that is no readable picture.
  static bool LoadPictureWithin(const QString& path, const QSize& bound, Qt::AspectRatioMode mode, QImage* out,
                                QSize* fullSize = nullptr);
};

#endif  // FENNIX_COMMONHELPER_H
