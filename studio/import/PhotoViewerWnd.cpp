#include "PhotoViewerWnd.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "CommonHelper.h"
#include "FormRows.h"

PhotoViewerWnd::PhotoViewerWnd(QWidget* parent) : Fennix::CPlayShadowFrame(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("PhotoViewerWnd"));
  resize(938, 738);
  setWindowTitle(QCoreApplication::translate("PhotoViewerWnd", "Dialog"));
  verticalLayout = new QVBoxLayout(this);
  verticalLayout->setSpacing(10);
  FormRows::TitleRowLook titleLook;
  titleLook.height = 20;
  titleLook.leftMargin = 0;
  titleLook.rightMargin = 0;
  titleLook.spacing = 0;
  titleLook.closeSize = QSize(20, 20);
  titleLook.containerName = "pTitleBar";
  titleLook.layoutName = nullptr;
  const FormRows::TitleRow title = FormRows::AddTitleRow(this, verticalLayout, titleLook);
  pTitleBar = title.container;
  horizontalLayout = title.layout;
  pLabelTitle = title.title;
  pLabelTitle->setText(QCoreApplication::translate("PhotoViewerWnd", "TextLabel"));
  pBtnClose = title.close;
  pLabelViewer = new QLabel(QCoreApplication::translate("PhotoViewerWnd", "TextLabel"), this);
  pLabelViewer->setObjectName(QStringLiteral("pLabelViewer"));
  pLabelViewer->setFixedSize(kViewWidth, kViewHeight);
  verticalLayout->addWidget(pLabelViewer);
  Init();
}

PhotoViewerWnd::~PhotoViewerWnd() = default;

bool PhotoViewerWnd::Init() { return InitStyle() && InitConnections(); }

bool PhotoViewerWnd::InitStyle() {
  if (pLabelTitle) {
    pLabelTitle->setStyleSheet(QStringLiteral(
        "QLabel{font-family:\"微软雅黑\";font-size:16px;font-weight:normal;color:rgb(51,51,51);}"));
  }
  if (pBtnClose) {
    pBtnClose->setStyleSheet(QStringLiteral(
        "QPushButton{border-image:url(:/Common/Image/Common/close_normal.png);width:20px;height:20px;}"
        "QPushButton:hover{border-image:url(:/Common/Image/Common/close_hover.png);}"
        "QPushButton:pressed{border-image:url(:/Common/Image/Common/close_press.png);}"));
  }
  return true;
}

bool PhotoViewerWnd::InitConnections() {
  if (!pBtnClose) return false;
  return static_cast<bool>(connect(pBtnClose, &QPushButton::clicked, this, &PhotoViewerWnd::On_Exit));
}

bool PhotoViewerWnd::SetPhoto(const QString& picturePath, const QString& title) {
  if (!pLabelTitle) return false;
  pLabelTitle->setText(title);
  if (!pLabelViewer) return false;
  // Upright as the photo's recorded orientation shows it, whole in the view.
  QImage picture;
  if (CommonHelper::LoadPictureWithin(picturePath, QSize(kViewWidth, kViewHeight), Qt::KeepAspectRatio, &picture)) {
    picture = picture.scaled(kViewWidth, kViewHeight, Qt::KeepAspectRatio, Qt::FastTransformation);
  }
  pLabelViewer->setPixmap(QPixmap::fromImage(picture));
  return true;
}

bool PhotoViewerWnd::On_Exit() {
  done(QDialog::Accepted);
  return true;
}
