// CHelpNounItemPage: one glossary entry of the help dialog: the term above
// its explanation (a read-only text box without scroll bars).
#ifndef HELP_NOUN_ITEM_PAGE_H
#define HELP_NOUN_ITEM_PAGE_H

#include <QString>
#include <QWidget>

class QLabel;
class QTextEdit;

class CHelpNounItemPage : public QWidget {
  Q_OBJECT

 public:
  explicit CHelpNounItemPage(QWidget* parent = nullptr);

  void SetNoun(const QString& term, const QString& explanation);

 private:
  QLabel* term_ = nullptr;
  QTextEdit* explanation_ = nullptr;
};

#endif  // HELP_NOUN_ITEM_PAGE_H
