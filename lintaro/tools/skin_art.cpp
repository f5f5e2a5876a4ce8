// skin_art: renders the skin's pictures from their SVG sources and writes the
// resource list of the picture set.
//
//   skin_art <manifest> <art folder> <output folder> <qrc file> [alias=file ...]
//
// Each manifest line names one picture:
//   png <path> <width> <height> <template> [name=value ...]
//   gif <path> <width> <height> <template> <frames> <delay in 1/100 s> [name=value ...]
//   ico <path> <size> <template> [name=value ...]
// <template> is <art folder>/<template>.svg. Every "{name}" in it is replaced
// by the value given on the line. Set for every picture: {w} and {h}, its
// size; {iw} and {ih}, the size less a 1-pixel margin on each side; {cx} and
// {cy}, its centre; {s}, the scale of a 24-unit glyph to the shorter side. Set
// per frame of an animation: {angle} (0 to 360), {phase} (0 to 1) and {shift}
// (0 to 24 glyph units). {fg}, {bg}, {edge}, {r} and {op} (fill opacity)
// default to white, none, none, 0 and 1. A name left unset is an error. The
// pictures are written below <output folder> at <path>; the qrc file lists them
// (and the extra alias=file pairs) under the root "/".
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QMap>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

bool Fail(const QString& what) {
  std::fprintf(stderr, "skin_art: %s\n", qPrintable(what));
  return false;
}

bool Render(const QString& source, int w, int h, QImage* out) {
  QSvgRenderer renderer(source.toUtf8());
  if (!renderer.isValid()) return false;
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  renderer.render(&painter, QRectF(0, 0, w, h));
  painter.end();
  *out = image.convertToFormat(QImage::Format_ARGB32);
  return true;
}

QString Number(double v) { return QString::number(v, 'f', 4); }

// GIF89a with a 6x6x6 colour cube plus one transparent entry. The picture
// data use only literal codes with a clear code every 250 of them, so the code
// width stays 9 bits: simple and valid for every decoder.
class GifWriter {
 public:
  GifWriter(int w, int h, int delay) : w_(w), h_(h), delay_(delay) {}

  void AddFrame(const QImage& frame) { frames_.push_back(frame); }

  QByteArray Data() const {
    QByteArray d("GIF89a");
    Word(&d, w_);
    Word(&d, h_);
    d.append(char(0xF7));  // global table of 256 entries
    d.append(char(kTransparent));
    d.append(char(0));
    for (int i = 0; i < 256; ++i) {
      int r = 0, g = 0, b = 0;
      if (i < 216) {
        r = (i / 36) * 51;
        g = (i / 6 % 6) * 51;
        b = (i % 6) * 51;
      }
      d.append(char(r));
      d.append(char(g));
      d.append(char(b));
    }
    // Loop for ever.
    d.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const QImage& f : frames_) {
      d.append("\x21\xF9\x04", 3);
      d.append(char(0x09));  // restore to background, transparent colour
      Word(&d, delay_);
      d.append(char(kTransparent));
      d.append(char(0));
      d.append(char(0x2C));
      Word(&d, 0);
      Word(&d, 0);
      Word(&d, w_);
      Word(&d, h_);
      d.append(char(0));
      d.append(char(8));
      Pixels(&d, f);
    }
    d.append(char(0x3B));
    return d;
  }

 private:
  static constexpr int kTransparent = 216;

  static void Word(QByteArray* d, int v) {
    d->append(char(v & 0xFF));
    d->append(char((v >> 8) & 0xFF));
  }

  static int Index(QRgb c) {
    if (qAlpha(c) < 128) return kTransparent;
    auto q = [](int v) { return (v + 25) / 51; };
    return q(qRed(c)) * 36 + q(qGreen(c)) * 6 + q(qBlue(c));
  }

  void Pixels(QByteArray* d, const QImage& f) const {
    QByteArray codes;
    uint32_t acc = 0;
    int bits = 0;
    auto put = [&](int code) {
      acc |= uint32_t(code) << bits;
      bits += 9;
      while (bits >= 8) {
        codes.append(char(acc & 0xFF));
        acc >>= 8;
        bits -= 8;
      }
    };
    int run = 0;
    put(256);
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) {
        if (run == 250) {
          put(256);
          run = 0;
        }
        put(Index(f.pixel(x, y)));
        ++run;
      }
    }
    put(257);
    if (bits > 0) codes.append(char(acc & 0xFF));
    for (int i = 0; i < codes.size(); i += 255) {
      const int n = std::min(255, int(codes.size()) - i);
      d->append(char(n));
      d->append(codes.constData() + i, n);
    }
    d->append(char(0));
  }

  int w_, h_, delay_;
  std::vector<QImage> frames_;
};

