// The skin plug-in, loaded from the program folder's skins/ as the program
// loads it: its resources appear on load and vanish on unload, and every
// language table, picture and style sheet the program's windows name is there.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMovie>
#include <QPixmap>
#include <QPluginLoader>
#include <QSet>
#include <QRegularExpression>
#include <QTextStream>
#include <QWidget>

#include <cmath>
#include <map>
#include <vector>

#include "skin_interface.h"

// fontconfig keeps its configuration for the life of the process, and Qt's
// offscreen platform does not free its screen objects. The frames named here
// are the only ones the fast unwinder sees in those reports; the skin itself
// allocates nothing.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libqoffscreen.so\n"
         "leak:QScreen::QScreen\n"
         "leak:QPlatformScreen::QPlatformScreen\n"
         "leak:QWindowSystemInterface::handleScreenAdded\n"
         "leak:ExternalRefCountData::getAndRef\n"
         "leak:QObject::QObject\n";
}

namespace {

// One application object for the whole run, kept until the process ends.
QApplication* App() {
  static int argc = 1;
  static char name[] = "lintaro_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// The plug-in stays loaded for the rest of the process, as in the program.
void LoadSkin() {
  App();
  QPluginLoader loader(LINTARO_PLUGIN);
  ASSERT_TRUE(loader.load()) << qPrintable(loader.errorString());
}

QStringList ReadLines(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << qPrintable(path);
  QStringList lines;
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    if (!line.isEmpty() && !line.startsWith('#')) lines << line;
  }
  return lines;
}

TEST(Skin, LoadingRegistersBothResourceSetsAndUnloadingRemovesThem) {
  App();
  const QStringList probes = {":/LanguageParser/Language_en.xml", ":/Qss/Qss/MainWnd.css",
                              ":/Common/Image/Common/but_01_bg_normal.png"};
  QPluginLoader loader(LINTARO_PLUGIN);
  // Qt 5's plug-in loader keeps libraries loaded by default (as the program
  // relies on); the hint is cleared so that unload really unloads.
  EXPECT_TRUE(loader.loadHints() & QLibrary::PreventUnloadHint);
  loader.setLoadHints(QLibrary::LoadHints());
  EXPECT_TRUE(QFileInfo(LINTARO_PLUGIN).path().endsWith("/bin/skins"));
  EXPECT_EQ(QFileInfo(LINTARO_PLUGIN).fileName(), "libLintaro.so");
  for (const QString& p : probes) EXPECT_FALSE(QFile::exists(p)) << qPrintable(p);

  ASSERT_TRUE(loader.load()) << qPrintable(loader.errorString());
  for (const QString& p : probes) EXPECT_TRUE(QFile::exists(p)) << qPrintable(p);
  EXPECT_EQ(loader.metaData().value("IID").toString(), "com.Korrun.MediaEdit.ISkinInterface1.1");

  // Unloading without ever asking for the object.
  ASSERT_TRUE(loader.unload());
  for (const QString& p : probes) EXPECT_FALSE(QFile::exists(p)) << qPrintable(p);

  // Again, now with the object made: unloading deletes it and the resources go.
  ASSERT_TRUE(loader.load());
  QObject* first = loader.instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(loader.instance(), first);
  EXPECT_STREQ(first->metaObject()->className(), "Lintaro");
  EXPECT_EQ(first->metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
  ISkinInterface* skin = qobject_cast<ISkinInterface*>(first);
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(skin->GetSkinName(), "Lintaro");
  EXPECT_EQ(first->qt_metacast("ISkinInterface"), static_cast<void*>(skin));
  EXPECT_EQ(first->qt_metacast(nullptr), nullptr);
  ASSERT_TRUE(loader.unload());
  for (const QString& p : probes) EXPECT_FALSE(QFile::exists(p)) << qPrintable(p);
}

struct Table {
  QString file;
  QString newline;
  std::vector<std::pair<QString, QString>> entries;  // key, text in file order
};

Table ReadTable(const QString& name) {
  Table t;
  t.file = name;
  QFile file(":/LanguageParser/" + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(name);
  const QByteArray bytes = file.readAll();
  EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF")) << qPrintable(name) << ": no byte-order mark";
  t.newline = bytes.contains("\r\n") ? "\r\n" : "\n";
  EXPECT_EQ(bytes.count("\n"), bytes.count(t.newline.toLatin1())) << qPrintable(name) << ": mixed line ends";
  QDomDocument doc;
  QString error;
  EXPECT_TRUE(doc.setContent(bytes, &error)) << qPrintable(name) << ": " << qPrintable(error);
  EXPECT_EQ(doc.documentElement().tagName(), "Language");
  for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    EXPECT_EQ(e.tagName(), "String");
    t.entries.emplace_back(e.attribute("Key"), e.text());
  }
  return t;
}

// Every table holds the keys of the list the program looks up, in that list's
// order, with the exceptions named here.
TEST(Skin, EveryLanguageTableHoldsEveryKey) {
  LoadSkin();
  const QStringList keys = ReadLines(LINTARO_TEST_DIR "/language_keys.txt");
  ASSERT_GT(keys.size(), 200);
  const QString video = "IDS_TarnixStudio_Video";
  ASSERT_EQ(keys.count(video), 2);

  struct Case {
    QString file;
    QString newline;
    QStringList missing;
    QStringList repeated;  // kept a second time at the end of the table
  };
  const std::vector<Case> cases = {
      {"Language_en.xml", "\r\n", {}, {}},
      {"Language_zh_chs.xml", "\n", {}, {}},
      {"Language_German.xml", "\n", {}, {"IDS_TarnixStudio_ImportErrorTitle", "IDS_TarnixStudio_ImportErrorInfo"}},
      {"Language_Italian.xml", "\r\n", {"IDS_TarnixStudio_AboutBrief"}, {}},
  };
  std::map<QString, std::map<QString, QString>> texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const Table t = ReadTable(c.file);
    EXPECT_EQ(t.newline, c.newline);
    QStringList expected;
    for (const QString& k : keys)
      if (!c.missing.contains(k)) expected << k;
    expected << c.repeated;
    QStringList got;
    for (const auto& e : t.entries) {
      got << e.first;
      texts[c.file][e.first] = e.second;
      // Texts are empty only where the table leaves them so on purpose.
      if (e.first != "IDS_TarnixStudio_AboutBrief") {
        EXPECT_FALSE(e.second.isEmpty()) << qPrintable(e.first);
      }
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(got.contains("IDS_TarnixStudio_Font_ST"));
  }
  // The slogan shows only in Chinese.
  EXPECT_TRUE(texts["Language_en.xml"]["IDS_TarnixStudio_AboutBrief"].isEmpty());
  EXPECT_TRUE(texts["Language_German.xml"]["IDS_TarnixStudio_AboutBrief"].isEmpty());
  EXPECT_FALSE(texts["Language_zh_chs.xml"]["IDS_TarnixStudio_AboutBrief"].isEmpty());
  // Each table is in its own language: no Chinese text is left in the
  // others (the sign-in, publish and cloud error texts included); a few
  // names and shared words (OK, Video, Feedback) stay the same, most texts
  // do not.
  const QRegularExpression han("[\\x{4e00}-\\x{9fff}]");
  for (const char* file : {"Language_en.xml", "Language_German.xml", "Language_Italian.xml"})
    for (const auto& kv : texts[file]) EXPECT_FALSE(han.match(kv.second).hasMatch()) << file << " " << qPrintable(kv.first);
  for (const char* other : {"Language_German.xml", "Language_Italian.xml", "Language_zh_chs.xml"}) {
    int same = 0, translated = 0;
    for (const auto& kv : texts["Language_en.xml"]) {
      if (!texts[other].count(kv.first)) continue;
      (texts[other][kv.first] == kv.second ? same : translated)++;
    }
    EXPECT_LT(same * 5, translated) << other;
  }
  // The subtitle font names: in each table's own script, seven different
  // names in each.
  for (const Case& c : cases) {
    QSet<QString> names;
    for (const auto& kv : texts[c.file]) {
      if (!kv.first.startsWith("IDS_TarnixStudio_Font_")) continue;
      names.insert(kv.second);
      EXPECT_EQ(han.match(kv.second).hasMatch(), c.file == "Language_zh_chs.xml") << qPrintable(c.file + " " + kv.second);
    }
    EXPECT_EQ(names.size(), 7) << qPrintable(c.file);
  }
  // Spot checks.
  EXPECT_EQ(texts["Language_en.xml"]["IDS_Global_Cut"], "Cut");
  EXPECT_EQ(texts["Language_en.xml"]["IDS_TarnixStudio_ImportErrorInfo"].left(1), " ");
  EXPECT_EQ(texts["Language_German.xml"]["IDS_Global_Cancel"], "Abbrechen");
  EXPECT_EQ(texts["Language_Italian.xml"]["IDS_Global_Cancel"], "Annulla");
  EXPECT_EQ(texts["Language_zh_chs.xml"]["IDS_Global_Cancel"], QString::fromUtf8("取消"));
}

// Every picture the program's windows name exists, loads, and has the size
// they rely on where they rely on one.
TEST(Skin, EveryNamedPictureLoadsAtItsSize) {
  LoadSkin();
  const QStringList lines = ReadLines(LINTARO_TEST_DIR "/pictures.txt");
  ASSERT_GT(lines.size(), 150);
  for (const QString& line : lines) {
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    const QString path = ":/" + f[0];
    QPixmap pixmap(path);
    EXPECT_FALSE(pixmap.isNull()) << qPrintable(path);
    if (f.size() == 3) {
      EXPECT_EQ(pixmap.width(), f[1].toInt()) << qPrintable(path);
      EXPECT_EQ(pixmap.height(), f[2].toInt()) << qPrintable(path);
    }
    if (path.endsWith(".gif")) {
      // The animations move: several frames, each readable to the end.
      QMovie movie(path);
      EXPECT_GT(movie.frameCount(), 1) << qPrintable(path);
      for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_TRUE(movie.jumpToFrame(i)) << qPrintable(path) << " frame " << i;
        EXPECT_EQ(movie.currentImage().size(), pixmap.size()) << qPrintable(path);
      }
    }
  }
}

// The button pictures the windows write white text on: the middle of each,
// where the text lies, stands out from white by the WCAG contrast ratio of
// 4.5 or more, in every state the user sees the text in.
TEST(Skin, ButtonPicturesUnderWhiteTextRead) {
  LoadSkin();
  const auto luminance = [](QRgb rgb) {
    auto linear = [](int value) {
      const double c = value / 255.0;
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
  };
  const char* const pictures[] = {
      "Common/Image/Common/but_01_bg_normal.png", "Common/Image/Common/but_01_bg_hover.png",
      "Common/Image/Common/but_01_bg_press.png",  "Common/Image/Common/but_02_bg_normal.png",
      "Common/Image/Common/but_03_bg_normal.png", "Common/Image/Common/but_03_bg_hover.png",
      "Common/Image/Common/but_03_bg_press.png",  "MainWnd/Image/MainWnd/but_bg_login_1_normal.png",
  };
  for (const char* name : pictures) {
    const QImage picture(QString(":/") + name);
    ASSERT_FALSE(picture.isNull()) << name;
    const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2);
    ASSERT_EQ(qAlpha(middle), 255) << name;
    EXPECT_GE(1.05 / (luminance(middle) + 0.05), 4.5) << name << " " << qPrintable(QColor(middle).name());
  }
}

QString CapturedWarnings;
void CaptureWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type != QtDebugMsg && type != QtInfoMsg) CapturedWarnings += msg + "\n";
}

