// The two placeholder pages that stand where the camera's contents would be
// shown: SDNoConnectWnd when no camera disk is connected, SDNoPhotoWnd when
// disks are connected but nothing to show was found on them. Each is a form
// (built by the constructor) plus one initialisation step.
#ifndef STUDIO_TIMELAPSE_SDCARDPAGES_H
#define STUDIO_TIMELAPSE_SDCARDPAGES_H

#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class TextLabel;

// The form both pages share: a message above a centred picture.
class SDCardPage : public QWidget {
  Q_OBJECT

 public:
  TextLabel* pLabelTitle = nullptr;
  QWidget* widget = nullptr;
  QWidget* pWidgetIcon = nullptr;

 protected:
  struct Form {
    const char* objectName;
    QSize designed;
    int verticalSpacing;
    QSize topSpacer, bottomSpacer, leftSpacer, rightSpacer, iconLeft, iconRight;
    QSize icon;
    int bottomRow;
  };
  SDCardPage(QWidget* parent, const Form& form);

  struct Look {
    Qt::Alignment alignment;
    const char* picture;
    QColor colour;
    const char* key;
    const char* defaultText;
  };
  bool Apply(const Look& look);

  QGridLayout* gridLayout = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
};

class SDNoConnectWnd : public SDCardPage {
  Q_OBJECT

 public:
  explicit SDNoConnectWnd(QWidget* parent = nullptr);
  bool Init();
};

class SDNoPhotoWnd : public SDCardPage {
  Q_OBJECT

 public:
  explicit SDNoPhotoWnd(QWidget* parent = nullptr);
  bool Init();
};

#endif  // STUDIO_TIMELAPSE_SDCARDPAGES_H
