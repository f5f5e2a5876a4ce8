// The timeline scene: a time ruler across the top, a video, a music and a
// subtitle track with one item per slice, and the play head. It is a view
// over a TimelineModel: every edit goes to the model (which owns the calls
// into the engine) and the items follow the model's rows, made, removed,
// moved and updated on its signals; an item's place in its track list is its
// row in the model, which is its slice index in the engine.
#ifndef STUDIO_SLICESCENE_H
#define STUDIO_SLICESCENE_H

#include <QGraphicsScene>
#include <QList>
#include <QMap>
#include <QPointF>

#include <cstdint>
#include <vector>

#include "SliceInfo.h"
#include "kestrin.h"

class EditTimePos;
class QFileSystemWatcher;
class QTimer;
class SliceBkgItem;
class SliceItemBase;
class SliceView;
class TimeRulerItem;
class TimelineModel;

class SliceScene : public QGraphicsScene {
  Q_OBJECT

 public:
  // Track keys.
  enum Track { kVideoTrack = 1, kMusicTrack = 2, kSubtitleTrack = 4 };
  // Scene x of the timeline's second 0, and the room kept after the content.
  static constexpr double kOriginX = 7;
  static constexpr double kEndMargin = 15;
  // How often the files of the video and music slices are checked, ms.
  static constexpr int kFileCheckMs = 2000;

  // model: the timeline the scene shows (not owned); null makes one of the
  // scene's own over the process-wide engine adapter.
  explicit SliceScene(QObject* parent = nullptr, TimelineModel* model = nullptr);
  ~SliceScene() override;

  bool SetSceneHeight(unsigned int height);
  unsigned int GetSceneHeight() const { return sceneHeight_; }
  // Levels 1..10; another value or the current one changes nothing.
  void SetScaleLevel(unsigned int level);
  int GetScaleLevel() const { return scaleLevel_; }
  double GetPixelsPerSecond() const;
  double TimeToWidth(unsigned int seconds) const;
  double TimeToX(int seconds) const;
  // The whole second under a scene x (a half rounds down); false outside
  // the track's valid x range.
  bool XToTime(double x, int* seconds) const;
  bool LayoutItems();
  bool RecalcAllItemsLength();
  bool SetPlayPositionByGlobalTime(int seconds);
  bool SetPlayPositionByScenePos(QPointF point);
  bool SetPlayPositionToSlice(int kind, int index);
  SliceItemBase* GetSelectedItem(int* index);
  void SelectItem(SliceItemBase* item, bool emitSignal, bool transition);
  SliceItemBase* SliceItemAt(QPointF point);
  // A left press at the point takes the play head: on its line or a few
  // pixels beside it, or anywhere on the ruler (which moves it there).
  bool IsPlayHeadAt(QPointF point) const;

  // The track of a slice kind (video and pictures: video; music; subtitle); 0 for none.
  static int TrackOfKind(int kind);
  const QList<SliceItemBase*>& TrackItems(int track) const;
  TimelineModel* Model() const { return model_; }
  EditTimePos* PlayHead() const { return playHead_; }
  TimeRulerItem* Ruler() const { return ruler_; }
  SliceBkgItem* InsertionMarker() const { return marker_; }

  // Editing.
  bool AddSliceAtEnd(SliceInfo* info);
  bool InsertSliceRelative(int unused, int index, bool before, SliceInfo* info);
  // Inserts the slice into the model at the index of its track, then
  // selects its item (a first video also shows the first picture).
  bool CreateItem(int track, int index, SliceInfo* info);
  bool RemoveItem(int track, int index);
  bool RemoveItemsOfFile(const QString& path);
  bool ClearScene();
  bool ModifySliceInfo(SliceItemBase* item, SliceInfo* info);
  bool AddDefaultFrontTail();
  bool ChangeFrontSlice(SliceInfo* info);
  bool ChangeTailSlice(SliceInfo* info);
  int AddSubtitleAtPlayPos(int* index);
  // AddSubtitleAtPlayPos at a known time in whole seconds.
  int AddSubtitleAt(uint32_t seconds, int* index);
  // On_CutSelectedSlice at a known play position (engine milliseconds).
  bool CutSelectedSliceAt(const KST_PLAY_POSITION& position);
  // Where a dragged slice would go at a scene point: track, index and side.
  bool DropTarget(QPointF point, int* track, int* index, bool* before);
  void ShowInsertionMarker(int track, int index, bool before);

 signals:
  bool Sig_SliceSelected(int nSliceType, int nSliceIndex, int nVideoFrontTailType);
  bool Sig_SetPlayPositionByScenePos(int nSliceType, int nSliceIndex);
  bool Sig_SetPlayPositionByScenePos(QPointF ptScene);
  bool Sig_FileHaveNoSlice(QString strFilePath);
  bool Sig_FileInvalid(QString strFilePath);
  bool Sig_Jpg2Video(QString strJpgFilePath, int nInsertVideoIndex, bool bInsertItemFront);
  bool Sig_ModifySubtitle(int nSubtitleIndex);
  bool Sig_InsertDropFileSucc(QString strFilePath);

