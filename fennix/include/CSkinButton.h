// A button drawn from up to four pictures and a centred text. The pictures are
// given in the order normal, pressed (also shown while selected or checked),
// hover, disabled; a state without its own picture shows the normal one.
#ifndef FENNIX_CSKINBUTTON_H
#define FENNIX_CSKINBUTTON_H

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPushButton>

class CSkinButton : public QPushButton {
  Q_OBJECT

 public:
  enum State { kNormal = 0, kPressed = 1, kHover = 2, kDisabled = 3 };

  explicit CSkinButton(QWidget* parent = nullptr);

  void SetBitmap(const QPixmap& normal, const QPixmap& pressed, const QPixmap& hover, const QPixmap& disabled);
  // The same from picture files or ":" resources; an empty path is no picture.
  void SetBitmap(const QString& normal, const QString& pressed, const QString& hover, const QString& disabled);
  // A text drawn in the middle with the font, in the colour of each state
  // (normal, hover, pressed, disabled).
  void SetCenterWndText(const QString& text, const QFont& font, const QColor& normal, const QColor& hover,
                        const QColor& pressed, const QColor& disabled);
  // The centred text and its font, as given.
  const QString& CenterText() const { return text_; }
  const QFont& CenterFont() const { return font_; }
  // A selected button shows its pressed picture and colour until unselected.
  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }

  // The state the button shows now.
  State CurrentState() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap pictures_[4];
  QString text_;
  QFont font_;
  QColor colours_[4];  // indexed by State
  bool selected_ = false;
};

#endif  // FENNIX_CSKINBUTTON_H
