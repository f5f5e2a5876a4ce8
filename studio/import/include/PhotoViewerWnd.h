// The modal viewer of one camera picture: its file name as the title and the
// picture scaled into a 920 x 690 area.
#ifndef STUDIO_IMPORT_PHOTOVIEWERWND_H
#define STUDIO_IMPORT_PHOTOVIEWERWND_H

#include <QString>

#include "CPlayShadowFrame.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

class PhotoViewerWnd : public Fennix::CPlayShadowFrame {
  Q_OBJECT

 public:
  static constexpr int kViewWidth = 920;
  static constexpr int kViewHeight = 690;

  explicit PhotoViewerWnd(QWidget* parent = nullptr);
  ~PhotoViewerWnd() override;

  bool Init();
  bool InitStyle();
  bool InitConnections();
  // Sets the title and shows the picture (an unreadable picture shows none).
  bool SetPhoto(const QString& picturePath, const QString& title);

 public slots:
  bool On_Exit();

 private:
  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pTitleBar = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* pLabelTitle = nullptr;
  QPushButton* pBtnClose = nullptr;
  QLabel* pLabelViewer = nullptr;
};

#endif  // STUDIO_IMPORT_PHOTOVIEWERWND_H
