// The first page of the export dialog: the movie's name (plain export) or
// the opening and closing clips with their preview (share export), the cover
// picture, and the start of the export through the engine adapter.
//
// Type 1, share export: the output is named after the first real clip of the
// timeline, with "(n)" added while the name is taken; type 2, plain export:
// the user types the name, which follows the movie-name rules. A cover is
// required before every export: a frame of the movie, chosen in the cover
// preview dialog, or a JPEG file. GUI thread only.
#ifndef STUDIO_EXPORTINCLUDETITLEWIDGET_H
#define STUDIO_EXPORTINCLUDETITLEWIDGET_H

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>

class CSkinButton;
class ClipPlayer;
class EditOperator;
class QAbstractButton;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

class ExportIncludeTitleWidget : public QWidget {
  Q_OBJECT

 public:
  enum Type { kShareExport = 1, kPlainExport = 2 };
  static constexpr int kTipShowMs = 3000;

  // engine: the adapter that previews, takes the cover and exports (may be
  // null: the engine steps then fail).
  explicit ExportIncludeTitleWidget(EditOperator* engine, QWidget* parent = nullptr,
                                    Qt::WindowFlags flags = Qt::WindowFlags());
  ~ExportIncludeTitleWidget() override;

  // Prepares the page for an export of type 1 or 2 (other types: false,
  // nothing changes); transcode gives the export button the next-step caption.
  bool InitExport(int type, bool transcode);
  // Ends the export this page started in the engine (a finished one too:
  // the engine keeps it until it is stopped); nothing when none runs.
  bool StopExport();
  // An export this page started has not been stopped yet.
  bool ExportRunning() const { return exportRunning_; }
  // A copy of the output path of the current or last export.
  QString GetExportFilePath() const { return outputPath_; }

  // State the dialog and the tests read.
  int ExportType() const { return type_; }
  bool IsCoverSet() const { return coverSet_; }
  int CoverWidth() const { return coverWidth_; }
  int CoverHeight() const { return coverHeight_; }
  uint32_t CoverBufferCapacity() const { return coverCapacity_; }

  // The form's looks and texts.
  bool InitStyle();
  bool InitText();
  // The normal and marked pictures of an effect button (79 x 44, a grey or
  // orange frame); false when the picture does not load.
  static bool MakeEffectButtonPixmap(const QString& picture, QPixmap& normal, QPixmap& marked);

 signals:
  bool Sig_StartExportSucc();
  bool Sig_ChangeVideoFront(QString clipPath);
  bool Sig_ChangeVideoTail(QString clipPath);

 public slots:
  bool On_SelectCoverFromVideo();
  bool On_SelectCoverFromJpgFile();
  bool On_ExportVideo();
  bool On_Cancel(bool removeFile);
  bool On_Cancel();
  bool On_PreviewFrontEffect(QAbstractButton* button);
  bool On_PreviewTailEffect(QAbstractButton* button);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SetupForm();
  bool Init();
  bool ConnectSignals();
  // Sets and previews the clip of the clicked button (kind 2 opening, 3
  // closing) and marks that button alone selected.
  bool ChooseEffect(int kind, CSkinButton* clicked, std::initializer_list<std::pair<CSkinButton*, const char*>> choices);
  bool SetFrontTailClip(int kind, const QString& clip);
  bool PreviewEffectClip(const QString& clip);
  bool SelectJpgFile(QString& path);
  // Brings the editing preview into the paused state.
  void PausePreview();
  // Shows a tip label and (re)starts its 3000 ms timer.
  void ShowTip(QLabel* tip, int* timerId);
  // Hides the tip and ends its timer.
  void HideTip(QLabel* tip, int* timerId);
  void SetShareButtonCaption(bool transcode);
  // Widens the captions and cover buttons to their texts where the designed
  // widths are too narrow for the language.
  void FitCaptionsToTexts();
  // The absolute path of a clip given relative to the program folder.
  static QString ProgramFile(const QString& clip);

  // The form (Qt parent tree).
  QWidget* pPreviewContainer = nullptr;
  QLabel* pPreviewWnd = nullptr;
  QWidget* pEffectContainer = nullptr;
  QWidget* pTitleInputContainer = nullptr;
  QLabel* pTitleLabel = nullptr;
  QLineEdit* pTitleEdit = nullptr;
  QWidget* pTitleTipsContainer = nullptr;
  QLabel* pTitleTipsLabel = nullptr;
  QWidget* pEffectBtnContainer = nullptr;
  QWidget* pFrontEffectWidget = nullptr;
  QLabel* pFrontTextLabel = nullptr;
  CSkinButton* pFrontEffectBtn_1 = nullptr;
  CSkinButton* pFrontEffectBtn_2 = nullptr;
  CSkinButton* pFrontEffectBtn_3 = nullptr;
  CSkinButton* pFrontEffectBtn_null = nullptr;
  QWidget* pTailEffectWidget = nullptr;
  QLabel* pTailTextLabel = nullptr;
  CSkinButton* pTailEffectBtn_1 = nullptr;
  CSkinButton* pTailEffectBtn_2 = nullptr;
  QWidget* pCoverContainer = nullptr;
  QWidget* pCoverTextWidget = nullptr;
  QLabel* pCoverTextLabel = nullptr;
  QWidget* pCoverEffectContainer = nullptr;
  QLabel* pCoverLabel = nullptr;
  QWidget* pCoverTipsContainer = nullptr;
  QLabel* pCoverTipsLabel = nullptr;
  QWidget* pCoverBtnContainer = nullptr;
  QGridLayout* coverBtnGrid_ = nullptr;
  QPushButton* pBtnSelectCoverFromSlice = nullptr;
  QPushButton* pBtnSelectCoverFromPhoto = nullptr;
  QWidget* pAdjustHeightWidget = nullptr;
  QWidget* pBtnContainer = nullptr;
  CSkinButton* pShareBtn = nullptr;
  QButtonGroup* pFrontBtnGroup = nullptr;
  QButtonGroup* pTailBtnGroup = nullptr;

  QPointer<EditOperator> engine_;
  int type_ = kShareExport;
  ClipPlayer* player_ = nullptr;  // the clip preview, owned by the page
  std::unique_ptr<uint8_t[]> coverBuffer_;
  uint32_t coverCapacity_ = 0;
  QString movieName_;
  QString outputPath_;
  bool coverSet_ = false;
  bool exportRunning_ = false;  // started with Mux_Start and not yet stopped
  int titleTipTimer_ = -1;
  int coverTipTimer_ = -1;
  QString lastJpegFolder_;
  int coverWidth_ = 430;
  int coverHeight_ = 242;
};

#endif  // STUDIO_EXPORTINCLUDETITLEWIDGET_H
