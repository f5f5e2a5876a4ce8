// The movable input box of a subtitle: a four-way handle at the top-left
// corner and the line edit beside and below it, half the handle further in.
#ifndef STUDIO_SUBTITLEINPUTEDITCONTAINER_H
#define STUDIO_SUBTITLEINPUTEDITCONTAINER_H

#include <QWidget>

#include <cstdint>

class QLabel;
class SubtitleInputEdit;

class SubtitleInputEditContainer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHandleSize = 26;
  static constexpr int kEditInset = kHandleSize / 2;
  static constexpr int kMaxLength = 20;

  explicit SubtitleInputEditContainer(QWidget* parent = nullptr);
  ~SubtitleInputEditContainer() override;

  QString GetText() const;
  bool SetText(const QString& text);
  bool SetEditFocus();
  // Font types 1..6 and pixel sizes 8..80; the font already set is refused.
  bool SetFont(int type, int size);
  SubtitleInputEdit* Edit() const { return edit_; }

 signals:
  bool Sig_InputFinish();

 public slots:
  bool On_EditTextChanged(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* handle_ = nullptr;
  SubtitleInputEdit* edit_ = nullptr;
  int32_t fontType_ = 0;
  int32_t fontSize_ = 0;
};

#endif  // STUDIO_SUBTITLEINPUTEDITCONTAINER_H
