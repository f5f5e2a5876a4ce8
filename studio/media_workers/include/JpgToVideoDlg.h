// The picture clip dialog: shows a still picture, previews each of four zoom
// effects on it (a 5-second animation drawn every 40 ms) and, on OK, hands the
// picture and the chosen effect to its owner, which has the engine encode the
// clip. Mode 1 takes the picture from the caller (a library picture or one
// dropped on the timeline); mode 2 is a custom opening clip whose picture the
// user chooses in the dialog. The owner makes it once, calls SetMode before
// every show and reuses it. GUI thread only.
#ifndef STUDIO_JPGTOVIDEODLG_H
#define STUDIO_JPGTOVIDEODLG_H

#include <QPixmap>
#include <QRect>
#include <QString>

#include <cstdint>

#include "ShadowFrameDlg.h"

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

class JpgToVideoDlg : public ShadowFrameDlg {
  Q_OBJECT

 public:
  enum Mode { kInsertedPicture = 1, kCustomOpening = 2 };
  static constexpr int kWidth = 792;
  static constexpr int kHeight = 552;
  // The preview animation: a frame every kFrameMs, frames 0..kLastFrame.
  static constexpr int kFrameMs = 40;
  static constexpr uint32_t kLastFrame = 125;

  explicit JpgToVideoDlg(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  // Prepares the dialog for a mode: mode 1 shows the picture at path and
  // starts the preview of effect 1 (false when path is empty, missing, not a
  // picture, or too thin to make a clip of; the path is kept all the same);
  // mode 2 asks for a picture first. Sets the texts of the mode; true.
  bool SetMode(int mode, const QString& path);

  // The part of a source picture of the given size shown at frame n of the
  // effect's animation: 70 % of the picture at frame 0 growing to all of it
  // at kLastFrame, anchored at the effect's corner (1 top-left, 2 top-right,
  // 3 bottom-left, 4 bottom-right; any other at the top left).
  static QRect CropRect(const QSize& source, uint32_t frame, int effect);

  int Mode() const { return mode_; }
  QString JpgPath() const { return jpgPath_; }
  int EffectType() const { return effect_; }
  int TimerId() const { return timerId_; }
  uint32_t FrameCount() const { return frameCount_; }
  const QPixmap& SourcePicture() const { return source_; }
  const QPixmap& CurrentFrame() const { return currentFrame_; }

  // The form.
  QVBoxLayout* verticalLayout;
  QWidget* pTitleContainer;
  QHBoxLayout* horizontalLayout;
  QLabel* pLabelTitle;
  QPushButton* pBtnClose;
  QWidget* pBodyContainer;
  QHBoxLayout* horizontalLayout_3;
  QWidget* pBodyCenterContainer;
  QVBoxLayout* verticalLayout_2;
  QStackedWidget* pStackedWidget;
  QWidget* pStackedSelectJpgPage;
  QVBoxLayout* verticalLayout_3;
  QPushButton* pBtnSelectJpg;
  QWidget* pStackedJpgPreviewPage;
  QVBoxLayout* verticalLayout_4;
  QLabel* pPreviewWnd;
  QWidget* pEffectBtnContainer;
  QHBoxLayout* horizontalLayout_4;
  QLabel* pLabelEffect;
  QPushButton* pBtnEffect_1;
  QPushButton* pBtnEffect_2;
  QPushButton* pBtnEffect_3;
  QPushButton* pBtnEffect_4;
  QButtonGroup* pBtnGroupEffect;
  QWidget* pBottomContainer;
  QHBoxLayout* horizontalLayout_2;
  QPushButton* pBtnOK;
  QPushButton* pBtnCancel;

 signals:
  // The user confirmed: the picture and the effect 1..4.
  bool Sig_Jpg2VideoByEffectType(QString strJpgPath, int nEffectType);
  // Declared for the owner's connections; never emitted.
  bool Sig_MakeEffectVideo(QString, int, QString);

 public slots:
  bool On_EffectBtnClicked(QAbstractButton* button);
  bool On_SelectJpg();
  bool On_OK();
  bool On_Cancel();

 protected:
  void timerEvent(QTimerEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildForm();
  void SetStyles();
  void SetConnections();
  void SetTexts();
  void UncheckEffects();
  void StopAnimation();
  void ShowPicture(const QPixmap& picture);
  void ShowHint(const char* key, const char* defaultText);
  bool SelectJpgFile(QString* out);
  bool StartEffectPreview(const QString& path, int effect);
  // The picture at path as the dialog uses it: the camera's 4608 x 3456
  // picture cut to its band; a null pixmap when it cannot be loaded or is too
  // thin to make a clip of.
  static QPixmap LoadPicture(const QString& path, const char* format);

  int32_t mode_ = kInsertedPicture;
  QString lastFolder_;
  QString jpgPath_;
  int32_t effect_ = 0;
  int32_t timerId_ = -1;
  QPixmap source_;
  uint32_t frameCount_ = 0;
  QPixmap currentFrame_;
};

#endif  // STUDIO_JPGTOVIDEODLG_H
