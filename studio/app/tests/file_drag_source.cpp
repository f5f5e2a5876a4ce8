// A second X client that drags files onto a point of the screen, as a file
// manager does: it shows a small window, and moves the real pointer through
// the X server's test extension (press on its window, a drag to the target,
// release), so that its QDrag and the target window talk the XDND protocol.
//
//   file_drag_source X Y FILE...
//
// X and Y are root-window coordinates of the drop. The exit code is 0 when
// the target took the files (copy), 1 when it refused them, 2 on bad
// arguments or no display, 3 when the drag never started.
#include <QApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// Qt's X11 platform keeps its connection's objects to the end of the process.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

constexpr qint64 kGiveUpMs = 90000;

// The window the drag starts from: a press and a move on it start the drag.
class Source : public QWidget {
 public:
  explicit Source(const QStringList& files) : files_(files) {
    setWindowTitle("files");
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setFixedSize(120, 80);
    setStyleSheet("background: rgb(40, 90, 160);");
  }
  // The drag is a child and goes with the window: its end must no longer
  // reach a window half destroyed.
  ~Source() override { onDragEnd = nullptr; }
  bool Started() const { return started_; }
  // The target under the pointer has answered that it takes the files.
  bool Accepted() const { return accepted_; }
  Qt::DropAction Result() const { return result_; }
  std::function<void()> onDragEnd;

 protected:
  void mousePressEvent(QMouseEvent* event) override { pressed_ = event->button() == Qt::LeftButton; }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!pressed_ || started_ || !(event->buttons() & Qt::LeftButton)) return;
    started_ = true;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& file : files_) urls.append(QUrl::fromLocalFile(file));
    mime->setUrls(urls);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    connect(drag, &QDrag::actionChanged, this, [this](Qt::DropAction action) { accepted_ = action == Qt::CopyAction; });
    result_ = drag->exec(Qt::CopyAction);
    // The drop is not over yet: the target fetches the files from this
    // client and then says it has finished, and only then does the drag go.
    if (drag) connect(drag, &QObject::destroyed, this, [this] { EndDrag(); });
    QTimer::singleShot(15000, this, [this] { EndDrag(); });
  }

 private:
  void EndDrag() {
    if (onDragEnd) onDragEnd();
  }

  QStringList files_;
  bool pressed_ = false;
  bool started_ = false;
  bool accepted_ = false;
  Qt::DropAction result_ = Qt::IgnoreAction;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: file_drag_source X Y FILE...\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QPoint target(std::atoi(argv[1]), std::atoi(argv[2]));
  QStringList files;
  for (int i = 3; i < argc; ++i) files.append(QString::fromLocal8Bit(argv[i]));
  Display* display = XOpenDisplay(nullptr);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
    std::fprintf(stderr, "file_drag_source: no display with the test extension\n");
    return 2;
  }

  Source source(files);
  // Away from the target: the source window must not cover the drop point.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  source.move(target.x() < screen.width() / 2 ? screen.width() - 160 : 20, 20);
  source.show();

  // The pointer's way, one step every 40 ms: onto the source window, pressed,
  // a few pixels to start the drag, then in steps to the target, a rest there
  // while the target answers, and the release.
  std::vector<std::function<void()>> steps;
  auto motion = [display](QPoint p) {
    return [display, p] {
      XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
      XFlush(display);
    };
  };
  auto button = [display](bool down) {
    return [display, down] {
      XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
      XFlush(display);
    };
  };
  QTimer walker;
  size_t next = 0;
  bool released = false;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&walker, &QTimer::timeout, [&] {
    if (steps.empty()) {
      // The window's place is known once the window manager has mapped it.
      if (!source.isVisible() || !source.windowHandle() || !source.windowHandle()->isExposed()) return;
      const QPoint start = source.mapToGlobal(source.rect().center());
      steps.push_back(motion(start));
      steps.push_back([] {});
      steps.push_back(button(true));
      for (int i = 1; i <= 4; ++i) steps.push_back(motion(start + QPoint(6 * i, 4 * i)));
      const QPoint from = start + QPoint(24, 16);
      for (int i = 1; i <= 12; ++i) steps.push_back(motion(from + (target - from) * i / 12));
      for (int i = 0; i < 8; ++i) steps.push_back(motion(target + QPoint(i % 2, 0)));
    }
    if (next < steps.size()) {
      steps[next++]();
    } else if (!released && source.Accepted()) {
      // Dropped only once the target has said it takes the files: a busy
      // target answers late, and a drop before its answer is refused.
      button(false)();
      released = true;
    } else if (!released) {
      motion(target + QPoint(static_cast<int>(next++ % 2), 0))();
    }
    // A loaded machine answers the drag's messages slowly; a target that
    // has not taken the files in this time never will.
    if (clock.elapsed() > kGiveUpMs) app.exit(3);
  });
  source.onDragEnd = [&] { app.exit(source.Result() == Qt::CopyAction ? 0 : 1); };
  walker.start(40);
  const int code = app.exec();
  XCloseDisplay(display);
  if (!source.Started()) return 3;
  return code;
}
