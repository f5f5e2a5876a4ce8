// The timeline on the edit page: the track names on the left, the view over
// the timeline scene, and below them the horizontal scroll bar and the zoom
// slider. It owns the timeline model, the scene over it and the view, relays the scene's signals to the
// edit page and the tool bar's requests to the scene, keeps its scroll bar and
// the view's hidden one in step, and turns the zoom slider into the scene's
// scale level.
#ifndef STUDIO_EDITWNDCONTAINER_H
#define STUDIO_EDITWNDCONTAINER_H

#include <QPointF>
#include <QString>
#include <QWidget>

class ExtendSlider;
class QLabel;
class QPushButton;
class QScrollBar;
class QVBoxLayout;
class SliceInfo;
class SliceScene;
class SliceView;
class TimelineModel;

class EditWndContainer : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 206;
  static constexpr int kViewHeight = 196;

  explicit EditWndContainer(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

  TimelineModel* Model() const { return model_; }
  SliceScene* Scene() const { return scene_; }
  SliceView* View() const { return view_; }
  QScrollBar* ScrollBar() const { return pEditAreaHScrollBar; }
  ExtendSlider* ZoomSlider() const { return pSliceLengthSlider; }
  QPushButton* FrontButton() const { return frontButton_; }

  // Forwarders of the edit page; false (or 0) without the scene.
  bool SetPlayPositionToSlice(int kind, int index);
  bool SetPlayPositionByScenePos(QPointF point);
  bool AddSlice(SliceInfo* info);
  bool InsertSlice(SliceInfo* info, int index, bool before);
  bool DeleteSlicesOfFile(const QString& path);
  bool ClearAllSlices();
  bool AddDefaultFrontTail();
  int AddSubtitleAtPlayPos(int* index);
  // Replaces the opening clip, or removes it for null; the custom-opening
  // button shows only while there is none.
  bool ChangeFrontSlice(SliceInfo* info);
  bool ChangeTailSlice(SliceInfo* info);
  bool HideFrontButton();
  bool CutSelectedSlice();

 signals:
  bool Sig_SliceSelected(int nSliceType, int nSliceIndex, int nVideoFrontTailType);
  bool Sig_SetPlayPositionByScenePos(int nSliceType, int nSliceIndex);
  bool Sig_SetPlayPositionByScenePos(QPointF ptScene);
  bool Sig_CutSelectedSlice();
  bool Sig_DelSelectedSlice();
  bool Sig_UpdateSelectedSliceInfo(bool bRepaintUI);
  bool Sig_UpdateAllVideoSliceInfo();
  bool Sig_AddSubtitleFinished(int nSubtitleIndex, QString strSubtitleText);
  bool Sig_FileHaveNoSlice(QString strFilePath);
  bool Sig_FileInvalid(QString strFilePath);
  bool Sig_PlayOrPause();
  bool Sig_Jpg2Video(QString strJpgFilePath, int nInsertVideoIndex, bool bInsertItemFront);
  bool Sig_VideoFrontBtnClick();
  bool Sig_ModifySubtitle(int nSubtitleIndex);
  bool Sig_InsertDropFileSucc(QString strFilePath);

 public slots:
  bool On_HScrollBarRangeChanged(int nMin, int nMax);
  bool On_HScrollBarOffset(int nOffset);
  bool On_ViewScrollBarValueChange(int nValue);
  bool On_SceneLengthChange(int nPos);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetupForm();
  bool InitSliceArea();
  bool InitStyleSheet();
  bool InitConnection();
  bool InitText();

  QVBoxLayout* verticalLayout = nullptr;
  QWidget* pEditContainer = nullptr;
  QWidget* pTitleContainer = nullptr;
  QLabel* pLabelVideoText = nullptr;
  QLabel* pLabelAudioText = nullptr;
  QLabel* pLabelSubtitleText = nullptr;
  QWidget* pEditWnd = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QWidget* pScrollBarContainer = nullptr;
  QScrollBar* pEditAreaHScrollBar = nullptr;
  QLabel* pLabelDividingLine = nullptr;
  ExtendSlider* pSliceLengthSlider = nullptr;
  QPushButton* frontButton_ = nullptr;
  TimelineModel* model_ = nullptr;
  SliceScene* scene_ = nullptr;
  SliceView* view_ = nullptr;
};

#endif  // STUDIO_EDITWNDCONTAINER_H
