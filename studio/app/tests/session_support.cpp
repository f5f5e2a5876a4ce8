#include "session_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "CSkinButton.h"
#include "studio_qt_test.h"
#include "studio_test.h"

namespace session {

bool MakeUserMedia(const std::string& folder, UserMedia* media, std::string* errors) {
  media->clip1 = folder + "/beach.mp4";
  media->clip2 = folder + "/garden.mp4";
  media->photo = folder + "/photo.jpg";
  media->music = folder + "/music.mp3";
  // Each clip: a moving test picture of its own with a steady tone.
  struct Clip {
    const std::string* path;
    const char* picture;
    const char* tone;
  };
  const Clip clips[] = {
      {&media->clip1, "testsrc2=size=1280x720:rate=30:duration=3.5", "sine=frequency=440:duration=3.5"},
      {&media->clip2, "smptehdbars=size=1280x720:rate=30:duration=3.5", "sine=frequency=660:duration=3.5"},
  };
  for (const Clip& clip : clips) {
    if (studio_test::RunFfmpeg({"-f", "lavfi", "-i", clip.picture, "-f", "lavfi", "-i", clip.tone, "-c:v", "libx264",
                                "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-shortest",
                                *clip.path},
                               errors) != 0) {
      return false;
    }
  }
  media->mjpegAvi = folder + "/camera_mjpeg.avi";
  media->mpeg4Avi = folder + "/camera_mpeg4.avi";
  media->phone = folder + "/phone.mp4";
  struct Other {
    const std::string* path;
    const char* picture;
    std::vector<std::string> codecs;
  };
  const Other others[] = {
      {&media->mjpegAvi, "testsrc2=size=640x480:rate=25:duration=4", {"-c:v", "mjpeg", "-q:v", "4", "-c:a", "pcm_s16le"}},
      {&media->mpeg4Avi, "smptebars=size=854x480:rate=25:duration=4",
       {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {&media->phone, "testsrc=size=720x1280:rate=30:duration=4",
       {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"}},
  };
  for (const Other& other : others) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", other.picture, "-f", "lavfi", "-i",
                                          "sine=frequency=550:duration=4"};
    arguments.insert(arguments.end(), other.codecs.begin(), other.codecs.end());
    arguments.insert(arguments.end(), {"-shortest", *other.path});
    if (studio_test::RunFfmpeg(arguments, errors) != 0) return false;
  }
  return studio_test::RunFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=1", "-frames:v", "1", "-q:v", "3",
                                 media->photo},
                                errors) == 0 &&
         studio_test::RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=523:duration=8", "-c:a", "libmp3lame", "-b:a",
                                 "128k", media->music},
                                errors) == 0;
}

QWidget* FindVisible(QWidget* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name && root->isVisible()) return root;
  for (QWidget* child : root->findChildren<QWidget*>(name)) {
    if (child->isVisible()) return child;
  }
  return nullptr;
}

QWidget* FindTopLevel(const QString& name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (QWidget* found = FindVisible(top, name)) return found;
  }
  return nullptr;
}

bool WaitFor(const std::function<bool()>& condition, int ms) { return studio_test::QtWaitUntil(condition, ms); }

void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center()); }

struct Answerer::State {
  QTimer timer;
  QList<QPointer<QWidget>> answered;
};

Answerer::Answerer(const QString& name, std::function<void(QWidget*)> answer) : state_(new State) {
  State* state = state_;
  QObject::connect(&state->timer, &QTimer::timeout, [state, name, answer] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible() || (top->objectName() != name && !top->inherits(name.toLatin1().constData()))) continue;
      if (state->answered.contains(top)) continue;
      state->answered.append(top);
      answer(top);
      return;
    }
  });
  state->timer.start(100);
}

Answerer::~Answerer() { delete state_; }

int Answerer::Count() const { return state_->answered.size(); }

QString DescribeVisible(QWidget* root) {
  QString text;
  if (!root) return text;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (child->isVisible() && !child->objectName().isEmpty()) {
      text += QString("%1 (%2)\n").arg(child->objectName(), child->metaObject()->className());
    }
  }
  return text;
}

namespace {
QString artefactFolder = ARTEFACT_DIR;
}  // namespace

void SetArtefactFolder(const QString& below) {
  artefactFolder = below.isEmpty() ? QString(ARTEFACT_DIR) : QString(ARTEFACT_DIR) + "/" + below;
}

QString ArtefactPath(const QString& name) {
  QDir().mkpath(artefactFolder);
  return artefactFolder + "/" + name;
}

bool SaveScreenshot(QWidget* window, const QString& name) {
  // Let the server draw what the window last painted.
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
  if (shot.isNull() || shot.width() < 2) return false;
  return shot.save(ArtefactPath(name));
}

