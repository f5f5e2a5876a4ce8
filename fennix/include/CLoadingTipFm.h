// A busy indicator over its parent: a turning mark and a text.
#ifndef FENNIX_CLOADINGTIPFM_H
#define FENNIX_CLOADINGTIPFM_H

#include <QWidget>

class QTimer;

class CLoadingTipFm : public QWidget {
  Q_OBJECT

 public:
  explicit CLoadingTipFm(QWidget* parent = nullptr);

  void setShowText(const QString& text);
  QString showText() const { return text_; }
  // true: covers the parent, shows and starts turning; false: stops and hides.
  void startBuffer(bool start);
  bool isRunning() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QTimer* timer_;
  int step_ = 0;
};

#endif  // FENNIX_CLOADINGTIPFM_H
