// The two time-lapse tips: TimelapseTipsDlg explains how to import a
// time-lapse series from the computer (a picture with two captions);
// FirstShowTimelapseTipsDlg is the strip the Time Lapse page shows until the
// user has closed it once.
#ifndef STUDIO_IMPORT_TIMELAPSETIPSDLG_H
#define STUDIO_IMPORT_TIMELAPSETIPSDLG_H

#include <QDialog>

#include "ShadowFrameDlg.h"

class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TextLabel;

class TimelapseTipsDlg : public ShadowFrameDlg {
  Q_OBJECT

 public:
  explicit TimelapseTipsDlg(QWidget* parent = nullptr);
  ~TimelapseTipsDlg() override;

 signals:
  bool Sig_Close();

 public slots:
  bool On_Cancel();

 private:
  bool Init();

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pTitleContainer = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* pLabelTitle = nullptr;
  QPushButton* pBtnClose = nullptr;
  QWidget* pClientWidget = nullptr;
  QGridLayout* gridLayout = nullptr;
  QWidget* pWidgetTips = nullptr;
  TextLabel* pLabelTip1 = nullptr;
  TextLabel* pLabelTip2 = nullptr;
};

class FirstShowTimelapseTipsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit FirstShowTimelapseTipsDlg(QWidget* parent = nullptr);
  ~FirstShowTimelapseTipsDlg() override;

 public slots:
  bool On_Cancel();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pTitleContainer = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* pLabelTips = nullptr;
  QPushButton* pBtnClose = nullptr;
};

#endif  // STUDIO_IMPORT_TIMELAPSETIPSDLG_H
