// The blurred still frame under the subtitle input.
#ifndef STUDIO_SUBTITLEINPUTBKGLABEL_H
#define STUDIO_SUBTITLEINPUTBKGLABEL_H

#include <QLabel>
#include <QPixmap>

class SubtitleInputBkgLabel : public QLabel {
  Q_OBJECT

 public:
  explicit SubtitleInputBkgLabel(QWidget* parent = nullptr);
  // Loads an encoded picture; a picture that does not decode keeps the old one.
  bool SetBkg(const char* data, int length);
  const QPixmap& Bkg() const { return m_pixmapBkg; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap m_pixmapBkg;
};

#endif  // STUDIO_SUBTITLEINPUTBKGLABEL_H
