// How fast the photo tab fills for a camera card: 2,000 photos of 4000 x 3000
// with a 640 x 480 preview in their APP2 segment, made at run time in a
// temporary card folder. Prints the time from the tab's SetFiles to its last
// thumbnail, and where the time goes: making the tiles, and per photo the
// header walk, the preview's decode at thumbnail size and the thumbnail's save
// (one thread, over a sample).
//   camera_card_bench [photos]     (run it under taskset -c 0-3 for 4 cores)
#include <stdio.h>
#include <stdlib.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <vector>

#include "AnalyzeExif.h"
#include "CameraResItem.h"
#include "PhotoListWidget.h"

namespace {

using Bytes = QByteArray;

void Put16(Bytes& b, int v) {
  b.append(static_cast<char>(v >> 8 & 0xFF));
  b.append(static_cast<char>(v & 0xFF));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, static_cast<int>(v >> 16));
  Put16(b, static_cast<int>(v & 0xFFFF));
}

Bytes Segment(int marker, const Bytes& payload) {
  Bytes b;
  b.append('\xFF');
  b.append(static_cast<char>(marker));
  Put16(b, payload.size() + 2);
  return b + payload;
}

// Big-endian Exif block: IFD0 with Make and Model.
Bytes ExifBlock() {
  Bytes t("MM");
  Put16(t, 42);
  Put32(t, 8);
  Put16(t, 2);
  const char make[] = "Nubra";
  const char model[] = "Nubra N10 Camera";
  const uint32_t data = 8 + 2 + 2 * 12 + 4;
  Put16(t, 271); Put16(t, 2); Put32(t, sizeof make); Put32(t, data);
  Put16(t, 272); Put16(t, 2); Put32(t, sizeof model); Put32(t, data + sizeof make);
  Put32(t, 0);
  t.append(make, sizeof make);
  t.append(model, sizeof model);
  return Bytes("Exif", 4) + Bytes(2, '\0') + t;
}

Bytes Jpeg(const QImage& image, int quality) {
  Bytes out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPG", quality);
  return out;
}

QImage Drawn(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = qRgb(x * 255 / w, y * 255 / h, (x / 64 + y / 64) % 2 ? 180 : 60);
  }
  return image;
}

double Ms(qint64 ns) { return ns / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int count = argc > 1 ? atoi(argv[1]) : 2000;
  QTemporaryDir card;
  if (!card.isValid() || count <= 0) return 1;

  // The card: one 4000 x 3000 picture behind every photo's own header.
  QElapsedTimer timer;
  timer.start();
  const Bytes main = Jpeg(Drawn(4000, 3000), 40);
  Bytes preview = Jpeg(Drawn(640, 480), 80);
  for (int q = 70; preview.size() > 65000 && q > 10; q -= 10) preview = Jpeg(Drawn(640, 480), q);
  const Bytes header = Bytes("\xFF\xD8", 2) + Segment(0xE1, ExifBlock()) + Segment(0xE2, preview);
  const Bytes photo = header + main.mid(2);
  QVector<QString> photos;
  for (int i = 0; i < count; ++i) {
    const QString folder = card.filePath(QStringLiteral("DCIM/%1NBRA").arg(100 + i / 999));
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/NBRA%1.JPG").arg(i % 999 + 1, 4, 10, QLatin1Char('0'));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(photo) != photo.size()) return 1;
    photos.append(path);
  }
  fprintf(stderr, "card: %d photos of %lld bytes (preview %d bytes) made in %.0f ms\n", count,
          static_cast<long long>(photo.size()), preview.size(), Ms(timer.nsecsElapsed()));

  // The tiles alone, without a grid.
  timer.restart();
  {
    QWidget holder;
    for (int i = 0; i < count; ++i) {
      CameraResItem* tile = new CameraResItem(&holder);
      tile->Init();
      tile->SetFilePath(photos[i]);
    }
  }
  const qint64 tilesAlone = timer.nsecsElapsed();

  // Filling the tab.
  QDir(AnalyzeExif::ThumbnailFolder()).removeRecursively();
  PhotoListWidget tab;
  tab.resize(1900, 1000);
  tab.show();
  if (!tab.Init()) return 1;
  QEventLoop loop;
  QObject::connect(&tab, &PhotoListWidget::signalThumbnailsDone, &loop, &QEventLoop::quit);
  timer.restart();
  tab.SetFiles(photos);
  const qint64 tiles = timer.nsecsElapsed();
  loop.exec();
  const qint64 filled = timer.nsecsElapsed();
  int withThumbnail = 0;
  for (const CameraResItem* tile : tab.Tiles())
    if (!tile->GetThumbnailPath().isEmpty()) ++withThumbnail;
  printf("photo tab filled: %d photos, %d thumbnails, %.0f ms; tiles made and placed in the grid on the GUI thread "
         "%.0f ms (of which making the tiles alone %.0f ms); %d reading threads\n", count,
         withThumbnail, Ms(filled), Ms(tiles), Ms(tilesAlone),
         std::min(QAnalyzeExifThread::kMaxReaders, QThread::idealThreadCount()));

  // Where the time goes, one thread over a sample.
  const int sample = std::min(count, 200);
  qint64 walk = 0, decode = 0, save = 0, whole = 0;
  for (int i = 0; i < sample; ++i) {
    timer.restart();
    const QByteArray cut = AnalyzeExif::GetInstance()->ExtractPreview(photos[i]);
    walk += timer.nsecsElapsed();
    timer.restart();
    QBuffer buffer;
    buffer.setData(cut);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setScaledSize(reader.size().scaled(230, 173, Qt::KeepAspectRatio));
    const QImage thumb = reader.read();
    decode += timer.nsecsElapsed();
    timer.restart();
    thumb.save(card.filePath(QStringLiteral("sample%1.jpg").arg(i)), "JPG", -1);
    save += timer.nsecsElapsed();
    timer.restart();
    AnalyzeExif::GetInstance()->GetThumbnailPath(photos[i]);
    whole += timer.nsecsElapsed();
  }
  printf("per photo (one thread, %d photos): header walk and cut %.3f ms, preview decode at thumbnail size %.3f ms, "
         "thumbnail save %.3f ms; whole read %.3f ms\n",
         sample, Ms(walk) / sample, Ms(decode) / sample, Ms(save) / sample, Ms(whole) / sample);
  QDir(AnalyzeExif::ThumbnailFolder()).removeRecursively();
  return 0;
}
