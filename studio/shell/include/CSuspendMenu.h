// CSuspendMenu: the main window's drop-down menu. Settings and About always;
// Tutorial and Feedback in the domestic edition only. Each entry, when
// triggered, emits its signal; the main window acts on it.
#ifndef SUSPEND_MENU_H
#define SUSPEND_MENU_H

#include <QMenu>

class QAction;

class CSuspendMenu : public QMenu {
  Q_OBJECT

 public:
  explicit CSuspendMenu(QWidget* parent = nullptr);

 signals:
  void signalConfig();
  void signalStudy();
  void signalAboutMe();
  void signalFeedback();

 private:
  // Adds an entry with the text of key (default when the table lacks it)
  // whose triggering emits signal.
  QAction* AddEntry(const char* key, const QString& defaultText, void (CSuspendMenu::*signal)());

  QAction* config_ = nullptr;
  QAction* study_ = nullptr;     // domestic edition only
  QAction* feedback_ = nullptr;  // domestic edition only
  QAction* aboutMe_ = nullptr;
};

#endif  // SUSPEND_MENU_H
