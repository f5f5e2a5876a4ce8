// CConfigFm: the modal settings dialog. Its one setting is the folder the
// user's movies are stored in (CAppData's media path): shown in a read-only
// field, changed only through a folder chooser (a chosen folder that cannot
// be written to is refused with a message), stored on OK when it differs
// from the current one (CAppData then emits signalAddNewOwnMediaPath).
// OK without a change, Cancel and the title bar's close button close the
// dialog as rejected and store nothing.
#ifndef CONFIG_FM_H
#define CONFIG_FM_H

#include <QString>

#include <functional>

#include "CShadowFrame.h"

class CTopTitleFm;
class QLabel;
class QLineEdit;
class QPushButton;

class CConfigFm : public Fennix::CShadowFrame {
  Q_OBJECT

 public:
  // Asks the user for a folder: (parent, caption, start folder) -> the chosen
  // folder, empty when the user cancelled.
  using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;

  explicit CConfigFm(QWidget* parent = nullptr);
  ~CConfigFm() override;

  // Replaces the standard folder chooser (QFileDialog::getExistingDirectory
  // showing folders only).
  void SetFolderChooser(FolderChooser chooser);

 public slots:
  void slotChangePath();
  void slotSaveConfig();
  void slotCannelConfig();

 private:
  void BuildWidgets();
  void SetTexts();

  CTopTitleFm* title_ = nullptr;
  QLabel* caption_ = nullptr;
  QLineEdit* pathField_ = nullptr;
  QPushButton* changeButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  FolderChooser chooser_;
  QString mediaPath_;  // the folder being edited
};

#endif  // CONFIG_FM_H
