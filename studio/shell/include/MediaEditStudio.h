// MediaEditStudio: the program's one main window. A frameless, resizable
// dialog that draws its own title container (logo, the three section buttons,
// the user area, the menu, minimise, maximise and close buttons), a navigation
// bar (back, movie title, continue) shown while a page other than the start
// page is on view, and the page stack: start page, workshop page, my-movies
// page and community page.
//
// Navigation: the Workshop section moves between the start page and the
// workshop page and keeps the pages it opened in a history; the back button
// leaves the workshop page only after the give-up question. My movies and the
// community leave the Workshop section (after the same question while an edit
// is open) and clear the edit and the history: the Workshop button then
// leads to the start page.
//
// The pages and dialogs are made by the functions of StudioPages.h. GUI
// thread only.
#ifndef MEDIA_EDIT_STUDIO_H
#define MEDIA_EDIT_STUDIO_H

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVector>

#include <cstdint>

#include "ResizeDialog.h"

class CEllipseWidget;
class DownloadHeadThread;
class LoginWidget;
class CLoadingTipFm;
class CSuspendMenu;
class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QThread;
class RollbackPageBase;
class TimelineModel;

// The widgets of the window's form, by their object names.
struct Ui_TarnixStudioMainWnd {
  QFrame* pTitleContainer = nullptr;
  QLabel* pLabelLogo = nullptr;
  QPushButton* pBtnMediaEdit = nullptr;
  QPushButton* pBtnMediaLibrary = nullptr;
  QPushButton* pBtnZemble = nullptr;
  CEllipseWidget* pLabelUserPhoto = nullptr;
  QLabel* pLabelUserName = nullptr;
  QPushButton* pBtnLogout = nullptr;
  QPushButton* pBtnLogin = nullptr;
  QPushButton* pBtnMenu = nullptr;
  QPushButton* pBtnMin = nullptr;
  QPushButton* pBtnMax = nullptr;
  QPushButton* pBtnClose = nullptr;
  QWidget* pNavigateBar = nullptr;
  QPushButton* pBtnReturnLastPage = nullptr;
  QLabel* pLabelMovieTitle = nullptr;
  QPushButton* pBtnContinueOrShare = nullptr;
  QStackedWidget* pClientStackedWidget = nullptr;

  void setupUi(QDialog* window);
};

class MediaEditStudio : public ResizeDialog {
  Q_OBJECT

 public:
  // Sections of the title container's buttons (0 before the first switch).
  enum Section { kSectionNone = 0, kSectionWorkshop = 1, kSectionOwn = 2, kSectionZemble = 3 };
  // How long exit waits for a logout still talking to the cloud service.
  static constexpr int kLogoutWaitMs = 5000;