QRect ScreenBox(QWidget* window) {
  QRect box;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    xcb_translate_coordinates_reply_t* origin =
        geometry ? xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr)
                 : nullptr;
    if (origin) box = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    free(origin);
    free(geometry);
  }
  xcb_disconnect(c);
  return box;
}

bool OneColour(const QImage& image) {
  const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x)
      if (pixels.pixel(x, y) != pixels.pixel(0, 0)) return false;
  return true;
}

bool WaitForWindowManager(const QString& display, int ms) {
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const char name[] = "_NET_SUPPORTING_WM_CHECK";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  if (!atom) {
    xcb_disconnect(c);
    return false;
  }
  // The manager sets the property on the root window: each change of a root
  // property wakes the wait.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  QElapsedTimer clock;
  clock.start();
  bool running = false;
  while (!running) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    running = reply && xcb_get_property_value_length(reply) > 0;
    free(reply);
    const qint64 left = ms - clock.elapsed();
    if (running || left <= 0) break;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) free(event);
  }
  free(atom);
  xcb_disconnect(c);
  return running;
}

bool CompositorRunning(const QString& display) {
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  const char name[] = "_NET_WM_CM_S0";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
  bool owned = false;
  if (atom) {
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
    owned = owner && owner->owner != XCB_NONE;
    free(owner);
  }
  free(atom);
  xcb_disconnect(c);
  return owned;
}

QStringList StrayWindows(QWidget* main) {
  QStringList stray;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool server = !xcb_connection_has_error(c);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == main || !top->testAttribute(Qt::WA_WState_Created)) continue;
    const QString name = top->metaObject()->className();
    if (top->isVisible()) {
      stray << name + " (shown)";
      continue;
    }
    if (!server) continue;
    xcb_get_window_attributes_reply_t* reply =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(top->winId())), nullptr);
    if (reply && reply->map_state == XCB_MAP_STATE_VIEWABLE) {
      stray << name + QString(" (hidden, mapped %1x%2)").arg(top->width()).arg(top->height());
    }
    free(reply);
  }
  xcb_disconnect(c);
  return stray;
}

bool DragFilesFromOutside(const QPoint& target, const QStringList& files, QString* output) {
  QProcess helper;
  helper.setProcessChannelMode(QProcess::MergedChannels);
  QStringList arguments = {QString::number(target.x()), QString::number(target.y())};
  arguments.append(files);
  helper.start(FILE_DRAG_SOURCE, arguments);
  // The program answers the drag's messages while the helper runs.
  const bool ended = WaitFor([&] { return helper.state() == QProcess::NotRunning; }, 150000);
  if (!ended) {
    helper.kill();
    helper.waitForFinished(5000);
  }
  if (output) *output = QString::fromLocal8Bit(helper.readAll());
  return ended && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

namespace {

// The WCAG relative luminance of a colour.
double Luminance(QRgb rgb) {
  auto linear = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

// The box, in widget coordinates, that widget draws its text in.
QRect TextBox(QWidget* widget, QString* text) {
  QFont font = widget->font();
  QRect contents = widget->rect();
  Qt::Alignment alignment = Qt::AlignCenter;
  if (auto* skin = qobject_cast<CSkinButton*>(widget)) {
    // Draws its own text, centred in the whole button.
    *text = skin->CenterText();
    font = skin->CenterFont();
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    *text = label->text();
    contents = label->contentsRect();
    alignment = label->alignment();
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    *text = button->text();
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = *text;
    contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    *text = edit->displayText();
    contents = edit->contentsRect();
    alignment = edit->alignment();
  }
  QSize size;
  if (Qt::mightBeRichText(*text)) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setHtml(*text);
    document.setTextWidth(contents.width());
    size = document.size().toSize();
    *text = document.toPlainText();
  } else {
    size = QFontMetrics(font).size(0, *text);
  }
  const QRect box = QStyle::alignedRect(widget->layoutDirection(), alignment, size.boundedTo(contents.size()), contents);
  return box.adjusted(-2, -2, 2, 2).intersected(widget->rect());
}

// One look at a text box: its pixels split into the background's and the
// text's luminance, and the WCAG contrast ratio of the two.
struct ContrastLook {
  bool twoColours = false;  // the box shows text apart from its background
  double background = 0, text = 0, ratio = 1;
  size_t backgroundPixels = 0, textPixels = 0;
};

ContrastLook MeasureContrast(const QImage& shot) {
  ContrastLook look;
  std::vector<double> values;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) values.push_back(Luminance(shot.pixel(x, y)));
  if (values.size() < 4) return look;
  // Two clusters of luminance: the threshold that separates them best (Otsu).
  constexpr int kBins = 1000;
  std::vector<int> histogram(kBins + 1, 0);
  for (double v : values) ++histogram[static_cast<int>(v * kBins)];
  const double total = static_cast<double>(values.size());
  double sumAll = 0;
  for (int i = 0; i <= kBins; ++i) sumAll += i * static_cast<double>(histogram[i]);
  double best = -1, weightBelow = 0, sumBelow = 0;
  int threshold = 0;
  for (int i = 0; i <= kBins; ++i) {
    weightBelow += histogram[i];
    sumBelow += i * static_cast<double>(histogram[i]);
    const double weightAbove = total - weightBelow;
    if (weightBelow == 0 || weightAbove == 0) continue;
    const double meanBelow = sumBelow / weightBelow, meanAbove = (sumAll - sumBelow) / weightAbove;
    const double between = weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
    if (between > best) best = between, threshold = i;
  }
  std::vector<double> below, above;
  for (double v : values) (static_cast<int>(v * kBins) <= threshold ? below : above).push_back(v);
  // The background is the larger cluster, at its median; the text is the
  // other one, at the glyphs' cores (the tenth of its pixels farthest from
  // the background), not at the blended edges.
  std::vector<double>& background = below.size() >= above.size() ? below : above;
  std::vector<double>& glyphs = below.size() >= above.size() ? above : below;
  if (glyphs.size() < 3) return look;
  std::nth_element(background.begin(), background.begin() + background.size() / 2, background.end());
  const double back = background[background.size() / 2];
  std::sort(glyphs.begin(), glyphs.end(), [back](double a, double b) { return std::fabs(a - back) < std::fabs(b - back); });
  const double front = glyphs[glyphs.size() * 9 / 10];
  look.twoColours = true;
  look.background = back;
  look.text = front;
  look.ratio = (std::max(back, front) + 0.05) / (std::min(back, front) + 0.05);
  look.backgroundPixels = background.size();
  look.textPixels = glyphs.size();
  return look;
}

}  // namespace

