// One tile of the media library, a view over one row of the library's model
// (MediaLibraryModel): a 147 x 108 frame with a 124 x 70 thumbnail
// of the file, its kind mark, a length badge (videos and music), an in-use
// mark and the file name. The overlay (ItemOverlayWidget) offers add and
// delete while the mouse is over the tile; a click selects the tile, a press
// and move drags the file towards the timeline. Thumbnails of videos and
// pictures come from the program's thumbnail cache (CAppData); until one is
// there the tile shows a default picture and asks again every 2 seconds.
// GUI thread only.
#ifndef STUDIO_MEDIARESITEM_H
#define STUDIO_MEDIARESITEM_H

#include <QFrame>
#include <QImage>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>

#include <cstdint>

#include "MediaResInfo.h"

class QLabel;
class QMimeData;
class QVBoxLayout;
class ItemOverlayWidget;
class MediaLibraryModel;

class MediaResItem : public QFrame {
  Q_OBJECT

 public:
  static constexpr int kWidth = 147, kHeight = 108;
  static constexpr int kThumbWidth = 124, kThumbHeight = 70;

  explicit MediaResItem(QWidget* parent = nullptr);
  ~MediaResItem() override;

  // Shows the row of the library's model (kind, path, length, key-frame
  // count, in-use mark) and the file's thumbnail, asking the cache for it;
  // the tile follows the row's changes.
  void SetIndex(MediaLibraryModel* model, int row);
  // Shows a record on its own: the tile keeps it in a one-row model of its
  // own; null does nothing.
  void SetResInfo(MediaResInfo* record);
  // The record of the tile's row (an empty one once the row is gone).
  const MediaResInfo* GetResInfo() const { return &Info(); }
  void SetSelected(bool selected);
  bool IsSelected() const { return selected_; }
  // Marks the file in use through the model.
  void SetUsed(bool used);
  // Drags the file towards the timeline (nothing while a drag runs); a file
  // that no longer exists gives signalFileNoFind instead.
  void StartDrag(QString path);
  // The drag payload of the file as the timeline reads it (owned by the caller).
  QMimeData* MakeDragData() const;
  // The length badge's text: "mm:ss", or "hh:mm:ss" from an hour on.
  static QString LengthText(uint32_t seconds);
  // Whether the tile waits for its thumbnail from the thumbnail thread.
  bool WaitsForThumbnail() const { return waitingForThumb_; }
  // Whether the thumbnail thread found the file unreadable: the tile then
  // shows UnreadablePicture() and waits no longer.
  bool IsUnreadable() const { return unreadable_; }
  // The picture of a tile whose file cannot be read.
  static QImage UnreadablePicture();

  QVBoxLayout* verticalLayout;
  QLabel* pThumbLabel;
  QLabel* pFileNameLabel;

 signals:
  bool signalAddBtnClick(QString path);
  bool signalDelBtnClick(QString path);
  bool signalItemClick(void* item);
  bool signalDelItem(QString path);
  bool signalFileNoFind(QString path);

 public slots:
  // The thumbnail of path was made: the tile shows it when it is its file's.
  bool On_MediaPicReady(QString path);
  // No thumbnail can be made of path: the tile shows that its file cannot
  // be read when it is its file's.
  bool On_MediaPicFailed(QString path);
  bool slotAddBtnClick();
  bool slotDelBtnClick();
  bool slotSelectItem();
  bool slotPicBtnMoveMouse();

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetupUi();
  void UpdateItemView();
  const MediaResInfo& Info() const;
  bool Used() const;

  QPointer<MediaLibraryModel> model_;
  QPersistentModelIndex index_;
  MediaLibraryModel* ownModel_ = nullptr;
  ItemOverlayWidget* overlay_ = nullptr;
  bool selected_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
  bool dragging_ = false;
  QImage thumb_;
  bool waitingForThumb_ = false;
  bool unreadable_ = false;
};

#endif  // STUDIO_MEDIARESITEM_H
