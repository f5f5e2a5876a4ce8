// The edit tool bar: the tools for the slice selected on the timeline. It is
// a view over the timeline model: it reads the selected slice from the model
// (reloaded from the engine), writes every change through the model and tells
// the timeline by signals to lay it out again. Cut,
// delete and add-subtitle are only forwarded. Two more pages choose the
// built-in opening and closing clips.
#ifndef STUDIO_STATUSBARCONTAINER_H
#define STUDIO_STATUSBARCONTAINER_H

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class CSkinButton;
class ExtendSlider;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class SliceInfo;
#include "TimelineModel.h"

class StatusBarContainer : public QWidget {
  Q_OBJECT

 public:
  explicit StatusBarContainer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  // Shows the tools of a kind: 1 video, 2 music, 3 subtitle, 4 a video's
  // transition mark; any other kind hides them all.
  bool ShowToolsForSliceType(int kind);
  // Full paths of the built-in clips.
  static QString ClipPath(const char* name);

  // The timeline the tools read and change; without one they change nothing.
  void SetModel(TimelineModel* model) { model_ = model; }
  TimelineModel* Model() const { return model_; }

  int SelectedKind() const { return selectedKind_; }
  int SelectedIndex() const { return selectedIndex_; }

  // The form's widgets, by their object names.
  QPushButton *pBtnAddSubtitle = nullptr, *pBtnCutSlice = nullptr, *pBtnDeleteSlice = nullptr;
  ExtendSlider *pSliderPlaySpeed = nullptr, *pSliderPlaySound = nullptr;
  QLabel* pDividingLineLabel = nullptr;
  QWidget *pAudioLightOutWidget = nullptr, *pSubtitleWidget = nullptr, *pSwitchWidget = nullptr;
  QCheckBox *pCheckBoxAudioLightOut = nullptr, *pCheckBoxApplySwitchToAll = nullptr;
  QPushButton *pBtnSubtitleNone = nullptr, *pBtnSubtitleFadeInOut = nullptr;
  QPushButton *pBtnSwitchNone = nullptr, *pBtnSwitchTransBlack = nullptr, *pBtnSwitchOverlay = nullptr;
  QButtonGroup *pSubtitleBtnGroup = nullptr, *pSwitchBtnGroup = nullptr;
  QComboBox *pComboBoxFontType = nullptr, *pComboBoxFontSize = nullptr;
  QStackedWidget* pStackedWidget = nullptr;
  QWidget *pCtrlsPage = nullptr, *pVideoFrontPage = nullptr, *pVideoTailPage = nullptr;
  CSkinButton *pBtnVideoFront_1 = nullptr, *pBtnVideoFront_2 = nullptr, *pBtnVideoFront_3 = nullptr;
  CSkinButton *pBtnVideoFront_Custom = nullptr, *pBtnVideoFront_Null = nullptr;
  CSkinButton *pBtnVideoTail_1 = nullptr, *pBtnVideoTail_2 = nullptr;
  QButtonGroup *pFrontBtnGroup = nullptr, *pTailBtnGroup = nullptr;

 signals:
  bool Sig_AddSubtitle();
  bool Sig_CutSelectedSlice();
  bool Sig_DelSelectedSlice();
  bool Sig_UpdateSelectedSliceInfo(bool bRepaintUI);
  bool Sig_UpdateAllVideoSliceInfo();
  bool Sig_ChangeVideoFront(QString strVideoFrontPath);
  bool Sig_ChangeVideoTail(QString strVideoTailPath);
  bool Sig_CustomVideoFront();
  bool Sig_SubtitlePropertyChanged(int nSubTitleSliceIndex);

 public slots:
  bool On_SliceSelected(int nSliceType, int nSliceIndex, int nVideoFrontTailType);
  bool On_SetSwitchEffect(QAbstractButton* pBtn);
  bool On_SetSubtitleEffect(QAbstractButton* pBtn);
  bool On_ApplySwitchEffectToAll();
  bool On_SetPlaySpeed(int nValue);
  bool On_SetVolume(int nValue);
  bool On_AudioLightOut();
  bool On_SubtitleFontTypeChanged(int nIndex);
  bool On_SubtitleFontSizeChanged(int nIndex);
  bool On_SetVideoFront(QAbstractButton* pBtn);
  bool On_SetVideoTail(QAbstractButton* pBtn);
  bool On_VideoFrontBtnClick();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetupForm();
  void InitStyle();
  void InitConnection();
  void InitText();
  // Reads the selected slice, lets change set one field and writes it back.
  bool WriteSelected(const std::function<void(SliceInfo*)>& change);
  bool WriteSubtitleStyle(const std::function<void(SliceInfo*)>& change);
  bool RedrawAtPlayPosition();
  void MarkFrontButton(const QString& path);
  void MarkTailButton(const QString& path);
  void ShowVolume(int volume);

  QPointer<TimelineModel> model_;
  int32_t selectedKind_ = 0;
  int32_t selectedIndex_ = -1;
  int32_t speedIndex_ = 2;
  bool updating_ = false;
};

#endif  // STUDIO_STATUSBARCONTAINER_H
