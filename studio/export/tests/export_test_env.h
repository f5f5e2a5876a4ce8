// What the export tests share: the user's folders moved into a private
// temporary tree for the whole test program (CAppData keeps its settings
// file from its first use), the media folder, the English test table, and a
// helper that answers the modal dialog a call is about to run.
#ifndef STUDIO_EXPORT_TESTS_EXPORT_TEST_ENV_H
#define STUDIO_EXPORT_TESTS_EXPORT_TEST_ENV_H

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QDir>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "CAppData.h"
#include "CLanguageParser.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace export_test {

// The user's folders and the media folder, made on first use (before the
// engine or the settings object is made).
inline const studio_test::TempDir& Folders() {
  static studio_test::TempDir* dir = [] {
    auto* d = new studio_test::TempDir();
    for (const char* name : {"home", "config", "cache", "data", "media"}) QDir().mkpath(QString::fromStdString(d->File(name)));
    setenv("HOME", d->File("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", d->File("config").c_str(), 1);
    setenv("XDG_CACHE_HOME", d->File("cache").c_str(), 1);
    setenv("XDG_DATA_HOME", d->File("data").c_str(), 1);
    CLanguageParser::GetInstance()->LoadStringFile(CLanguageParser::kEnglish);
    return d;
  }();
  return *dir;
}

// The media folder, set as the current one; emptied of files.
inline QString MediaFolder() {
  const QString folder = QString::fromStdString(Folders().File("media"));
  CAppData::CreateInstance()->SetCurrentMediaPath(folder);
  QDir dir(folder);
  for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
  return folder;
}

// Runs answer(dialog) on the next modal dialog that opens within limit ms
// (polled from the event loop); the poller deletes itself afterwards.
inline void AnswerModal(std::function<void(QWidget*)> answer, int limit = 20000) {
  auto* timer = new QTimer();
  auto tries = std::make_shared<int>(limit / 20);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, tries, answer] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr && --*tries > 0) return;
    timer->stop();
    timer->deleteLater();
    if (modal != nullptr) answer(modal);
  });
  timer->start();
}

// A clip of the media set's editing folder.
inline QString Media(const char* name) {
  return QString::fromStdString(studio_test::MediaPath(std::string("kestrin/") + name));
}

// A file of the program folder, given relative to it.
inline QString ProgramFile(const QString& relative) { return QCoreApplication::applicationDirPath() + "/" + relative; }

// What ffprobe says of a file: one "key=value" per line (codec names, the
// picture size, the duration).
inline QStringList ProbeLines(const QString& path) {
  std::string out;
  if (studio_test::RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
                               "-of", "default=noprint_wrappers=1", path.toStdString()},
                              &out) != 0)
    return {};
  return QString::fromStdString(out).split('\n', Qt::SkipEmptyParts);
}

}  // namespace export_test

#endif  // STUDIO_EXPORT_TESTS_EXPORT_TEST_ENV_H
