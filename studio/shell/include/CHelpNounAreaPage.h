// CHelpNounAreaPage: the help dialog's glossary: a heading, a rule and the
// program's fourteen terms in two columns, left to right, then down. Its
// height follows the number of rows and is reported once, when filled.
#ifndef HELP_NOUN_AREA_PAGE_H
#define HELP_NOUN_AREA_PAGE_H

#include <QList>
#include <QString>
#include <QWidget>

class CHelpNounItemPage;
class QGridLayout;
class QLabel;

class CHelpNounAreaPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kItemHeight = 94;

  explicit CHelpNounAreaPage(QWidget* parent = nullptr);
  ~CHelpNounAreaPage() override;

  // Adds the fourteen terms and fixes the height (signalChangeHeight).
  void LoadNouns();
  void AddNoun(const QString& term, const QString& explanation);
  // The height of a glossary of count entries.
  static int HeightFor(int count);

  const QList<CHelpNounItemPage*>& Items() const { return items_; }

 signals:
  void signalChangeHeight(int height);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_ = nullptr;
  QWidget* nouns_ = nullptr;
  QGridLayout* grid_ = nullptr;
  QList<CHelpNounItemPage*> items_;
};

#endif  // HELP_NOUN_AREA_PAGE_H
