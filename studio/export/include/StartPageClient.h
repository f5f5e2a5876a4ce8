// The button panels over the start page's background movie: a child of the
// page's body each, placed and sized by the page, with a native window shaped
// to its buttons (and tip) so that the movie shows around them.
// StartPageClient (domestic edition): make movie, upload movie and a button
// for the product page; StartPageViewMorePanel (every other edition): make
// movie and an animated "view more" label for the product page (its object
// name, which the skins' style sheets address, stays "StartPageClient_2").
//
// The product page opens in the system's browser (through the account
// service's sign-in address when a user is signed in). When no browser
// opens, the panel says so in a tip for a few seconds; the address, which
// may carry the user's session, is never handed to any other program.
//
// GUI thread only.
#ifndef STUDIO_STARTPAGECLIENT_H
#define STUDIO_STARTPAGECLIENT_H

#include <QDialog>
#include <QList>
#include <QString>

class GifLabel;
class QLabel;
class QMovie;
class QPushButton;

// The part both panels share: the no-browser tip and the opening of the
// product page.
class StartPanelBase : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kTipShowMs = 3000;

  // The tip that says no browser opened (object name "pLabelNoBrowser").
  QLabel* NoBrowserTip() const { return pLabelNoBrowser; }

 protected:
  StartPanelBase(QWidget* parent, Qt::WindowFlags flags);
  // Makes the panel a child widget (never a window of its own) with a native
  // window, so that it stays above the movie drawn into its parent.
  void MakeChildPanel();
  // Adds a part to the panel's shape: the panel's window covers its visible
  // parts only.
  void AddShapePart(QWidget* part);
  void UpdateShape();
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Builds the hidden tip as a child of container.
  QLabel* MakeNoBrowserTip(QWidget* container);
  // Opens address (passed through the sign-in address when a user is signed
  // in) in the system's browser; shows the tip when that fails.
  bool OpenProductPage(const QString& address);
  void timerEvent(QTimerEvent* event) override;

 private:
  QLabel* pLabelNoBrowser = nullptr;
  QList<QWidget*> shapeParts_;
  int tipTimer_ = 0;
};

class StartPageClient : public StartPanelBase {
  Q_OBJECT

 public:
  explicit StartPageClient(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

 signals:
  bool Sig_CreateNewMovie(int number, QString name);
  bool Sig_UploadMovie();

 public slots:
  bool On_UploadFile();
  bool On_MakeMovie();
  bool On_LookMoreInfo();

 private:
  void SetupForm();
  void Init();

  QPushButton* pBtnMakeMovie = nullptr;
  QPushButton* pBtnUploadFile = nullptr;
  QWidget* pMoreInfoContainer = nullptr;
  QPushButton* pBtnLookMoreInfo = nullptr;
};

class StartPageViewMorePanel : public StartPanelBase {
  Q_OBJECT

 public:
  explicit StartPageViewMorePanel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~StartPageViewMorePanel() override;

  QMovie* ViewMoreMovie() const { return movie_; }

 signals:
  bool Sig_CreateNewMovie(int number, QString name);

 public slots:
  bool On_MakeMovie();
  bool On_LookMoreInfo();

 private:
  void SetupForm();
  void Init();

  QPushButton* pBtnMakeMovie = nullptr;
  QWidget* pMoreInfoContainer = nullptr;
  QWidget* m_pViewMoreContainer = nullptr;
  GifLabel* m_pViewMoreLabel = nullptr;
  QMovie* movie_ = nullptr;  // owned; no parent
};

#endif  // STUDIO_STARTPAGECLIENT_H
