// The community page's web view against loopback HTTPS services: the script
// bridge reaches only the community host's own documents, the sign-in after a
// login is a POST whose return address is percent-encoded, a logout leaves no
// cookie behind, and addresses from pages open only as web addresses through
// the system's opener.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrlQuery>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>

#include <memory>

#include "CAppData.h"
#include "CJsInterface.h"
#include "CMediaZemblePage.h"
#include "loopback_service.h"
#include "shell_env.h"
#include "studio_qt_test.h"

namespace {

// Notes every address handed to the system's opener.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() {
    for (const char* scheme : {"http", "https", "file", "javascript"})
      QDesktopServices::setUrlHandler(scheme, this, "Open");
  }
  ~UrlCatcher() override {
    for (const char* scheme : {"http", "https", "file", "javascript"}) QDesktopServices::unsetUrlHandler(scheme);
  }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

// A page that reports what the bridge tells it (or "none" without a bridge)
// and its cookies to /report on its own server.
std::string ReportingPage(const std::string& name, const std::string& extra = "") {
  return "<html><body><script>\n"
         "var r = (typeof PCJS === 'undefined') ? 'none' :\n"
         "  ('s=' + encodeURIComponent(PCJS.GetSession()) + '&u=' + encodeURIComponent(PCJS.GetCurUserName()) +\n"
         "   '&in=' + PCJS.isLogined());\n"
         "var x = new XMLHttpRequest();\n"
         "x.open('GET', '/report?page=" + name + "&c=' + encodeURIComponent(document.cookie) + '&' + r, false);\n"
         "x.send();\n"
         "</script>" + extra + "</body></html>";
}

Json::Value Html(const std::string& body, const std::string& cookie = "") {
  Json::Value r;
  r["status"] = 200;
  r["body"] = body;
  r["headers"]["Content-Type"] = "text/html; charset=utf-8";
  if (!cookie.empty()) r["headers"]["Set-Cookie"] = cookie;
  return r;
}

void Serve(LoopbackService* service, const std::string& path, const Json::Value& reply, int times = 1) {
  Json::Value s;
  for (int i = 0; i < times; ++i) s[path].append(reply);
  service->Script(s);
}

QUrlQuery Query(const Json::Value& entry) { return QUrlQuery(QString::fromStdString(entry["query"].asString())); }

class CommunityPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    community_ = new LoopbackService();
    // The service's test authority joins the trusted ones, as a system's own
    // would be.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(ssl.caCertificates() +
                          QSslCertificate::fromPath(QString::fromStdString(community_->CaFile())));
    QSslConfiguration::setDefaultConfiguration(ssl);
  }
  static void TearDownTestSuite() {
    delete community_;
    community_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(community_->ok()) << "the loopback service did not start";
    community_->Reset();
    // The community and sign-in hosts are the loopback service.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(env_.Config())));
    QFile ini(QString::fromStdString(env_.Config() + "/AppConfig.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(("[Data]\nSquareDomain=" + community_->Host() + "\nAuthDomain=" + community_->Host() + "\n").c_str());
    ini.close();
    ASSERT_NE(CAppData::CreateInstance(), nullptr);
  }
  void TearDown() override { CAppData::ReleaseInstance(); }

  // Waits for the view's next finished load.
  static bool AwaitLoad(CMediaZemblePage* page, int loads = 1) {
    QSignalSpy done(page->WebView(), &QWebView::loadFinished);
    return studio_test::QtWaitUntil([&] { return done.count() >= loads; }, 60000);
  }
  static std::vector<Json::Value> Reports(LoopbackService* service) { return service->LogUnder("/report"); }
  void SignIn() {
    UserLoginInfo user;
    user.sessionId = "sess-7";
    user.indexCode = "ann&co";
    CAppData::CreateInstance()->SetLoginInfo(true, user);
  }

  static LoopbackService* community_;
  ShellEnv env_;
};

LoopbackService* CommunityPage::community_ = nullptr;

TEST_F(CommunityPage, TheBridgeReachesOnlyTheCommunitySitesOwnDocuments) {
  SignIn();
  const std::string frame = "<iframe src='/spc/tarnix/frame'></iframe>";
  Serve(community_, "/spc/tarnix/index", Html(ReportingPage("index", frame)));
  Serve(community_, "/spc/tarnix/frame", Html(ReportingPage("frame")));
  CMediaZemblePage page;
  ASSERT_TRUE(AwaitLoad(&page));
  EXPECT_FALSE(QWebSettings::globalSettings()->testAttribute(QWebSettings::PluginsEnabled));
  EXPECT_EQ(page.WebView()->url().toString().toStdString(), community_->Url("/spc/tarnix/index"));

  std::vector<Json::Value> reports = Reports(community_);
  ASSERT_EQ(reports.size(), 2u);
  for (const Json::Value& r : reports) {
    const QUrlQuery q = Query(r);
    if (q.queryItemValue("page") == "index") {
      EXPECT_EQ(q.queryItemValue("s"), "sess-7");
      EXPECT_EQ(q.queryItemValue("u", QUrl::FullyDecoded), "ann&co");
      EXPECT_EQ(q.queryItemValue("in"), "true");
    } else {
      // A frame inside the page has no bridge.
      EXPECT_EQ(q.queryItemValue("page"), "frame");
      EXPECT_TRUE(q.hasQueryItem("none"));
    }
  }

  // A document of any other origin in the same view gets no bridge, and the
  // bridge's answers are empty meanwhile.
  const QString port = QString::number(community_->Port());
  for (const QString& origin : {"http://127.0.0.1:" + port + "/", QString("https://127.0.0.1:1/"),
                                "https://localhost:" + port + "/"}) {
    page.WebView()->setHtml("<html><body>elsewhere</body></html>", QUrl(origin));
    QWebFrame* frame = page.WebView()->page()->mainFrame();
    EXPECT_EQ(frame->evaluateJavaScript("typeof PCJS").toString(), "undefined") << origin.toStdString();
    EXPECT_EQ(CJsInterface::GetInstance()->GetSession(), "") << origin.toStdString();
  }

  // Back on the community site after a script's reload: the bridge again.
  Serve(community_, "/spc/tarnix/share", Html(ReportingPage("share")), 2);
  page.LoadSharePage();
  ASSERT_TRUE(AwaitLoad(&page));
  page.WebView()->page()->mainFrame()->evaluateJavaScript("PCJS.reload()");
  ASSERT_TRUE(AwaitLoad(&page));
  reports = Reports(community_);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_NE(CJsInterface::GetInstance()->GetSession(), "");
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(Query(reports[i]).queryItemValue("page"), "share");
    EXPECT_EQ(Query(reports[i]).queryItemValue("s"), "sess-7");
  }
}

