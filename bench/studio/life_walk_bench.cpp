// The program's resident memory through a new user's first session, in
// process over the program's own start-up (studio_start), under a real or
// virtual X server: the window up, clips imported into the library (their
// thumbnails and key frames made), every page walked (start, workshop, my
// movies, community, the import dialog, the help guide, the timeline with
// the first clip on it previewed a few seconds before), then idle.
//   life_walk_bench [--card <folder>] <clip>...
//                               prints the resident size per stage, what
//                               the heap holds free (the size after
//                               malloc_trim) and the number of threads,
//                               and how long the import dialog took to
//                               come up: until its opening call returned
//                               and until its window was on the screen.
//                               With --card the folder is a camera card in
//                               the machine (the removable-disk watcher
//                               lists it) from the start.
// Run it from the program folder (bin/), as the program runs, with the
// user's folders pointing at a fresh tree.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QVector>
#include <QWindow>

#include <malloc.h>

#include <cstdio>

#include "CPexoApplication.h"
#include "MediaEditStudio.h"
#include "QUSBManager.h"
#include "StudioPages.h"
#include "TimelineModel.h"
#include "studio_start.h"

namespace {

// A number field of /proc/self/status ("VmRSS:", "Threads:").
long Status(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').first().toLong();
  return -1;
}

// Turns the event loop for ms milliseconds (a benchmark's pause, not a test's).
void Turn(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void Report(const char* stage) {
  const long rss = Status("VmRSS:");
  malloc_trim(0);
  std::printf("%-10s %7.1f MB   (after malloc_trim %7.1f MB, %ld threads)\n", stage, rss / 1024.0,
              Status("VmRSS:") / 1024.0, Status("Threads:"));
  std::fflush(stdout);
}

// Closes the modal dialog the walk opened, once it shows.
void CloseNextModal() {
  auto* timer = new QTimer;
  timer->setInterval(200);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      Turn(1500);  // let it draw and load what it shows
      modal->reject();
      timer->deleteLater();
    }
  });
  timer->start();
}

}  // namespace

int main(int argc, char** argv) {
  CPexoApplication app(argc, argv, "Tarnix");
  if (PrepareStudio(app) >= 0) return 1;
  QVector<QString> clips;
  for (int i = 1; i < argc; ++i) {
    if (QByteArray(argv[i]) == "--card" && i + 1 < argc) {
      const QString card = QString::fromLocal8Bit(argv[++i]);
      QUSBManager::GetInstance()->SetDiskSource([card] { return QVector<QString>{card}; });
      continue;
    }
    clips.append(QString::fromLocal8Bit(argv[i]));
  }
  {
    MediaEditStudio window;
    ShowStudio(window);
    Turn(3000);
    Report("window");

    window.On_CreateNewMovie(1, QString());
    window.On_ImportFiles(clips);
    Turn(15000);
    Report("imported");

    // The first clip put on the timeline,
    // previewed for a few seconds, then paused where it stands.
    auto* workshop = qobject_cast<RollbackPageBase*>(window.WorkshopPageWidget());
    TimelineModel* timeline = window.Timeline();
    if (!clips.isEmpty() && workshop && timeline &&
        StudioPages::AddResFileToEditLineAt(workshop, clips.first(), -1, true)) {
      Turn(1000);
      timeline->Play();
      Turn(4000);
      timeline->PauseIfPlaying();
      Turn(1000);
      Report("previewed");
    }

    window.On_ShowMediaOwnPage();
    Turn(2000);
    window.On_ShowMediaZemblePage();
    Turn(3000);
    window.On_ShowMediaEditPage();
    Turn(2000);
    {
      QElapsedTimer opening;
      opening.start();
      window.On_ImportBtnClicked();
      const qint64 returned = opening.elapsed();
      QWidget* dialog = nullptr;
      while (opening.elapsed() < 30000) {
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top != &window && top->isVisible() && top->inherits("QDialog")) dialog = top;
        if (dialog && dialog->windowHandle() && dialog->windowHandle()->isExposed()) break;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
      }
      std::printf("import    the opening call returned after %lld ms, the dialog on the screen after %lld ms\n",
                  returned, opening.elapsed());
      std::fflush(stdout);
    }
    Turn(3000);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != &window && top->isVisible() && top->inherits("QDialog")) top->hide();
    CloseNextModal();
    window.On_Study();
    Turn(1000);
    window.On_GotoStartPage();
    Turn(3000);
    Report("walked");

    Turn(10000);
    Report("idle");
  }
  ReleaseStudio(false);
  RemoveRunTempFiles();
  return 0;
}
