// The EXIF reader over photos written byte by byte: both byte orders, previews
// inside the APP2 segment and previews that the segment points to, broken
// segment walks and directories, and the maker-note probe. The previews are
// made by cjpeg; exiftool confirms Make and Model on the same files.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "AnalyzeExif.h"
#include "exif_fixture.h"

using namespace exif_fixture;

namespace {

struct Pictures {
  QByteArray main = CjpegPicture(64, 48);
  QByteArray small = CjpegPicture(320, 240);
  QByteArray wide = CjpegPicture(1920, 1080, 50);
  QByteArray large = CjpegPicture(4000, 3000, 30);
};

const Pictures& Made() {
  static const Pictures pictures;
  return pictures;
}

// SOI, the given camera segments, then the rest of a real JPEG.
Bytes Photo(std::initializer_list<Bytes> segments) {
  Bytes b = {0xFF, 0xD8};
  for (const Bytes& s : segments) b.insert(b.end(), s.begin(), s.end());
  const Bytes rest = AfterSoi(Made().main);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes App1(const Bytes& tiff) { return Segment(0xE1, ExifPayload(tiff)); }
Bytes App2(const QByteArray& preview) { return Segment(0xE2, ToBytes(preview)); }

// A photo of the model that points at its preview: the APP2 payload holds
// the preview's file offset at byte 82 and its length at byte 98; the preview
// follows the main picture. lengthClaim replaces the true length when set.
Bytes PointingPhoto(bool be, const std::string& model, const QByteArray& preview, uint32_t lengthClaim = 0) {
  Writer w(be);
  Bytes pointer(110, 0);
  Bytes head = Photo({App1(CameraTiff(be, "Nubra", model, -1)), Segment(0xE2, pointer)});
  const uint32_t offset = static_cast<uint32_t>(head.size());
  // The APP2 payload starts behind SOI, the APP1 segment and the APP2 marker and length.
  const size_t app1Size = App1(CameraTiff(be, "Nubra", model, -1)).size();
  const size_t payloadAt = 2 + app1Size + 4;
  w.Set32(head, payloadAt + 82, offset);
  w.Set32(head, payloadAt + 98, lengthClaim ? lengthClaim : static_cast<uint32_t>(preview.size()));
  const Bytes tail = ToBytes(preview);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

struct ReaderCase {
  const char* name;
  std::function<Bytes()> bytes;
  int result;                 // EXIF_Read's answer
  const char* make;
  const char* model;
  QSize thumb;                // size of the thumbnail written; empty: none
  std::function<QByteArray()> preview;  // the embedded preview the reader must cut out
};

std::string ExiftoolTag(const QString& path, const char* tag) {
  QProcess p;
  p.start(QStringLiteral("exiftool"), {QStringLiteral("-s3"), QStringLiteral("-") + QLatin1String(tag), path});
  p.waitForFinished(-1);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
}

Bytes Padded(int padding) {
  Bytes b = {0xFF, 0xD8};
  const Bytes app = App2(Made().small);
  b.insert(b.end(), padding, 0xFF);
  b.insert(b.end(), app.begin() + 1, app.end());  // the marker's own 0xFF is one of the padding bytes
  const Bytes rest = AfterSoi(Made().main);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

TEST(AnalyzeExifTest, ReadsCameraModelAndCutsOutThePreview) {
  ASSERT_FALSE(Made().small.isEmpty()) << "cjpeg made no picture";
  const QString longModel = QString(45, QLatin1Char('M'));
  const std::vector<ReaderCase> cases = {
      {"little-endian, preview in APP2", [] { return Photo({App1(CameraTiff(false, "Nubra", "N10", 9)), App2(Made().small)}); },
       1, "Nubra", "N10", QSize(230, 173), [] { return Made().small; }},
      {"big-endian, preview in APP2", [] { return Photo({App1(CameraTiff(true, "Nubra", "N20", 10)), App2(Made().small)}); },
       1, "Nubra", "N20", QSize(230, 173), [] { return Made().small; }},
      {"pointing model, big-endian, 4000x3000 preview", [] { return PointingPhoto(true, "k9 LITE", Made().large); }, 1,
       "Nubra", "k9 LITE", QSize(230, 173), [] { return Made().large; }},
      {"pointing model, little-endian, 1920x1080 preview", [] { return PointingPhoto(false, "K9 Lite", Made().wide); },
       1, "Nubra", "K9 Lite", QSize(230, 129), [] { return Made().wide; }},
      {"pointing model claims 4 GiB", [] { return PointingPhoto(false, "K9 Lite", Made().wide, 0xFFFFFFFFu); }, 1,
       "Nubra", "K9 Lite", QSize(), nullptr},
      {"no APP2", [] { return Photo({App1(CameraTiff(false, "Nubra", "N30", -1))}); }, 1, "Nubra", "N30", QSize(), nullptr},
      {"no SOI", [] { Bytes b = Photo({App2(Made().small)}); b[1] = 0xD9; return b; }, -1, "", "", QSize(), nullptr},
      {"six padding bytes", [] { return Padded(6); }, 1, "", "", QSize(230, 173), [] { return Made().small; }},
      {"seven padding bytes", [] { return Padded(7); }, -1, "", "", QSize(), nullptr},
      {"twenty segments before SOS", [] {
         Bytes b = {0xFF, 0xD8};
         for (int i = 0; i < 20; ++i) { Bytes s = Segment(0xFE, {'c'}); b.insert(b.end(), s.begin(), s.end()); }
         const Bytes rest = AfterSoi(Made().main);
         b.insert(b.end(), rest.begin(), rest.end());
         return b; }, -1, "", "", QSize(), nullptr},
      {"EOI before SOS", [] { return Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x02}; }, -1, "", "", QSize(), nullptr},
      {"segment longer than the file", [] { Bytes b = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E', 'x'}; return b; }, -1, "", "",
       QSize(), nullptr},
      {"bad byte order mark: model empty, preview from APP2", [] {
         Bytes t = CameraTiff(false, "Nubra", "K9 Lite", -1); t[0] = 'X'; t[1] = 'X';
         return Photo({App1(t), App2(Made().small)}); }, 1, "", "", QSize(230, 173), [] { return Made().small; }},
      {"first directory claimed at 20 is refused", [] {
         Writer w(false);
         Directory d; d.entries = {Text(271, "Nubra"), Text(272, "N40")};
         return Photo({App1(w.Tiff({d}, 20))}); }, 1, "", "", QSize(), nullptr},
      {"first directory at 16 is read there", [] {
         Writer w(true);
         Directory d; d.entries = {Text(271, "Nubra"), Text(272, "N50")};
         return Photo({App1(w.Tiff({d}, 16))}); }, 1, "Nubra", "N50", QSize(), nullptr},
      {"model of 45 characters cut to 39", [] { return Photo({App1(CameraTiff(false, "Nubra", std::string(45, 'M'), -1))}); },
       1, "Nubra", "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", QSize(), nullptr},
      {"model without NUL stops at its byte count", [] {
         Writer w(false);
         Entry model; model.tag = 272; model.data = {'A', 'B', 'C', 'D'};
         Entry make; make.tag = 271; make.data = {'X', 'Y', 'Z', 'W', 'V'};
         Directory d; d.entries = {make, model};
         return Photo({App1(w.Tiff({d}))}); }, 1, "XYZWV", "ABCD", QSize(), nullptr},
      {"self-linked directory chain ends", [] {
         Writer w(true);
         Directory d; d.entries = {Text(271, "Loop"), Link(34665, 0)}; d.next = 0;
         return Photo({App1(w.Tiff({d}))}); }, 1, "Loop", "", QSize(), nullptr},
      {"sub-directory pointing back to the first", [] {
         Writer w(false);
         Directory a; a.entries = {Text(271, "Back"), Link(34665, 1)};
         Directory b; b.entries = {Link(40965, 0), Text(272, "Sub")};
         return Photo({App1(w.Tiff({a, b}))}); }, 1, "Back", "Sub", QSize(), nullptr},
      {"value claiming 4 GiB", [] {
         Writer w(false);
         Entry huge; huge.tag = 272; huge.count = 0xFFFFFFFFu; huge.rawValue = true; huge.value = 8;
         Directory d; d.entries = {Text(271, "Big"), huge};
         return Photo({App1(w.Tiff({d})), App2(Made().small)}); }, 1, "Big", "", QSize(230, 173),
       [] { return Made().small; }},
      {"illegal format code ends the directory", [] {
         Writer w(true);
         Entry bad = Text(0x1234, "x"); bad.format = 13;
         Directory d; d.entries = {Text(271, "Fmt"), bad, Text(272, "Never")};
         return Photo({App1(w.Tiff({d}))}); }, 1, "Fmt", "", QSize(), nullptr},
      {"later directory overwrites the model", [] {
         Writer w(false);
         Directory a; a.entries = {Text(272, "First"), Link(34665, 1)};
         Directory b; b.entries = {Text(272, "Second")};
         return Photo({App1(w.Tiff({a, b}))}); }, 1, "", "Second", QSize(), nullptr},
  };

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  AnalyzeExif* reader = AnalyzeExif::GetInstance();
  ASSERT_NE(reader, nullptr);
  int n = 0;
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("case%1.jpg").arg(n++));
    ASSERT_TRUE(WriteFile(path, c.bytes()));
    QFile::remove(AnalyzeExif::ThumbnailPathFor(path));
    ExifInfo info;
    std::memset(&info, 0, sizeof info);
    QString thumbnail;
    EXPECT_EQ(reader->EXIF_Read(path, &info, &thumbnail), c.result);
    EXPECT_STREQ(info.CameraMake, c.make);
    EXPECT_STREQ(info.CameraModel, c.model);
    if (c.thumb.isEmpty()) {
      EXPECT_TRUE(thumbnail.isEmpty()) << thumbnail.toStdString();
      EXPECT_FALSE(QFile::exists(AnalyzeExif::ThumbnailPathFor(path)));
    } else {
      EXPECT_EQ(thumbnail, AnalyzeExif::ThumbnailPathFor(path));
      EXPECT_EQ(QImage(thumbnail).size(), c.thumb);
    }
    if (c.preview) {
      EXPECT_TRUE(reader->ExtractPreview(path) == c.preview()) << "the preview differs from the embedded JPEG";
    } else {
      EXPECT_TRUE(reader->ExtractPreview(path).isEmpty());
    }
    if (c.result == 1 && *c.make && *c.model && std::strlen(c.model) < 39) {
      EXPECT_EQ(ExiftoolTag(path, "Make"), c.make);
      EXPECT_EQ(ExiftoolTag(path, "Model"), c.model);
    }
  }
}

// A photo without a preview never gets the thumbnail of the photo read before
// it; photos of the same name in two folders get thumbnails of their own.
TEST(AnalyzeExifTest, ThumbnailsBelongToTheirOwnPhoto) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("100NBRA") && QDir(dir.path()).mkpath("101NBRA"));
  const QString first = dir.filePath("100NBRA/E0010001.JPG");
  const QString second = dir.filePath("101NBRA/E0010001.JPG");
  const QString bare = dir.filePath("101NBRA/E0010002.JPG");
  ASSERT_TRUE(WriteFile(first, Photo({App1(CameraTiff(false, "Nubra", "N10", 9)), App2(Made().small)})));
  ASSERT_TRUE(WriteFile(second, Photo({App1(CameraTiff(true, "Nubra", "N10", 9)), App2(Made().wide.left(60000))})));
  ASSERT_TRUE(WriteFile(bare, Photo({App1(CameraTiff(false, "Nubra", "N10", 9))})));
  AnalyzeExif* reader = AnalyzeExif::GetInstance();
  const QString a = reader->GetThumbnailPath(first);
  EXPECT_FALSE(a.isEmpty());
  EXPECT_TRUE(reader->GetThumbnailPath(bare).isEmpty());
  const QString b = reader->GetThumbnailPath(second);
  // The second preview is cut short, so it still decodes but differs.
  if (!b.isEmpty()) {
    EXPECT_NE(a, b);
  }
  EXPECT_NE(AnalyzeExif::ThumbnailPathFor(first), AnalyzeExif::ThumbnailPathFor(second));
  EXPECT_EQ(QImage(a).size(), QSize(230, 173));
}

