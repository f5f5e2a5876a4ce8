// The timeline as a model: three top-level rows, the video, music and
// subtitle tracks, each with its slices as child rows in the engine's order.
// The model owns every call into the editing engine (through EditOperator)
// that reads or changes the timeline or its preview: an edit goes to the
// engine first and the rows follow only once the engine took it, so a
// track's rows are always the engine's slices of that kind, in order. The
// timeline scene, the edit tool bar, the subtitle box and the preview are
// views over it: they read the rows (or the roles) and send edits here.
//
// Times of the rows are whole seconds (SliceInfo); the engine's are
// milliseconds (EditOperator converts). After the edits of one turn of the
// event loop the play head is kept within the movie, and a paused preview
// shows the edited picture under the play head. GUI thread only.
#ifndef STUDIO_TIMELINEMODEL_H
#define STUDIO_TIMELINEMODEL_H

#include <QAbstractItemModel>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <vector>

#include "SliceInfo.h"
#include "kestrin.h"

class EditOperator;

class TimelineModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  // Track keys (the scene's too).
  enum Track { kVideoTrack = 1, kMusicTrack = 2, kSubtitleTrack = 4 };
  // Roles of a slice row; Qt::DisplayRole is the file path or the subtitle text.
  enum Role {
    KindRole = Qt::UserRole + 1,  // SliceInfo::Kind
    FilePathRole,                 // the source file (video, music)
    TextRole,                     // the subtitle's text
    StartRole,                    // start on the timeline, s (video: the engine's)
    InPointRole,                  // in-point in the source, s
    LengthRole,                   // source time the slice takes, s
    FileLengthRole,               // the whole source's length, s
    SpeedRole,                    // video speed
    TransitionRole,               // transition into the next video slice: 0, 1, 2
    FrontTailRole,                // 1 opening clip, 2 ending clip, 0 ordinary
  };
  // Length of a new subtitle with nothing after it, seconds.
  static constexpr uint32_t kNewSubtitleLen = 50;

  // engine: the adapter every call goes to; null uses the process-wide
  // instance (EditOperator::GetInstance) at each call. An engine deleted
  // meanwhile makes every call fail.
  explicit TimelineModel(EditOperator* engine = nullptr, QObject* parent = nullptr);
  ~TimelineModel() override;

  // The adapter the model calls; null when there is none.
  EditOperator* Engine() const;

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

  // The track of a slice kind (video and pictures: video; music; subtitle); 0 for none.
  static int TrackOfKind(int kind);
  // The slice kind a track holds; 0 for no track.
  static int KindOfTrack(int track);
  QModelIndex TrackIndex(int track) const;
  QModelIndex SliceIndex(int track, int row) const;
  // The rows of a track (empty for no track).
  const QList<SliceInfo>& Slices(int track) const;
  int Count(int track) const { return Slices(track).size(); }
  // The last video row of an opening (1) or ending (2) clip; -1 for none.
  int FrontTailRow(uint32_t type) const;
  // Whether a slice of any track comes from the file.
  bool FileUsed(const QString& path) const;

  // ---- Editing rules. Each answers whether the engine took the change; on
  // false the engine and the rows are as they were. ----

  // Inserts the slice at the row of its kind's track (0..count).
  bool Insert(int row, const SliceInfo& info);
  // Appends the slice to its track; a video goes before an ending clip.
  bool Append(const SliceInfo& info);
  // Removes the slice. A removed video takes along the subtitles starting
  // inside its span on the timeline, and later subtitles move earlier by
  // its playing length, so they stay over the same pictures.
  bool Remove(int track, int row);
  // Removes every slice of the file; false when one stayed.
  bool RemoveFile(const QString& path);
  // Removes every slice; a slice the engine keeps keeps its row.
  bool Clear();
  // Writes the record of a slice (fields the engine keeps are written, the
  // rest stays as given).
  bool Modify(int track, int row, const SliceInfo& info);
  // Drags an edge of a slice to a new source length (seconds, above 0, at
  // most the source's). The left edge keeps the slice's end in the source;
  // music and subtitles also keep their end on the timeline.
  bool Trim(int track, int row, bool leftEdge, uint32_t length);
  // Cuts the slice at the play position (the engine's, ms) into two: the
  // first part takes the row, the second follows it. False when the
  // position is not strictly inside the slice (for a video: not in it).
  bool Cut(int track, int row, const KST_PLAY_POSITION& position);
  // Moves a slice to a new row (counted without it) with the record given
  // (a music or subtitle move also gives its new start).
  bool Move(int track, int from, int to, const SliceInfo& info);
  // Places a subtitle at a time (whole seconds): one starting there is
  // reused, one running there is shortened to end there; the new one lasts
  // to the next subtitle (kNewSubtitleLen after the last, whatever the
  // movie's length). 1 with the row in *row, 0 on failure.
  int AddSubtitleAt(uint32_t seconds, int* row);
  // Sets a subtitle's text; an empty text is stored as one blank.
  bool SetSubtitleText(int row, const QString& text);
  // Sets the transition of a video slice into the next (0 none, 1, 2).
  // False when the engine does not hold it: a clip shorter than two seconds
  // takes none, and its row then keeps none.
  bool SetTransition(int row, uint32_t type);
  // Sets the transition of every video slice.
  bool SetTransitionForAll(uint32_t type);
  // Replaces the opening (1) or ending (2) clip, or removes it for null.
  bool ReplaceFrontTail(const SliceInfo* info, uint32_t type);
  // Reads the engine's record of a slice (or of every slice of a track)
  // into its row.
  bool Reload(int track, int row);
  bool ReloadTrack(int track);

  // ---- The engine's time base and the preview. ----

  // For each video slice the timeline time (ms) where its pictures begin,
  // and the video track's length (ms).
  bool VideoTimeline(std::vector<uint32_t>* starts, uint32_t* total) const;
  // One second past the latest end of a music slice; -1 without music.
  int32_t AudioEndTime() const;
  // The movie's length in whole seconds: its pictures' (music and subtitles
  // past them are not in the movie).
  uint32_t TotalSeconds() const;
  bool MediaInfo(const QString& path, KST_MEDIA_INFOR* info) const;
  int PlayStatus() const;  // EditOperator::PlayStatus
  bool Play();
  bool Pause();
  bool Stop();
  bool PauseIfPlaying();
  // The preview shows the first picture: started and paused at once when stopped.
  bool ShowFirstPicture();
  // Asks for the position and returns at once: the seek runs on the
  // engine adapter's seek worker (EditOperator::Sig_PlayPositionShown).
  bool Seek(uint32_t ms);
  // Seeks again to the latest wanted position, so the preview draws the edit anew.
  bool SeekAgain();
  bool PlayPosition(KST_PLAY_POSITION* position) const;
  bool SetPlayWindow(void* window);
  bool PictureSize(unsigned int* width, unsigned int* height) const;
  bool GrabPicture(KST_JPEG_PARAM* request);
  bool TextSize(const QString& text, uint32_t fontSize, unsigned int* width, unsigned int* height) const;
  // Asks the engine for the key-frame thumbnails of a file; Thumbnail reads
  // one of those delivered; HasKeyFrames: pictures of the file are stored
  // (false before the first came and after the store let them go).
  void RequestKeyFrames(const QString& path);
  bool Thumbnail(const QString& path, uint32_t timeMs, QImage* out) const;
  bool HasKeyFrames(const QString& path) const;

 signals:
  // The engine's play position while it plays (seconds on the timeline).
  void PlayProgress(int videoIndex, unsigned int sliceTime, unsigned int globalTime, unsigned int total);
  void PlayStatusChanged();

 private:
  QList<SliceInfo>* Rows(int track);
  static int TrackRow(int track);
  static int TrackAtRow(int row);
  bool InsertRow(int track, int row, const SliceInfo& info);
  void TakeRow(int track, int row);
  bool DeleteInEngine(int track, int row);
  void SetRow(int track, int row, const SliceInfo& info);
  void FollowEngine();
  // After an edit the engine took: once the event loop turns, the play head
  // stays within the movie and a paused preview shows the picture under it
  // (ShowEditedPicture).
  void FollowEdit();
  void ShowEditedPicture();
  // How far before the end of the video track its last picture is shown, ms.
  static constexpr uint32_t kLastPictureMs = 40;
  bool followPending_ = false;

  QPointer<EditOperator> engine_;
  bool useInstance_ = false;
  QList<SliceInfo> video_;
  QList<SliceInfo> music_;
  QList<SliceInfo> subtitles_;
};

#endif  // STUDIO_TIMELINEMODEL_H
