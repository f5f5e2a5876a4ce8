#include "session_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QThread>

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
                               "stream=codec_type,codec_name,width,height:format=duration", "-of",
                               "default=noprint_wrappers=1", movie},
                              &out, errors) != 0) {
    return false;
  }
  // Lines "key=value"; a stream's codec_type follows its codec_name.
  std::string codec;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") codec = value;
    if (key == "codec_type" && value == "video") info->videoCodec = codec;
    if (key == "codec_type" && value == "audio") info->audioCodec = codec;
    if (key == "width") info->width = std::atoi(value.c_str());
    if (key == "height") info->height = std::atoi(value.c_str());
    if (key == "duration") info->duration = std::atof(value.c_str());
  }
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