 public slots:
  bool On_EnableSwitchEffect();
  bool On_SceneRectChanged(const QRectF& rectScene);
  bool On_UpdatePlayProgress(int nVideoIndex, unsigned int nSliceTimeStamp, unsigned int nGlobalTimeStamp,
                             unsigned int nVideoTotalTime);
  bool On_CutSelectedSlice();
  bool On_DelSelectedSlice();
  bool On_UpdateSelectedSliceInfo(bool bRepaintUI);
  bool On_UpdateAllVideoSliceInfo();
  bool On_AddSubtitleFinished(int nSubtitleIndex, QString strSubtitleText);
  // Every kFileCheckMs (and when a watcher hears of a change): names the
  // first video or music file that is no longer there.
  bool On_DetectInvalidFileTimer();
  bool On_PlayOrPause();

 protected:
  void dragMoveEvent(QGraphicsSceneDragDropEvent* event) override;
  void dragLeaveEvent(QGraphicsSceneDragDropEvent* event) override;
  void dropEvent(QGraphicsSceneDragDropEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  // Gives the video items the widths of their slices on the engine's
  // timeline (a dissolve overlaps two clips by a second, shown as the last
  // second of the clip before) and notes the slices' starts and the track's
  // length; without the engine's answer the items keep their widths.
  void FollowEngineTimeline();
  // The items follow the model's rows.
  void OnRowsInserted(const QModelIndex& parent, int first, int last);
  void OnRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
  void OnRowsMoved(const QModelIndex& parent, int start, int end, const QModelIndex& destination, int row);
  void OnDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
  int TrackOfParent(const QModelIndex& parent) const;
  SliceItemBase* MakeItem(const SliceInfo& info);
  // A timeline time to seek to: one inside the video track.
  uint32_t SeekTime(uint32_t ms) const;
  bool ComputeSceneWidth(double* width);
  QRectF TrackBand(int track) const;
  double ItemWidthFor(const SliceInfo& info) const;
  void ApplyItemWidth(SliceItemBase* item);
  bool MovePlayHeadToX(double x);
  // The point lies on the shown play head's line or a few pixels beside it.
  bool NearPlayHead(QPointF point) const;
  void PauseIfPlaying();
  bool ReadPlayPosition(KST_PLAY_POSITION* position);
  // Watches the files of the video and music slices, as the tracks now hold them.
  void WatchSliceFiles();
  // A watched file changed or went away: the file check runs.
  void On_SliceFileChanged();
  bool SeekAgainToCurrentPosition();
  void DetachItem(int track, int index);
  int ItemIndexWithFrontTail(uint32_t type) const;
  bool AddFrontTailClip(const char* file, uint32_t transType, uint32_t frontTail, int index);
  // Selects the item at the index after an insert; a first video also shows the first picture.
  bool SelectInserted(int track, int index);
  bool ReplaceFrontTail(SliceInfo* info, uint32_t type);
  bool FileStillUsed(const QString& path) const;
  // Mouse editing steps; each answers whether it accepted the step.
  bool TrimStep(QPointF last, QPointF pointer);
  bool MoveStep(QPointF last, QPointF pointer);
  bool OverlapsOthers(int track, SliceItemBase* item, double x);
  void FinishTrim();
  void FinishVideoMove();
  void FinishFlatMove();
  void ShiftLeftEdge(SliceItemBase* item, double side, double full, double oldWidth, double newWidth);
  void SeekToPlayHead();
  double RowOf(int track) const;

  TimelineModel* model_ = nullptr;
  unsigned int sceneHeight_ = 0;
  SliceBkgItem* background_ = nullptr;
  TimeRulerItem* ruler_ = nullptr;
  EditTimePos* playHead_ = nullptr;
  SliceBkgItem* videoBand_ = nullptr;
  SliceBkgItem* musicBand_ = nullptr;
  SliceBkgItem* subtitleBand_ = nullptr;
  SliceBkgItem* marker_ = nullptr;
  QMap<int, QList<SliceItemBase*>> tracks_;
  std::vector<uint32_t> videoStarts_;  // ms, the engine's, one per video item when known
  uint32_t videoTotal_ = 0;            // ms, the engine's length of the video track
  QFileSystemWatcher* fileWatch_ = nullptr;
  QTimer* fileCheck_ = nullptr;  // "fileCheckTimer": every kFileCheckMs
  bool busy_ = false;
  bool playHeadDrag_ = false;
  QPointF playHeadDragPoint_;
  int32_t scaleLevel_ = 8;
  bool seeking_ = false;
  // Trim of a slice's end by its handle.
  bool leftTrim_ = false;
  bool rightTrim_ = false;
  SliceItemBase* trimItem_ = nullptr;
  QPointF lastTrimPoint_;
  bool trimmed_ = false;
  // Move of a slice's body; the insertion marker hides over the moving item.
  bool moving_ = false;
  SliceItemBase* movingItem_ = nullptr;
  QPointF lastMovePoint_;
  QPointF startPosition_;
  SliceItemBase* targetItem_ = nullptr;
  bool targetBefore_ = true;
};

#endif  // STUDIO_SLICESCENE_H
