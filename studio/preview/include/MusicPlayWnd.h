// The still page behind playing music in the preview: the music picture
// centred on the page's style-sheet background.
#ifndef STUDIO_MUSICPLAYWND_H
#define STUDIO_MUSICPLAYWND_H

#include <QWidget>

class QGridLayout;
class QLabel;

class MusicPlayWnd : public QWidget {
  Q_OBJECT

 public:
  explicit MusicPlayWnd(QWidget* parent = nullptr);

  QGridLayout* gridLayout = nullptr;
  QLabel* pCenterIconLabel = nullptr;

 protected:
  // Paints the style's widget primitive so that the style sheet's background shows.
  void paintEvent(QPaintEvent* event) override;
};

#endif  // STUDIO_MUSICPLAYWND_H