QImage ShownPixels(QWidget* widget) {
  QWidget* top = widget->window();
  const QPoint at = widget->mapTo(top, QPoint(0, 0));
  return QGuiApplication::primaryScreen()
      ->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

double TextContrast(QWidget* widget, QString* detail) {
  // The window shown, and what it last painted drawn by the server.
  QWidget* top = widget->window();
  QWindow* window = top->windowHandle();
  WaitFor([window] { return window && window->isExposed(); }, 5000);
  // A window just mapped shows the server's empty ground until its first
  // paint reaches the screen (a dialog that starts a player paints late), a
  // native child window may show half painted for a moment on a loaded
  // machine, and the window manager may still move a new window. The box is
  // grabbed through the window itself, so the server places it where the
  // window really is whatever the program last heard of its moves, and grabbed
  // again until it shows text and the measurement has held for a moment, as a
  // person sees it. The measurement, not the pixels: a label whose digits
  // change while it is watched (a percentage) keeps its colours.
  constexpr qint64 kSteadyMs = 200;
  constexpr double kSameRatio = 0.03;
  QString text;
  QRect box;
  QPoint inWindow;
  QImage shot;
  ContrastLook look, previous;
  bool hidden = false;
  QElapsedTimer steady;
  WaitFor(
      [&] {
        if (!widget->isVisible()) {
          hidden = true;
          return true;
        }
        previous = look;
        box = TextBox(widget, &text);
        inWindow = widget->mapTo(top, box.topLeft());
        shot = QGuiApplication::primaryScreen()
                   ->grabWindow(top->winId(), inWindow.x(), inWindow.y(), box.width(), box.height())
                   .toImage();
        look = MeasureContrast(shot);
        if (!look.twoColours || !previous.twoColours ||
            std::fabs(look.ratio - previous.ratio) > kSameRatio * previous.ratio) {
          steady.start();
          return false;
        }
        return steady.elapsed() >= kSteadyMs;
      },
      10000);
  const QPoint at = widget->mapToGlobal(box.topLeft());
  *detail = QString("\"%1\" (%2) at %3,%4 %5x%6")
                .arg(text, widget->objectName())
                .arg(at.x())
                .arg(at.y())
                .arg(box.width())
                .arg(box.height());
  if (hidden) {
    *detail += ": hidden before it could be measured";
    return 1.0;
  }
  if (!look.twoColours) {
    // Kept for the reader of a failed run: the box and its whole window.
    shot.save(ArtefactPath("contrast_" + widget->objectName() + ".png"));
    QGuiApplication::primaryScreen()->grabWindow(top->winId()).save(
        ArtefactPath("contrast_" + widget->objectName() + "_window.png"));
    *detail += ": no text pixels apart from the background";
    return 1.0;
  }
  *detail += QString(": background %1 (%2 px), text %3 (%4 px), ratio %5")
                 .arg(look.background, 0, 'f', 3)
                 .arg(look.backgroundPixels)
                 .arg(look.text, 0, 'f', 3)
                 .arg(look.textPixels)
                 .arg(look.ratio, 0, 'f', 2);
  return look.ratio;
}

QString ShownText(QWidget* widget) {
  QString text;
  if (auto* skin = qobject_cast<CSkinButton*>(widget)) {
    text = skin->CenterText();
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    text = label->text();
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    text = button->text();
  } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    text = edit->displayText();
  }
  if (Qt::mightBeRichText(text)) {
    QTextDocument document;
    document.setHtml(text);
    text = document.toPlainText();
  }
  return text.trimmed();
}