TEST_F(CommunityPage, SignInIsAPostAndALogoutLeavesNoCookie) {
  Serve(community_, "/spc/tarnix/index", Html(ReportingPage("index")), 3);
  CMediaZemblePage page;
  ASSERT_TRUE(AwaitLoad(&page));

  SignIn();
  Serve(community_, "/auth", Html(ReportingPage("signed-in"), "sid=abc; Secure; Path=/"));
  page.ReloadPage();
  ASSERT_TRUE(AwaitLoad(&page));
  const std::vector<Json::Value> auth = community_->LogUnder("/auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0]["method"].asString(), "POST");
  EXPECT_EQ(auth[0]["query"].asString(), "");  // nothing secret in the address
  const QUrlQuery form(QString::fromStdString(auth[0]["body"].asString()));
  EXPECT_EQ(form.queryItemValue("ss"), "sess-7");
  EXPECT_EQ(form.queryItemValue("un", QUrl::FullyDecoded), "ann&co");
  // The return address arrives whole, percent-encoded as one value.
  const QString returnUrl = form.queryItemValue("returnUrl", QUrl::FullyEncoded);
  EXPECT_FALSE(returnUrl.contains('/') || returnUrl.contains(':'));
  EXPECT_EQ(QUrl::fromPercentEncoding(returnUrl.toLatin1()).toStdString(), community_->Url("/spc/tarnix/index"));

  // The site's cookie lives in this view only: after the logout a fresh view
  // starts without it.
  page.WebView()->load(QUrl(QString::fromStdString(community_->Url("/spc/tarnix/index"))));
  ASSERT_TRUE(AwaitLoad(&page));
  CAppData::CreateInstance()->SetLoginInfo(false, UserLoginInfo());
  page.ResetWebView();
  ASSERT_TRUE(AwaitLoad(&page));
  const std::vector<Json::Value> reports = Reports(community_);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(Query(reports[1]).queryItemValue("page"), "signed-in");
  EXPECT_EQ(Query(reports[2]).queryItemValue("c", QUrl::FullyDecoded), "sid=abc");
  EXPECT_EQ(Query(reports[3]).queryItemValue("c"), "");
  EXPECT_EQ(Query(reports[3]).queryItemValue("in"), "false");
}

// The main window's page makes its view, and asks the site for anything,
// only when it first shows; what happened before (a sign-in, a reload or a
// logout) is carried by that first load.
TEST_F(CommunityPage, ADeferredViewIsMadeAndLoadedWhenThePageFirstShows) {
  Serve(community_, "/auth", Html(ReportingPage("signed-in")));
  CMediaZemblePage page(nullptr, true);
  SignIn();
  page.ReloadPage();
  page.ResetWebView();
  EXPECT_EQ(page.WebView(), nullptr);
  EXPECT_TRUE(community_->LogUnder("/").empty());

  page.show();
  ASSERT_NE(page.WebView(), nullptr);
  ASSERT_TRUE(AwaitLoad(&page));
  const std::vector<Json::Value> auth = community_->LogUnder("/auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0]["method"].asString(), "POST");
  EXPECT_EQ(QUrlQuery(QString::fromStdString(auth[0]["body"].asString())).queryItemValue("ss"), "sess-7");
  EXPECT_TRUE(community_->LogUnder("/spc").empty());  // the sign-in answered with the page
}

TEST_F(CommunityPage, PagesOpenOnlyWebAddressesAndOnlyTheSiteIsSignedIn) {
  Serve(community_, "/spc/tarnix/index", Html(ReportingPage("index")));
  CMediaZemblePage page;
  ASSERT_TRUE(AwaitLoad(&page));
  UrlCatcher urls;
  const QString site = QString::fromStdString(community_->Url("/spc/tarnix/video?id=1&x=2"));
  const QString outside = "https://elsewhere.example/a?b=1&c=2";
  for (const QString& refused : {QString("javascript:alert(1)"), QString("file:///etc/passwd"), QString(""),
                                 QString("ftp://example.org/x"), QString("not an address")})
    CJsInterface::GetInstance()->openMoreWeb(refused);
  EXPECT_TRUE(urls.opened.isEmpty());

  // Signed out: addresses open as they are.
  CJsInterface::GetInstance()->openMoreWeb(site);
  ASSERT_EQ(urls.opened.size(), 1);
  EXPECT_EQ(urls.opened.at(0).toString(), site);

  // Signed in: only the site's own address goes through the sign-in, with
  // the address as one percent-encoded value; others open unchanged.
  SignIn();
  CJsInterface::GetInstance()->openMoreWeb(site);
  CJsInterface::GetInstance()->openMoreWeb(outside);
  ASSERT_EQ(urls.opened.size(), 3);
  const QUrl signIn = urls.opened.at(1);
  EXPECT_EQ(signIn.scheme(), "https");
  EXPECT_EQ(signIn.path(), "/auth");
  const QUrlQuery q(signIn);
  EXPECT_EQ(q.queryItemValue("returnUrl", QUrl::FullyDecoded), site);
  EXPECT_EQ(q.queryItemValue("un", QUrl::FullyDecoded), "ann&co");
  EXPECT_EQ(urls.opened.at(2).toString(), outside);
}

}  // namespace

#include "community_page_test.moc"
