// Fuzz target of the EXIF reader: the bytes are a photo read through the
// whole segment walk (thumbnail written to the user temp folder), the TIFF
// parser on its own, and the maker-note probe through a file.
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "AnalyzeExif.h"

namespace {
// The file the maker-note probe reads; removed when the run ends.
struct ProbeFile {
  QString path = QDir::tempPath() + QStringLiteral("/analyze_exif_fuzz_%1.jpg").arg(getpid());
  ~ProbeFile() {
    QFile::remove(path);
    QFile::remove(AnalyzeExif::ThumbnailPathFor(path));
  }
};
const QString& ProbePath() {
  static const ProbeFile file;
  return file.path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  ExifInfo info;
  std::memset(&info, 0, sizeof info);
  QString thumbnail;
  AnalyzeExif::GetInstance()->EXIF_ReadDevice(&buffer, ProbePath(), &info, &thumbnail);
  if (std::memchr(info.CameraMake, 0, sizeof info.CameraMake) == nullptr ||
      std::memchr(info.CameraModel, 0, sizeof info.CameraModel) == nullptr) {
    __builtin_trap();  // the copies must stay NUL-terminated
  }
  ExifFields fields;
  AnalyzeExif::ParseExifTiff(data, size, &fields);

  QFile file(ProbePath());
  if (file.open(QIODevice::WriteOnly)) {
    file.write(bytes);
    file.close();
    const int type = PhotoTypeOfPicture(ProbePath());
    if (type < -1 || type > 3 || type == 0) __builtin_trap();
  }
  return 0;
}
