#include "TimelapseTipsDlg.h"

#include <algorithm>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "CLanguageParser.h"
#include "CameraMediaServices.h"
#include "FormRows.h"
#include "TextLabel.h"

TimelapseTipsDlg::TimelapseTipsDlg(QWidget* parent) : ShadowFrameDlg(parent, false) {
  setObjectName(QStringLiteral("TimelapseTipsDlg"));
  verticalLayout = FormRows::AddBox<QVBoxLayout>(this, 0, QMargins(0, 0, 0, 0));
  FormRows::TitleRowLook titleLook;
  titleLook.height = 54;
  titleLook.leftMargin = 30;
  titleLook.rightMargin = 25;
  titleLook.layoutName = nullptr;
  const FormRows::TitleRow title = FormRows::AddTitleRow(this, verticalLayout, titleLook);
  pTitleContainer = title.container;
  horizontalLayout = title.layout;
  pLabelTitle = title.title;
  pBtnClose = title.close;
  pClientWidget = new QWidget(this);
  pClientWidget->setObjectName(QStringLiteral("pClientWidget"));
  gridLayout = new QGridLayout(pClientWidget);
  pWidgetTips = new QWidget(pClientWidget);
  pWidgetTips->setObjectName(QStringLiteral("pWidgetTips"));
  pWidgetTips->setFixedSize(454, 300);
  gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1);
  gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0);
  gridLayout->addWidget(pWidgetTips, 1, 1);
  gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);
  gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 1);
  verticalLayout->addWidget(pClientWidget);
  pLabelTip1 = new TextLabel(pWidgetTips);
  pLabelTip1->setObjectName(QStringLiteral("pLabelTip1"));
  pLabelTip2 = new TextLabel(pWidgetTips);
  pLabelTip2->setObjectName(QStringLiteral("pLabelTip2"));
  Init();
  setFixedSize(792, 552);
}

TimelapseTipsDlg::~TimelapseTipsDlg() = default;

bool TimelapseTipsDlg::Init() {
  pLabelTitle->setStyleSheet(
      QStringLiteral("QLabel{font-family:\"微软雅黑\";font-size:14px;font-weight:normal;color:#FFFFFF;}"));
  pBtnClose->setStyleSheet(QStringLiteral(
      "QPushButton{border-image:url(:/Common/Image/Common/pop_up_box_close_normal.png);}"
      "QPushButton:hover{border-image:url(:/Common/Image/Common/pop_up_box_close_hover.png);}"
      "QPushButton:pressed{border-image:url(:/Common/Image/Common/pop_up_box_close_press.png);}"));
  FormRows::FillBackground(pWidgetTips,
                           QPixmap(QStringLiteral(":/Timelapse/Image/Timelapse/delayed_photographic_tips.png")));
  const bool connected = connect(pBtnClose, &QPushButton::clicked, this, &TimelapseTipsDlg::On_Cancel);
  pLabelTitle->setText(LanguageText("IDS_TarnixStudio_MakeTimalapseTips", "制作延时摄影小提示"));
  const QColor grey(123, 123, 123, 255);
  pLabelTip1->move(40, 8);
  pLabelTip1->resize(400, 20);
  pLabelTip1->SetFontCfg(grey, QStringLiteral("Microsoft YaHei"), 18, false);
  pLabelTip1->setText(LanguageText("IDS_TarnixStudio_CopyPhotosToFolder", "将延时摄影的照片拷贝到独立文件夹"));
  pLabelTip2->move(40, 276);
  pLabelTip2->resize(400, 20);
  pLabelTip2->SetFontCfg(grey, QStringLiteral("Microsoft YaHei"), 18, false);
  pLabelTip2->setText(LanguageText("IDS_TarnixStudio_ImportSelectedFolder", "导入时选择该文件夹"));
  return connected;
}

bool TimelapseTipsDlg::On_Cancel() {
  done(0);
  emit Sig_Close();
  return true;
}

FirstShowTimelapseTipsDlg::FirstShowTimelapseTipsDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FirstShowTimelapseTipsDlg"));
  // Frameless alone: the strip is drawn inside its parent, not as a window.
  setWindowFlags(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  verticalLayout = FormRows::AddBox<QVBoxLayout>(this, 0, QMargins(0, 0, 0, 0));
  FormRows::TitleRowLook tipsLook;
  tipsLook.leftMargin = 56;
  tipsLook.rightMargin = 56;
  tipsLook.closeSize = QSize(50, 30);
  tipsLook.labelName = "pLabelTips";
  tipsLook.layoutName = nullptr;
  const FormRows::TitleRow tips = FormRows::AddTitleRow(this, verticalLayout, tipsLook);
  pTitleContainer = tips.container;
  horizontalLayout = tips.layout;
  pLabelTips = tips.title;
  pBtnClose = tips.close;
  setFixedSize(440, 66);
  pLabelTips->setStyleSheet(QStringLiteral("QLabel{font-size:14px;font-weight:normal;color:#FFFFFF;}"));
  pBtnClose->setStyleSheet(QStringLiteral(
      "QPushButton{font-size:14px;font-weight:normal;color:#ff8600;"
      "border-image:url(:/MediaExport/Image/MediaExport/BtnTransBkg.png);}"));
  pLabelTips->setText(LanguageText("IDS_TarnixStudio_TimelapseTips", "导入延时摄影照片，即可将其制作成视频"));
  pBtnClose->setText(LanguageText("IDS_TarnixStudio_IKnow", "我知道了"));
  // The strip grows to its texts (the English hint and link are longer than
  // the Chinese ones it was drawn for): the hint is never cut off under the
  // link, nor the link inside its button.
  pLabelTips->ensurePolished();
  pBtnClose->ensurePolished();
  const int link = pBtnClose->fontMetrics().horizontalAdvance(pBtnClose->text()) + 8;
  pBtnClose->setFixedSize(std::max(tipsLook.closeSize.width(), link), tipsLook.closeSize.height());
  horizontalLayout->invalidate();
  setFixedSize(std::max(440, horizontalLayout->minimumSize().width()), 66);
  connect(pBtnClose, &QPushButton::clicked, this, &FirstShowTimelapseTipsDlg::On_Cancel);
}

FirstShowTimelapseTipsDlg::~FirstShowTimelapseTipsDlg() = default;

bool FirstShowTimelapseTipsDlg::On_Cancel() {
  if (CameraMediaServices* services = CameraMediaServices::Get()) services->SetTimelapseTipsStatus(1);
  done(0);
  return true;
}

void FirstShowTimelapseTipsDlg::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.drawPixmap(rect(), QPixmap(QStringLiteral(":/MediaEdit/Image/MediaEdit/bg_tips_01.png")));
  }
  QWidget::paintEvent(event);
}