// A camera held turned stores its photo and the photo's preview turned and
// records how to show them (tag 274); it records when the photo was taken
// (tag 36867 in the Exif sub-directory, tag 306 in the first directory). The
// reader gives both, and the preview's thumbnail stands upright: the drawn
// preview's corners (red grows to the right, green downwards) land where the
// orientation puts them.
TEST(AnalyzeExifTest, ReadsOrientationAndTimeTakenAndTurnsThePreview) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Corner {
    int red, green;
  };
  const struct {
    int orientation;
    QSize thumb;
    Corner topLeft, topRight;
  } cases[] = {
      {1, {230, 173}, {0, 0}, {255, 0}},     {2, {230, 173}, {255, 0}, {0, 0}},
      {3, {230, 173}, {255, 255}, {0, 255}}, {4, {230, 173}, {0, 255}, {255, 255}},
      {6, {130, 173}, {0, 255}, {0, 0}},     {8, {130, 173}, {255, 0}, {255, 255}},
  };
  for (bool be : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.orientation) + (be ? " big-endian" : " little-endian"));
      Writer w(be);
      Entry orientation;
      orientation.tag = 274;
      orientation.format = 3;
      orientation.count = 1;
      w.Put16(orientation.data, static_cast<uint32_t>(c.orientation));
      Directory ifd0;
      ifd0.entries = {Text(271, "Nubra"), Text(272, "N10"), orientation, Text(306, "2020:01:02 03:04:05"),
                      Link(34665, 1)};
      Directory sub;
      sub.entries = {Text(36867, "2021:06:07 08:09:10")};
      const QString path = dir.filePath(QString("E%1%2.JPG").arg(c.orientation).arg(be ? "B" : "L"));
      ASSERT_TRUE(WriteFile(path, Photo({App1(w.Tiff({ifd0, sub})), App2(Made().small)})));
      AnalyzeExif* reader = AnalyzeExif::GetInstance();
      const ExifInfo info = reader->ReadInfo(path);
      EXPECT_EQ(info.Orientation, c.orientation);
      EXPECT_STREQ(info.DateTime, "2021:06:07 08:09:10");
      EXPECT_EQ(AnalyzeExif::TakenText(info), "2021-06-07 08:09");
      const QImage thumb(reader->GetThumbnailPath(path));
      ASSERT_EQ(thumb.size(), c.thumb);
      auto near = [](QRgb p, Corner want) {
        return std::abs(qRed(p) - want.red) < 48 && std::abs(qGreen(p) - want.green) < 48;
      };
      EXPECT_TRUE(near(thumb.pixel(2, 2), c.topLeft)) << std::hex << thumb.pixel(2, 2);
      EXPECT_TRUE(near(thumb.pixel(thumb.width() - 3, 2), c.topRight)) << std::hex << thumb.pixel(thumb.width() - 3, 2);
    }
  }
  // Only the first directory's time: that one; none at all: no text.
  Writer w(false);
  Directory ifd0;
  ifd0.entries = {Text(271, "Nubra"), Text(306, "2020:01:02 03:04:05")};
  const QString fileTime = dir.filePath("FILETIME.JPG");
  ASSERT_TRUE(WriteFile(fileTime, Photo({App1(w.Tiff({ifd0}))})));
  EXPECT_EQ(AnalyzeExif::TakenText(AnalyzeExif::GetInstance()->ReadInfo(fileTime)), "2020-01-02 03:04");
  EXPECT_EQ(AnalyzeExif::GetInstance()->ReadInfo(fileTime).Orientation, 0);
  const QString none = dir.filePath("NONE.JPG");
  ASSERT_TRUE(WriteFile(none, Photo({App1(CameraTiff(false, "Nubra", "N10", -1))})));
  EXPECT_TRUE(AnalyzeExif::TakenText(AnalyzeExif::GetInstance()->ReadInfo(none)).isEmpty());
}

