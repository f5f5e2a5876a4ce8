// CMediaZemblePage: the main window's community page. A web view shows the
// community site over https; the script bridge "PCJS" is added to the main
// frame's document only when that document comes from the community host
// over https; outside addresses the site asks for go to the system's browser
// (http and https only). After a login the page signs in to the site by a
// form POST that carries the session (never in an address); after a logout
// it starts over in a fresh view with no cookies. A page made with its view
// deferred (the main window's) makes the view, and asks the site for
// anything, only when it is first shown or asked for the share page, so the
// program's first window waits for neither the web engine nor the network.
// GUI thread only.
#ifndef STUDIO_COMMUNITY_CMEDIAZEMBLEPAGE_H
#define STUDIO_COMMUNITY_CMEDIAZEMBLEPAGE_H

#include <QString>
#include <QUrl>
#include <QWidget>

class CLoadingTipFm;
class QStackedLayout;
class QWebView;

class CMediaZemblePage : public QWidget {
  Q_OBJECT

 public:
  explicit CMediaZemblePage(QWidget* parent = nullptr, bool deferView = false);
  ~CMediaZemblePage() override;

  void LoadSharePage();
  void ReloadPage();
  void ResetWebView();

  // The community addresses on a host ("host[:port]").
  static QString IndexUrl(const QString& host);
  static QString ShareUrl(const QString& host);
  // True for an https address on the community host (port included).
  static bool IsCommunityAddress(const QUrl& url);

  QWebView* WebView() const { return m_pWebView; }
  CLoadingTipFm* LoadingTip() const { return loadingTip_; }

 signals:
  void singalUploadFile();
  void signalZembleExport(QString path);
  void signalShareMediaFileByZemble(QString path);

 public slots:
  void slotOpenNewUrl(QString strUrl);

 private slots:
  void slotJavaScriptWindowObject();
  void slotLoadingFinsh(bool ok);
  void slotReloadCurWeb();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateWebView();
  // Makes the deferred view; true when it was deferred until now.
  bool MakeDeferredView();
  void DeleteWebView();
  void LoadIndexPage();
  void ShowLoadingTip(const QString& text, bool show);

  QWidget* content_ = nullptr;
  QWebView* m_pWebView = nullptr;
  QStackedLayout* stack_ = nullptr;
  CLoadingTipFm* loadingTip_ = nullptr;
  bool viewDeferred_ = false;
};

#endif  // STUDIO_COMMUNITY_CMEDIAZEMBLEPAGE_H
