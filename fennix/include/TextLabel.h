// A label with a font set-up of its own: colour, family, pixel size, weight.
#ifndef FENNIX_TEXTLABEL_H
#define FENNIX_TEXTLABEL_H

#include <QLabel>

class TextLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TextLabel(QWidget* parent = nullptr);

  // Text colour (its alpha included), font family, size in pixels and bold.
  // False, changing nothing, for a size below 1.
  bool SetFontCfg(const QColor& colour, const QString& family, int pixelSize, bool bold);
};

#endif  // FENNIX_TEXTLABEL_H