// The maker note's first byte, found in the Exif sub-directory in either byte
// order; a photo without a maker note is of no kind.
TEST(AnalyzeExifTest, PhotoTypeFromMakerNote) {
  struct Case {
    bool be;
    int kind;  // first byte of the maker note, -1 none
    int type;
  };
  const Case cases[] = {{true, 0x09, 2}, {false, 0x09, 2}, {true, 0x0A, 1}, {false, 0x0A, 1}, {true, 0x0D, 3},
                        {false, 0x0D, 3}, {true, 0x00, -1}, {false, 0x0B, -1}, {true, -1, -1}, {false, -1, -1}};
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "big-endian " << c.be << " byte " << c.kind);
    const QString path = dir.filePath(QStringLiteral("E%1.JPG").arg(n++, 7, 10, QLatin1Char('0')));
    ASSERT_TRUE(WriteFile(path, Photo({App1(CameraTiff(c.be, "Nubra", "N10", c.kind)), App2(Made().small)})));
    EXPECT_EQ(PhotoTypeOfPicture(path), c.type);
  }
  // A maker note of up to four bytes lies in the entry itself.
  Writer w(false);
  Directory d;
  d.entries = {Undefined(0x927C, {0x0A, 0, 0})};
  const QString inlineNote = dir.filePath("E9990001.JPG");
  ASSERT_TRUE(WriteFile(inlineNote, Photo({App1(w.Tiff({d}))})));
  EXPECT_EQ(PhotoTypeOfPicture(inlineNote), 1);
  EXPECT_EQ(PhotoTypeOfPicture(dir.filePath("missing.JPG")), -1);
}

}  // namespace
