// The panel over the preview picture while a subtitle is typed or moved: the
// current frame blurred, and over it the input box at the subtitle's place in
// a font scaled from the picture's height to the panel's. Return or leaving
// the edit emits the text; dragging the box by its handle writes the new
// place (percent of the picture) through the timeline model on release.
#ifndef STUDIO_SUBTITLEINPUTWND_H
#define STUDIO_SUBTITLEINPUTWND_H

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <cstdint>

class QVBoxLayout;
class SubtitleInputBkgLabel;
class SubtitleInputEditContainer;
#include "TimelineModel.h"

class SubtitleInputWnd : public QWidget {
  Q_OBJECT

 public:
  explicit SubtitleInputWnd(QWidget* parent = nullptr);
  ~SubtitleInputWnd() override;

  // The timeline whose subtitles the panel edits; without one it edits none.
  void SetModel(TimelineModel* model) { model_ = model; }

  bool SetBkg(const char* data, int length);
  // Opens the input for the subtitle slice of the index (engine order).
  bool EditSubtitle(int index);
  // The subtitle's rectangle on the panel.
  bool GetSubtitleRect(int index, QRect* rect);
  // The edit's pixel size and the box's height for a subtitle font size.
  bool CalcEditFontSize(int fontSize, int* pixelSize, int* boxHeight);
  bool MoveEditContainer(QPoint point);
  bool SetSubtitlePosition(int xPercent, int yPercent);
  SubtitleInputEditContainer* EditContainer() const { return container_; }
  SubtitleInputBkgLabel* Background() const { return background_; }

 signals:
  bool Sig_AddSubtitleFinished(QString strSubtitleText);

 public slots:
  bool On_SubtitleInputCompleted();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointer<TimelineModel> model_;
  QVBoxLayout* layout_ = nullptr;
  SubtitleInputBkgLabel* background_ = nullptr;
  SubtitleInputEditContainer* container_ = nullptr;
  bool dragging_ = false;
  QPoint pressPoint_;
  bool moved_ = false;
  int32_t subtitleIndex_ = 0;
};

#endif  // STUDIO_SUBTITLEINPUTWND_H
