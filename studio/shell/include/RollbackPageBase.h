// The base of every page that the main window keeps in its page stack and
// history: each page says which page type it is, so the main window can
// recognise the page that is showing (qobject_cast<RollbackPageBase*>) and
// navigate by type.
#ifndef ROLLBACK_PAGE_BASE_H
#define ROLLBACK_PAGE_BASE_H

#include <QWidget>

// The fixed page type of each page class.
enum RollbackPageType {
  kPageTypeStart = 0,       // MainStartPage
  kPageTypeMediaEdit = 21,  // MediaEditPage
};

class RollbackPageBase : public QWidget {
  Q_OBJECT

 public:
  explicit RollbackPageBase(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~RollbackPageBase() override;

  // The page's type (RollbackPageType), the same whatever the page's state.
  virtual int GetPageType() = 0;
};

#endif  // ROLLBACK_PAGE_BASE_H
