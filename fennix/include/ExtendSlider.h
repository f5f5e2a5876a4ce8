// A row of a label, a CCustomSlider and a label, each in a container of its
// own whose margins can be set.
#ifndef FENNIX_EXTENDSLIDER_H
#define FENNIX_EXTENDSLIDER_H

#include <QWidget>

class QHBoxLayout;
class QLabel;
class CCustomSlider;

class ExtendSlider : public QWidget {
  Q_OBJECT

 public:
  explicit ExtendSlider(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  CCustomSlider* GetSlider() const { return slider_; }
  QLabel* GetLeftLabel() const { return left_; }
  QLabel* GetRightLabel() const { return right_; }

  void SetLeftContainerMargins(int left, int top, int right, int bottom);
  void SetCenterContainerMargins(int left, int top, int right, int bottom);
  void SetRightContainerMargins(int left, int top, int right, int bottom);

 private:
  QHBoxLayout* leftBox_;
  QHBoxLayout* centerBox_;
  QHBoxLayout* rightBox_;
  QLabel* left_;
  CCustomSlider* slider_;
  QLabel* right_;
};

#endif  // FENNIX_EXTENDSLIDER_H