bool Probe(const std::string& movie, MovieInfo* info, std::string* errors) {
  std::string out;
  if (studio_test::RunProgram({"ffprobe", "-v", "error", "-show_entries",
                               "stream=codec_type,codec_name,width,height,duration:format=duration", "-of", "json",
                               movie},
                              &out, errors) != 0) {
    return false;
  }
  const QJsonObject top = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
  for (const QJsonValue& value : top.value("streams").toArray()) {
    const QJsonObject stream = value.toObject();
    const std::string codec = stream.value("codec_name").toString().toStdString();
    if (stream.value("codec_type").toString() == "video") {
      info->videoCodec = codec;
      info->width = stream.value("width").toInt();
      info->height = stream.value("height").toInt();
      info->videoDuration = stream.value("duration").toString().toDouble();
    } else if (stream.value("codec_type").toString() == "audio") {
      info->audioCodec = codec;
    }
  }
  info->duration = top.value("format").toObject().value("duration").toString().toDouble();
  return true;
}

namespace {

// The luma plane of a file's first picture at width x height, by ffmpeg.
bool FirstLuma(const std::string& file, int width, int height, std::vector<uint8_t>* luma) {
  studio_test::TempDir dir;
  const std::string raw = dir.File("first.gray");
  if (studio_test::RunFfmpeg({"-i", file, "-frames:v", "1", "-vf",
                              "scale=" + std::to_string(width) + ":" + std::to_string(height), "-pix_fmt", "gray",
                              "-f", "rawvideo", raw}) != 0) {
    return false;
  }
  const studio_test::Bytes bytes = studio_test::ReadBytes(raw);
  if (bytes.size() != static_cast<size_t>(width) * height) return false;
  luma->assign(bytes.begin(), bytes.end());
  return true;
}

}  // namespace

double MeanLuma(const QImage& image) {
  const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
  double sum = 0;
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x) {
      const QRgb rgb = pixels.pixel(x, y);
      sum += 0.299 * qRed(rgb) + 0.587 * qGreen(rgb) + 0.114 * qBlue(rgb);
    }
  const double count = static_cast<double>(pixels.width()) * pixels.height();
  return count > 0 ? sum / count : -1;
}

namespace {

// The mean luma of the last picture ffmpeg writes from its input arguments
// (the file and which of its pictures), in RGB at a small size; a negative
// value when nothing is decoded.
double DecodedMeanLuma(std::vector<std::string> arguments) {
  constexpr int kWidth = 320, kHeight = 180;
  constexpr size_t kFrame = static_cast<size_t>(kWidth) * kHeight * 3;
  studio_test::TempDir dir;
  const std::string raw = dir.File("pictures.rgb");
  for (const std::string& a : {std::string("-vf"), "scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight),
                               std::string("-pix_fmt"), std::string("rgb24"), std::string("-f"),
                               std::string("rawvideo"), raw})
    arguments.push_back(a);
  if (studio_test::RunFfmpeg(arguments) != 0) return -1;
  const studio_test::Bytes bytes = studio_test::ReadBytes(raw);
  if (bytes.size() < kFrame || bytes.size() % kFrame != 0) return -1;
  const uint8_t* last = bytes.data() + bytes.size() - kFrame;
  QImage picture(kWidth, kHeight, QImage::Format_RGB32);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &last[(static_cast<size_t>(y) * kWidth + x) * 3];
      picture.setPixel(x, y, qRgb(p[0], p[1], p[2]));
    }
  return MeanLuma(picture);
}

}  // namespace

double FirstPictureMeanLuma(const std::string& file) { return DecodedMeanLuma({"-i", file, "-frames:v", "1"}); }

double LastPictureMeanLuma(const std::string& file) { return DecodedMeanLuma({"-sseof", "-1", "-i", file}); }

double FirstPicturePsnr(const std::string& movie, const std::string& reference, int width, int height) {
  std::vector<uint8_t> a, b;
  if (!FirstLuma(movie, width, height, &a) || !FirstLuma(reference, width, height, &b)) return -1;
  return studio_test::Psnr(a.data(), b.data(), a.size());
}

}  // namespace session
