#include "CConfigFm.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "CAppData.h"
#include "CHintMsgDlg.h"
#include "CLanguageParser.h"
#include "CTopTitleFm.h"
#include "FormRows.h"
#include "WritableFolders.h"

namespace {

QPushButton* FixedButton(const char* objectName, QWidget* parent) {
  QPushButton* button = new QPushButton(parent);
  button->setObjectName(QLatin1String(objectName));
  button->setFixedSize(120, 40);
  return button;
}

}  // namespace

CConfigFm::CConfigFm(QWidget* parent) : Fennix::CShadowFrame(parent) {
  chooser_ = [](QWidget* owner, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(owner, caption, start, QFileDialog::ShowDirsOnly);
  };
  BuildWidgets();
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

  if (CAppData* settings = CAppData::GetInstance()) mediaPath_ = settings->GetCurrentMediaPath();
  pathField_->setText(mediaPath_);
  SetTexts();
  connect(changeButton_, &QPushButton::clicked, this, &CConfigFm::slotChangePath);
  connect(okButton_, &QPushButton::clicked, this, &CConfigFm::slotSaveConfig);
  connect(cancelButton_, &QPushButton::clicked, this, &CConfigFm::slotCannelConfig);
  connect(title_, &CTopTitleFm::signalClickedCloseBtn, this, &CConfigFm::slotCannelConfig);
}

CConfigFm::~CConfigFm() = default;

void CConfigFm::SetFolderChooser(FolderChooser chooser) { chooser_ = std::move(chooser); }

void CConfigFm::BuildWidgets() {
  setObjectName(QStringLiteral("CConfigFm"));
  setFixedSize(664, 384);

  auto* page = FormRows::AddBox<QVBoxLayout>(this, 0, QMargins(0, 0, 0, 38), "verticalLayout");

  title_ = FormRows::AddChild<CTopTitleFm>(this, page, "FM_ConfigTitle");
  title_->setFixedHeight(46);
  page->addItem(new QSpacerItem(20, 58, QSizePolicy::Minimum, QSizePolicy::Fixed));

  auto* pathBlock = new QVBoxLayout();
  pathBlock->setObjectName(QStringLiteral("verticalLayout_3"));
  pathBlock->setSpacing(8);
  const QMargins defaults = pathBlock->contentsMargins();
  pathBlock->setContentsMargins(28, 0, 22, defaults.bottom());
  caption_ = FormRows::AddChild<QLabel>(this, pathBlock, "LB_MediaPath");

  auto* pathRow = new QHBoxLayout();
  pathRow->setObjectName(QStringLiteral("horizontalLayout"));
  pathRow->setSpacing(22);
  pathField_ = FormRows::AddChild<QLineEdit>(this, pathRow, "LE_MediaPath");
  pathField_->setFixedHeight(40);
  pathField_->setReadOnly(true);
  changeButton_ = FixedButton("PB_MediaPath", this);
  pathRow->addWidget(changeButton_);
  pathBlock->addLayout(pathRow);
  page->addLayout(pathBlock);
  page->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  auto* buttonRow = new QHBoxLayout();
  buttonRow->setObjectName(QStringLiteral("horizontalLayout_2"));
  buttonRow->setSpacing(24);
  const QMargins rowDefaults = buttonRow->contentsMargins();
  buttonRow->setContentsMargins(rowDefaults.left(), rowDefaults.top(), 22, rowDefaults.bottom());
  buttonRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  okButton_ = FixedButton("PB_OK", this);
  cancelButton_ = FixedButton("PB_Cannel", this);
  buttonRow->addWidget(okButton_);
  buttonRow->addWidget(cancelButton_);
  page->addLayout(buttonRow);

  setWindowTitle(LanguageText("IDS_TarnixStudio_MenuConfig", "设置"));
}

void CConfigFm::SetTexts() {
  title_->SetTitleText(LanguageText("IDS_TarnixStudio_MenuConfig", "设置"));
  caption_->setText(LanguageText("IDS_TarnixStudio_ConfigMediaPath", "我的影片存放路径:"));
  changeButton_->setText(LanguageText("IDS_TarnixStudio_ConfigChangePath", "更改"));
  okButton_->setText(LanguageText("IDS_Global_OK", "确定"));
  cancelButton_->setText(LanguageText("IDS_Global_Cancel", "取消"));
}

void CConfigFm::slotChangePath() {
  const QString caption = LanguageText("IDS_TarnixStudio_ConfigSelectFolder", "Select Folder");
  const QString chosen = chooser_ ? chooser_(this, caption, mediaPath_) : QString();
  if (chosen.isEmpty()) return;  // the user cancelled the chooser
  // A folder no movie could be saved in (read-only) is refused here, where
  // the user chose it, rather than at the next export.
  if (!CouldWriteIn(chosen)) {
    Fennix::CHintMsgDlg hint(this);
    hint.setHintText(LanguageText("IDS_TarnixStudio_ConfigFolderNotWritable",
                                  "无法将影片保存到 %1，因为该文件夹不可写入。请另选一个文件夹。")
                         .arg(QDir::toNativeSeparators(chosen)));
    hint.showBtn(0);
    hint.exec();
    return;
  }
  mediaPath_ = chosen;
  pathField_->setText(mediaPath_);
}

void CConfigFm::slotSaveConfig() {
  CAppData* settings = CAppData::GetInstance();
  if (settings == nullptr || mediaPath_ == settings->GetCurrentMediaPath()) {
    reject();
    return;
  }
  // Creating the folder may fail; the dialog closes as accepted either way.
  settings->SetCurrentMediaPath(mediaPath_);
  accept();
}

void CConfigFm::slotCannelConfig() { reject(); }
