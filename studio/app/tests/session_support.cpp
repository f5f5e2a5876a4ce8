#include "session_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <vector>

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

bool WaitFor(const std::function<bool()>& condition, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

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

bool SaveScreenshot(QWidget* window, const QString& name) {
  // Let the server draw what the window last painted.
  WaitFor([] { return false; }, 300);
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(window->winId()).toImage();
  if (shot.isNull() || shot.width() < 2) return false;
  QDir().mkpath(ARTEFACT_DIR);
  return shot.save(QString(ARTEFACT_DIR) + "/" + name);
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

double FirstPicturePsnr(const std::string& movie, const std::string& reference, int width, int height) {
  std::vector<uint8_t> a, b;
  if (!FirstLuma(movie, width, height, &a) || !FirstLuma(reference, width, height, &b)) return -1;
  return studio_test::Psnr(a.data(), b.data(), a.size());
}

}  // namespace session
