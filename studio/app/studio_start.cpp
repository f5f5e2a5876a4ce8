#include "studio_start.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <utility>

#include <malloc.h>

#include <cstdio>

#include "CAppData.h"
#include "CLanguageParser.h"
#include "CHintMsgDlg.h"
#include "CPexoApplication.h"
#include "CommonHelper.h"
#include "EditOperator.h"
#include "LanguageSetting.h"
#include "MediaEditStudio.h"
#include "StudioPages.h"
#include "app_account_host.h"
#include "log_printf.h"
#include "studio_wiring.h"
#include "WritableFolders.h"

// The language type of the program folder's LanguageSetting.xml; 2 when the
// file cannot be read.
namespace {

unsigned int ReadLanguageSettingType() {
  return ::ReadLanguageSettingType(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

// Names each folder the program cannot write to, in the log and to the user,
// and lets the program go on: what does not need the folder still works.
void WarnOfUnwritableFolders(QWidget* window) {
  const QVector<UnwritableFolder> folders = FindUnwritableFolders();
  if (folders.isEmpty()) return;
  QStringList lines;
  for (const UnwritableFolder& f : folders) {
    NS_LOG_ERROR("cannot write to %s (%s)", f.folder.toUtf8().constData(), f.use.toUtf8().constData());
    lines << f.text;
  }
  auto* hint = new Fennix::CHintMsgDlg(window);
  hint->setAttribute(Qt::WA_DeleteOnClose);
  hint->setHintText(lines.join(QLatin1Char('\n')));
  hint->showBtn(0);
  hint->show();
  NS_LOG_INFO("folder message shown");
}

// Runs work once, as soon as window shows on the screen: its window exposed
// means the X server has mapped it where the window manager put it. A box
// centred over the window before then is centred on where the window was
// asked to go, or on where it stood before the server heard of the move.
class WhenExposed : public QObject {
 public:
  WhenExposed(QWidget* window, std::function<void()> work) : QObject(window), window_(window), work_(std::move(work)) {
    QWindow* handle = window->windowHandle();
    if (handle && !handle->isExposed()) {
      handle->installEventFilter(this);
      return;
    }
    Run();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
      watched->removeEventFilter(this);
      Run();
    }
    return false;
  }

 private:
  // After the exposure's own painting.
  void Run() {
    QTimer::singleShot(0, window_, work_);
    deleteLater();
  }

  QWidget* window_;
  std::function<void()> work_;
};

}  // namespace

int PrepareStudio(CPexoApplication& app) {
  // Blocks of 128 KiB and more (decoder memory, pictures, frame buffers) are
  // mapped apart and given back when freed. By default the C library raises
  // that threshold after the first such block is freed and serves the next
  // ones from its heaps, whose pages stay resident after the previews and
  // decoders that used them have ended (about 40 MB at idle after a walk
  // through the pages), and where a decoder's untouched memory is no longer
  // untouched. Set before the engine or any decoder starts.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Qt 5 reads every 8-bit text of the program (paths, built-in texts) as
  // UTF-8, so there are no codecs to settle here.
  const QString programFolder = QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
  QCoreApplication::addLibraryPath(programFolder + QDir::separator() + "plugins" + QDir::separator());
  if (app.IsRunning()) return 0;
  // The settings live from here until ReleaseStudio; no later call makes them.
  if (!CAppData::CreateInstance()) NS_LOG_ERROR("no settings object; the program runs on defaults");

  app.InitLog();
  if (!app.InstallQuitSignals()) NS_LOG_ERROR("quit signals not handled");
  app.InstallCrashHandler();
  const unsigned int languageType = ReadLanguageSettingType();
  CLanguageParser* language = CLanguageParser::GetInstance();
  if (!language) {
    // Without the language service no window can be built: say so and fail.
    NS_LOG_ERROR("no language service; the program stops");
    std::fprintf(stderr, "NubraStudio: no language service\n");
    app.UninitLog();
    CAppData::ReleaseInstance();
    return 1;
  }
  language->LoadStringFile(static_cast<int>(languageType));
  NS_LOG_INFO("language type %u", languageType);
  // The cloud client finds the sign-in state and the service's hosts in the
  // program's settings.
  AppAccountHost::Instance();
  // The parts built apart are connected before the window makes its pages.
  WireStudio();
  return -1;
}

void ShowStudio(MediaEditStudio& window) {
  window.show();
  // A later start of the program brings this window to the front.
  if (auto* app = qobject_cast<CPexoApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &CPexoApplication::raiseRequested, &window, [&window] {
      if (window.isMinimized()) window.showNormal();
      else window.show();
      window.raise();
      window.activateWindow();
      NS_LOG_INFO("main window raised");
    });
  }
  NS_LOG_INFO("main window shown");
  // Once the window is on the screen: the folders are tried by writing to
  // them, and a box naming one that cannot be written opens over it.
  new WhenExposed(&window, [&window] { WarnOfUnwritableFolders(&window); });
}

void RemoveRunTempFiles() {
  // This run's own temporary folder (prepared pictures, picture clips, the
  // music's sound files): the user's folder beside it may hold another
  // instance's, which keeps running with them.
  if (!CommonHelper::RemoveUserTempPath()) NS_LOG_ERROR("this run's temporary files could not all be removed");
}

void ReleaseStudio(bool logoutRunning) {
  EditOperator::ReleaseInstance();
  // A logout that outlived exit's wait still uses the cloud client, and the
  // client writes the signed-out record into the settings when the request
  // returns: leave both to the end of the process rather than delete them
  // under the thread. The settings are saved on every write, so nothing is lost.
  if (logoutRunning) return;
  StudioPages::ReleaseCloudClient();
  CAppData::ReleaseInstance();
}
