#include "CSuspendMenu.h"

#include <QAction>

#include "CLanguageParser.h"

namespace {

const int kWidth = 107;
const int kDomesticHeight = 140;  // four entries
const int kOtherHeight = 84;      // two entries

}  // namespace

CSuspendMenu::CSuspendMenu(QWidget* parent) : QMenu(parent) {
  const bool domestic = CLanguageParser::IsDomesticEdition();
  setFixedSize(kWidth, domestic ? kDomesticHeight : kOtherHeight);

  config_ = AddEntry("IDS_TarnixStudio_MenuConfig", QString::fromUtf8("设置"), &CSuspendMenu::signalConfig);
  if (domestic) {
    study_ = AddEntry("IDS_TarnixStudio_MenuHelp", QString::fromUtf8("帮助"), &CSuspendMenu::signalStudy);
    feedback_ = AddEntry("IDS_TarnixStudio_MenuFeedback", QString::fromUtf8("反馈"), &CSuspendMenu::signalFeedback);
  }
  aboutMe_ = AddEntry("IDS_TarnixStudio_MenuAboutMe", QString::fromUtf8("关于"), &CSuspendMenu::signalAboutMe);
}

QAction* CSuspendMenu::AddEntry(const char* key, const QString& defaultText, void (CSuspendMenu::*signal)()) {
  QAction* action = new QAction(this);
  action->setText(LanguageText(key, defaultText));
  addAction(action);
  connect(action, &QAction::triggered, this, signal);
  return action;
}
