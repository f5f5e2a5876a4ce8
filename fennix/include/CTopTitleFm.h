// The title bar of the frameless dialogs: a title text and a close button.
#ifndef FENNIX_CTOPTITLEFM_H
#define FENNIX_CTOPTITLEFM_H

#include <QWidget>

class QLabel;
class QPushButton;

class CTopTitleFm : public QWidget {
  Q_OBJECT

 public:
  explicit CTopTitleFm(QWidget* parent = nullptr);

  void SetTitleText(const QString& text);
  QString TitleText() const;
  QPushButton* CloseButton() const { return close_; }

 signals:
  // The close button was clicked.
  void signalClickedCloseBtn();

 private:
  QLabel* title_;
  QPushButton* close_;
};

#endif  // FENNIX_CTOPTITLEFM_H
