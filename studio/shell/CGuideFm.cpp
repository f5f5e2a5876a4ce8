#include "CGuideFm.h"

#include <QEvent>
#include <QGridLayout>
#include <QPushButton>
#include <QSpacerItem>

#include "CAppData.h"
#include "CLanguageParser.h"

CGuideFm::CGuideFm(QWidget* parent) : TransparencyWidget(parent) {
  setObjectName(QStringLiteral("CGuideFm"));
  // The layer is a child: its translucent ground is painted over the window's
  // own drawing. A translucent background would ask for a window with an
  // alpha channel, which X11 refuses inside an opaque parent: the layer
  // becomes a native window when a sibling has one (the start page's movie
  // area does), and it would then stay black with nothing drawn.
  setAttribute(Qt::WA_TranslucentBackground, false);
  setWindowModality(Qt::ApplicationModal);
  resize(767, 540);
  setWindowTitle(QStringLiteral("CGuideFm"));

  auto* grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setSpacing(0);
  grid->setContentsMargins(0, 6, 0, 0);
  grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
  guideButton_ = new QPushButton(this);
  guideButton_->setObjectName(QStringLiteral("PB_OpenGuide"));
  guideButton_->setFixedSize(167, 85);
  grid->addWidget(guideButton_, 0, 1);
  grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 1, 0);

  connect(guideButton_, &QPushButton::clicked, this, &CGuideFm::slotClickShowGuideBtn);
  guideButton_->setCursor(Qt::PointingHandCursor);
  // The layer covers its parent whatever size the parent takes later (the
  // main window is sized and maximised after it is made).
  if (parent != nullptr) parent->installEventFilter(this);
}

CGuideFm::~CGuideFm() = default;

bool CGuideFm::IsWantedAtStart() {
  if (!CLanguageParser::IsDomesticEdition()) return false;
  CAppData* settings = CAppData::GetInstance();
  return settings != nullptr && settings->GetExportGuideStatus() <= 0;
}

void CGuideFm::FitToParent() {
  QWidget* owner = parentWidget();
  if (owner == nullptr) return;
  // Parent coordinates: the layer starts at the parent's top left corner.
  move(0, 0);
  setFixedSize(owner->size());
}

bool CGuideFm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    FitToParent();
    raise();
  }
  return TransparencyWidget::eventFilter(watched, event);
}

void CGuideFm::slotClickShowGuideBtn() {
  if (CAppData* settings = CAppData::GetInstance()) settings->SetExportGuideStatus(1);
  close();
  emit signalShowHelpGuide();
}
