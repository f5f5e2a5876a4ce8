#include "SubtitleInputEditContainer.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>

#include <algorithm>

#include "SubtitleInputEdit.h"

namespace {
const char* const kFamilies[] = {"华文中宋", "Times New Roman", "黑体", "Arial", "Calibri", "宋体"};
constexpr int kMinBoxWidth = 100;
constexpr int kTextRoom = 18;
}  // namespace

SubtitleInputEditContainer::SubtitleInputEditContainer(QWidget* parent) : QWidget(parent) {
  setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  edit_ = new SubtitleInputEdit(this);
  edit_->setFocusPolicy(Qt::StrongFocus);
  edit_->setMaxLength(kMaxLength);
  connect(edit_, &QLineEdit::returnPressed, this, &SubtitleInputEditContainer::Sig_InputFinish);
  connect(edit_, &SubtitleInputEdit::Sig_EditFocusOut, this, &SubtitleInputEditContainer::Sig_InputFinish);
  connect(edit_, &QLineEdit::textChanged, this, &SubtitleInputEditContainer::On_EditTextChanged);
  handle_ = new QLabel(this);
  handle_->setFixedSize(kHandleSize, kHandleSize);
  handle_->setPixmap(QPixmap(":/MediaEdit/Image/MediaEdit/text_box_1.png"));
  handle_->move(0, 0);
  SetFont(6, 24);
}

// The edit loses the focus while the box is torn down: that is no input.
SubtitleInputEditContainer::~SubtitleInputEditContainer() {
  if (edit_) disconnect(edit_, nullptr, this, nullptr);
}

QString SubtitleInputEditContainer::GetText() const { return edit_ ? edit_->text() : QString(); }

bool SubtitleInputEditContainer::SetText(const QString& text) {
  if (!edit_) return false;
  edit_->setText(text);
  return true;
}

bool SubtitleInputEditContainer::SetEditFocus() {
  if (!edit_) return false;
  edit_->setFocus();
  return true;
}

bool SubtitleInputEditContainer::SetFont(int type, int size) {
  if (!edit_ || (type == fontType_ && size == fontSize_) || size < 8 || size > 80 || type < 1 || type > 6) return false;
  edit_->setStyleSheet(QString("QLineEdit{font-family: \"%1\"; font-size: %2px; font-weight: normal;"
                               " color: rgb(255, 255, 255); background: rgba(0, 0, 0, 0);"
                               " border: 2px solid rgb(254, 254, 254); padding: 6px;}")
                           .arg(QString::fromUtf8(kFamilies[type - 1]))
                           .arg(size));
  fontType_ = type;
  fontSize_ = size;
  return true;
}

bool SubtitleInputEditContainer::On_EditTextChanged(const QString& text) {
  if (!edit_) return false;
  edit_->ensurePolished();
  const int box = std::max(kMinBoxWidth, edit_->fontMetrics().horizontalAdvance(text) + kTextRoom);
  resize(box + kEditInset, height());
  edit_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return true;
}

void SubtitleInputEditContainer::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void SubtitleInputEditContainer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  handle_->move(0, 0);
  handle_->show();
  edit_->setGeometry(kEditInset, kEditInset, width() - kEditInset, height() - kEditInset);
  edit_->show();
}