  explicit MediaEditStudio(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~MediaEditStudio() override;

  // The page of a page type: 0 the start page, 21 the workshop page, others none.
  RollbackPageBase* PageOfType(int pageType) const;
  bool UpdateNavigationBar();
  void ShowGuideIfFirstUse();
  // Runs the modal message dialog; 1 for OK.
  int ShowHintDialog(const QString& text, int buttonMode, const QString& okText, const QString& cancelText);
  void SetLoginState(bool loggedIn);
  void ShowLoadingTip(const QString& text, bool show);
  // True while the logout thread still runs (exit waits for it, bounded); the
  // cloud client it uses must then outlive the window.
  bool IsLogoutRunning() const;
  // The edit's timeline (the workshop page's): the window follows its video
  // track for the export button, counts on it before an export and pauses
  // its preview when it leaves the Workshop section. Without one there is
  // nothing to export.
  void SetTimelineModel(TimelineModel* model);
  TimelineModel* Timeline() const;

  // What the tests and the start-up look at.
  const Ui_TarnixStudioMainWnd& Form() const { return ui_; }
  const QVector<RollbackPageBase*>& PageHistory() const { return pageHistory_; }
  int CurrentSection() const { return currentSection_; }
  bool IsEditOpen() const { return editOpen_; }
  bool IsMaximised() const { return maximised_; }
  // The pages; all but the start page are built on first use here, as by
  // any action that needs them.
  QWidget* StartPageWidget() const;
  QWidget* WorkshopPageWidget();
  QWidget* OwnPageWidget() { return OwnPage(); }
  QWidget* ZemblePageWidget() { return ZemblePage(); }
  // True once the pages the first window does not show (the workshop page
  // with the engine behind its timeline, my movies, the community) are
  // built and the start-up's cloud checks have begun: the window builds
  // them the moment it has drawn itself once, or at their first use.
  bool DeferredPartsBuilt() const { return deferredBuilt_; }
  CSuspendMenu* Menu() const { return menu_; }
  QDialog* ShareDialog() const { return shareDlg_; }
  bool IsSharePending() const { return sharePending_; }
  // Asks for a movie file to publish, in the folder of the last one chosen
  // (the current media folder the first time); true with the path in out,
  // false when nothing was chosen or the settings object is missing.
  bool SelectMovieFile(QString& out);
  // The folder of the last movie chosen for publishing (empty before one).
  const QString& MovieFolder() const { return movieFolder_; }

 public slots:
  bool On_ShowMinimized();
  bool On_ShowMaximized();
  bool On_Exit();
  bool On_ShowMediaEditPage();
  bool On_ShowMediaOwnPage();
  bool On_ShowMediaZemblePage();
  bool On_ShowMenu();
  bool On_CreateNewMovie(int kind, QString name);
  bool On_GoToLastPage();
  bool On_GoToNextPage(int pageType, QVector<QString> files);
  bool On_VideoSliceNumChange();
  bool On_ContinueEditOrExport();
  bool On_ShowSetting();
  bool On_ShowFeedback();
  bool On_AboutMe();
  bool On_Study();
  bool On_Login();
  bool On_Logout();
  void On_QuitThreadFinshed();
  void On_LoginSuccess();
  void On_TerminalVerify(QString user, QString password, QString checkCode);
  void On_DownloadHeadFinished(int result);
  void On_GotoStartPage();
  void On_ExportSuccess(QString movie);
  // An export made from the community page finished: the movie joins My movies.
  bool On_ZembleExportSuccess(QString movie);
  void On_ExportEnd();
  void On_ImportBtnClicked();
  void On_ImportFiles(QVector<QString> files);
  // Publishing.
  void On_ShareMediaFile(QString path);
  bool On_ShareMediaByFilePath(QString path);
  // Chooses a movie and publishes it (On_ShareMediaByFilePath); false.
  bool On_UploadMoive();
  void On_ShowMediaZemblePageByShare();
  void On_LoginByMediaShare();
  void On_ClickCloseLoginBtn();
  void On_ShareDlgClose();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void InitPages();
  void InitStyleSheets();
  void InitConnections();
  void InitTexts();
  // The section's three buttons: the active one checked with the arrow
  // cursor, the others unchecked with the pointing hand.
  void SetSectionButtons(QPushButton* active);
  // Asks whether the open edit is to be given up; true for OK.
  bool AskGiveUpEdit();
  // Leaves the Workshop section for My movies or the community: an open
  // edit is given up first (after the question), the workshop is cleared.
  bool SwitchToOtherSection(int section, QPushButton* button, QWidget* page);
  bool TitleContainerHolds(const QPoint& globalPosition) const;
  RollbackPageBase* CurrentPage() const;
  // The workshop page and the community pages (my movies and the community,
  // made and wired together, after the workshop page whose engine adapter
  // my movies asks), built and wired at the first call.
  RollbackPageBase* WorkshopPage();
  QWidget* OwnPage();
  QWidget* ZemblePage();
  void MakeCommunityPages();
  // What the first window can do without: the pages above, the about form
  // and the start-up's version check and automatic login. Once.
  void BuildDeferredParts();
  void MakeExportDialog();
  // The share export of a movie through a temporary edit in the workshop,
  // run modally; the edit is cleared afterwards. The exported movie, or
  // empty when the export was cancelled or failed.
  QString RunShareExport(const QString& path);
  // The start-up version check and the automatic login (domestic edition).
  void StartAccountAtLaunch();

  bool maximised_ = false;
  QRect normalGeometry_;
  QPoint dragOffset_;
  bool dragging_ = false;
  Ui_TarnixStudioMainWnd ui_;
  RollbackPageBase* mainStartPage_ = nullptr;  // page type 0
  RollbackPageBase* mediaEditPage_ = nullptr;  // page type 21
  QWidget* mediaOwnPage_ = nullptr;
  QWidget* mediaZemblePage_ = nullptr;
  QDialog* exportDlg_ = nullptr;  // made on first use
  QDialog* importDlg_ = nullptr;  // made on first use
  QDialog* shareDlg_ = nullptr;   // made on first use
  bool sharePending_ = false;     // hidden for a login, shown again after it
  QThread* quitThread_ = nullptr;  // no Qt parent; lives to the end of the process
  QPointer<TimelineModel> timeline_;
  CSuspendMenu* menu_ = nullptr;
  QWidget* checkVersionFm_ = nullptr;
  LoginWidget* loginWidget_ = nullptr;          // made on first use and kept
  DownloadHeadThread* headThread_ = nullptr;    // made on the first sign-in
  CLoadingTipFm* loadingTip_ = nullptr;
  int currentSection_ = kSectionNone;
  QVector<RollbackPageBase*> pageHistory_;
  QString movieName_;
  bool editOpen_ = false;
  // The edit's timeline changed since its last finished export.
  bool editChangedSinceExport_ = false;
  QString movieFolder_;  // folder of the last movie chosen for publishing
  bool deferredScheduled_ = false;  // the first paint has queued BuildDeferredParts
  bool deferredBuilt_ = false;
};

// Removes the files of the user's thumbnail folder (<user temp>/Thumbnail);
// sub-folders and hidden files stay.
void ClearThumbnailFolder();

#endif  // MEDIA_EDIT_STUDIO_H