// The style sheets are UTF-8 with a byte-order mark, parse without a warning
// and name only pictures that exist.
TEST(Skin, StyleSheetsParseAndNameExistingPictures) {
  LoadSkin();
  const QStringList sheets = {"MainWnd.css",         "MainWnd_Overseas.css",        "CMediaShareFm.css",
                              "MediaOwnPage.css",    "CImportMediaListErrorFm.css", "CZembleShareMediaDlg.css",
                              "MediaZemblePage.css"};
  const QRegularExpression url("url\\(\\s*([^)\\s]+)\\s*\\)");
  for (const QString& name : sheets) {
    SCOPED_TRACE(name.toStdString());
    QFile file(":/Qss/Qss/" + name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains(QString::fromUtf8("微软雅黑")) || !text.contains("font"));
    for (auto it = url.globalMatch(text); it.hasNext();) {
      const QString target = it.next().captured(1);
      EXPECT_TRUE(QFile::exists(target)) << qPrintable(target);
    }
    CapturedWarnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(CaptureWarnings);
    QWidget widget;
    widget.setStyleSheet(text);
    widget.ensurePolished();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(CapturedWarnings.isEmpty()) << qPrintable(CapturedWarnings);
  }
}

// The other editions' main sheet differs only in the navigation buttons' size.
TEST(Skin, OverseasMainSheetDiffersOnlyInNavigationFontSize) {
  LoadSkin();
  QFile domestic(":/Qss/Qss/MainWnd.css");
  QFile overseas(":/Qss/Qss/MainWnd_Overseas.css");
  ASSERT_TRUE(domestic.open(QIODevice::ReadOnly));
  ASSERT_TRUE(overseas.open(QIODevice::ReadOnly));
  const QStringList a = QString::fromUtf8(domestic.readAll()).split('\n');
  const QStringList b = QString::fromUtf8(overseas.readAll()).split('\n');
  ASSERT_EQ(a.size(), b.size());
  int differing = 0;
  for (int i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++differing;
    EXPECT_TRUE(a[i].contains("font-size: 16px")) << qPrintable(a[i]);
    EXPECT_EQ(QString(a[i]).replace("16px", "14px"), b[i]);
    EXPECT_TRUE(a[i - 1].contains("#pBtnZemble")) << qPrintable(a[i - 1]);
  }
  EXPECT_EQ(differing, 1);
}

// The style sheet check must be able to fail: a broken sheet warns.
TEST(Skin, BrokenStyleSheetIsCaught) {
  App();
  CapturedWarnings.clear();
  QtMessageHandler previous = qInstallMessageHandler(CaptureWarnings);
  QWidget widget;
  widget.setStyleSheet("QWidget { color: red; ");
  widget.ensurePolished();
  qInstallMessageHandler(previous);
  EXPECT_FALSE(CapturedWarnings.isEmpty());
}

}  // namespace