bool Run(const QStringList& args) {
  if (args.size() < 5) return Fail("usage: skin_art <manifest> <art> <out> <qrc> [alias=file ...]");
  QFile manifest(args[1]);
  if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) return Fail("cannot read " + args[1]);
  const QDir art(args[2]);
  const QDir out(args[3]);
  QStringList entries;
  int lineNo = 0;
  QTextStream in(&manifest);
  while (!in.atEnd()) {
    const QString line = in.readLine().trimmed();
    ++lineNo;
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QStringList f = line.split(' ', Qt::SkipEmptyParts);
    const QString where = QString("%1:%2: ").arg(args[1]).arg(lineNo);
    const QString kind = f.value(0);
    const int fixed = kind == "png" ? 5 : kind == "gif" ? 7 : kind == "ico" ? 4 : -1;
    if (fixed < 0 || f.size() < fixed) return Fail(where + "bad line");
    const QString path = f[1];
    const int w = f[2].toInt();
    const int h = kind == "ico" ? w : f[3].toInt();
    const QString tmpl = kind == "ico" ? f[3] : f[4];
    if (w <= 0 || h <= 0) return Fail(where + "bad size");
    QFile source(art.filePath(tmpl + ".svg"));
    if (!source.open(QIODevice::ReadOnly)) return Fail(where + "no template " + tmpl);
    QString text = QString::fromUtf8(source.readAll());
    // Defaults a line may override.
    QMap<QString, QString> vars{{"fg", "#FFFFFF"}, {"bg", "none"}, {"edge", "none"}, {"r", "0"}, {"op", "1"}};
    vars["w"] = QString::number(w);
    vars["h"] = QString::number(h);
    vars["iw"] = QString::number(w - 2);
    vars["ih"] = QString::number(h - 2);
    vars["cx"] = Number(w / 2.0);
    vars["cy"] = Number(h / 2.0);
    vars["s"] = Number(std::min(w, h) / 24.0);
    for (int i = fixed; i < f.size(); ++i) {
      const int eq = f[i].indexOf('=');
      if (eq <= 0) return Fail(where + "bad value " + f[i]);
      vars[f[i].left(eq)] = f[i].mid(eq + 1);
    }
    const int frames = kind == "gif" ? f[5].toInt() : 1;
    if (frames <= 0) return Fail(where + "bad frame count");
    GifWriter gif(w, h, kind == "gif" ? f[6].toInt() : 0);
    QImage image;
    for (int i = 0; i < frames; ++i) {
      QString svg = text;
      vars["phase"] = Number(double(i) / frames);
      vars["angle"] = Number(360.0 * i / frames);
      vars["shift"] = Number(24.0 * i / frames);
      for (auto it = vars.cbegin(); it != vars.cend(); ++it) svg.replace('{' + it.key() + '}', it.value());
      const int open = svg.indexOf('{');
      if (open >= 0 && svg.indexOf('}', open) > open)
        return Fail(where + "unset value in " + svg.mid(open, svg.indexOf('}', open) - open + 1));
      if (!Render(svg, w, h, &image)) return Fail(where + "template does not render");
      if (kind == "gif") gif.AddFrame(image);
    }
    const QString target = out.filePath(path);
    QDir().mkpath(QFileInfo(target).path());
    if (kind == "gif") {
      QFile file(target);
      if (!file.open(QIODevice::WriteOnly) || file.write(gif.Data()) < 0) return Fail(where + "cannot write");
    } else {
      QImageWriter writer(target, kind == "ico" ? "ico" : "png");
      if (!writer.write(image)) return Fail(where + "cannot write: " + writer.errorString());
    }
    entries << QString("    <file alias=\"%1\">%2</file>\n").arg(path, QFileInfo(target).absoluteFilePath());
  }
  for (int i = 5; i < args.size(); ++i) {
    const int eq = args[i].indexOf('=');
    if (eq <= 0) return Fail("bad extra entry " + args[i]);
    entries << QString("    <file alias=\"%1\">%2</file>\n").arg(args[i].left(eq), args[i].mid(eq + 1));
  }
  QFile qrc(args[4]);
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return Fail("cannot write " + args[4]);
  QTextStream q(&qrc);
  q << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n" << entries.join("")
    << "  </qresource>\n</RCC>\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Rendering needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  return Run(app.arguments()) ? 0 : 1;
}
