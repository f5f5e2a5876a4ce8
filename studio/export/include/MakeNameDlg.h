// The dialog that asks for the name of a new movie. It refuses an empty
// name, a name that breaks the movie-name rules and a name under which a
// movie already exists in the media folder, then closes accepted and emits
// Sig_CreateNewMovie with the kind it was given and the name.
#ifndef STUDIO_MAKENAMEDLG_H
#define STUDIO_MAKENAMEDLG_H

#include <QString>

#include "CShadowFrame.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class MakeNameDlg : public Fennix::CShadowFrame {
  Q_OBJECT

 public:
  static constexpr int kErrorShowMs = 3000;

  MakeNameDlg(int kind, QWidget* parent = nullptr);

  // Shows text inside the name edit, 10 pixels from its right end, for 3000 ms.
  void ShowError(const QString& text);

  int Kind() const { return kind_; }
  // The accepted name; empty until one is accepted.
  QString Name() const { return name_; }

 signals:
  void Sig_CreateNewMovie(int kind, QString name);

 public slots:
  bool On_OK();
  bool On_Cancel();
  bool On_HideError();
  bool On_EditTextChange(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetupForm();
  void Init();

  int kind_;
  QString name_;
  QLabel* pTitleLabel = nullptr;
  QLabel* pNameLabel = nullptr;
  QLineEdit* pNameEdit = nullptr;
  QPushButton* pOKBtn = nullptr;
  QPushButton* pCancelBtn = nullptr;
  QLabel* m_pLBError = nullptr;
  QTimer* errorTimer_ = nullptr;
};

#endif  // STUDIO_MAKENAMEDLG_H
