/*
 * Walks the segments of a JPEG up to the compressed picture data, collects camera fields from its
 * Exif block and takes the preview picture out of an APP2 segment. The entry points each fill a
 * ReadState and pass it to EXIF_Decode, which hands segments on to the Exif and APP2 handlers. The
 * APP2 handler relies on the model, byte order and orientation left in the state by an earlier
 * Exif segment. A preview is either returned as bytes or turned upright, fitted and saved as a
 * thumbnail in the cache folder. MakeThumbnailFromPicture reaches the same saving step from the
 * photo itself.
 */
#include "AnalyzeExif.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>
#include <QTransform>

#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CommonHelper.h"
#include "formats/exif_orientation.h"
#include "log_printf.h"

namespace {

// Bytes per component of the TIFF field types 0..12.
constexpr uint32_t kFormatBytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr int kTagMake = 271;
constexpr int kTagModel = 272;
// This tag and the next hold a link to a further directory, which the walk follows, instead of a
// value to keep.
constexpr int kTagExifDirectory = 34665;
constexpr int kTagInteropDirectory = 40965;
constexpr int kTagMakerNote = 0x927C;
constexpr int kTagDateTime = 306;
constexpr int kTagDateTimeOriginal = 36867;

// The SOS segment counts too, so it must be at the latest the 20th segment or the read fails.
constexpr int kMaxSegments = 20;
constexpr int kMaxPadding = 7;

// The model whose APP2 segment points at the preview instead of holding it.
const char kOffsetPreviewModel[] = "K9 Lite";
constexpr size_t kPreviewOffsetAt = 82;
constexpr size_t kPreviewLengthAt = 98;

// Reads two bytes without a bounds check; the caller must have made sure they exist. The bytes 01
// 0F give 271 in big-endian order and 3841 in little-endian order.
uint16_t Get16(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

// Each byte is widened to uint32_t before its shift: as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p, bool bigEndian) {
  if (bigEndian) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  }
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Copies the value's characters up to its first NUL, at most the value's
// byte count and at most size - 1, and ends the copy with a NUL.
void CopyText(char* to, size_t size, const uint8_t* value, uint64_t byteCount) {
  size_t n = 0;
  // The length tests come before value[n] is read, so the copy never looks past the value. With
  // size 4 and the text ABCDE, three characters are copied and the fourth place takes the NUL. A
  // size of 0 is not allowed, as the NUL is written in any case.
  while (n + 1 < size && n < byteCount && value[n] != 0) {
    to[n] = static_cast<char>(value[n]);
    ++n;
  }
  to[n] = '\0';
}

// The directories of one Exif block, walked with a depth limit and a record
// of the directories already read, so a link back to an earlier directory
// ends the walk.
class DirectoryWalk {
 public:
  // Keeps the pointers without copying, so the block and the result must outlive the walk. The
  // byte order in out must be set before Process is called.
  DirectoryWalk(const uint8_t* tiff, size_t length, ExifFields* out) : tiff_(tiff), length_(length), out_(out) {}

  // The offset is recorded before the directory is read, so a directory that links to itself is
  // refused at the second visit. The count covers the whole walk, not just the current branch, and
  // so limits the total work even when many links are shallow.
  bool Process(uint32_t offset, int depth) {
    if (depth > AnalyzeExif::kMaxDirectoryDepth || static_cast<int>(visited_.size()) >= AnalyzeExif::kMaxDirectories ||
        std::find(visited_.begin(), visited_.end(), offset) != visited_.end()) {
      NS_LOG_ERROR("Directory link leads back or too deep");
      return false;
    }
    visited_.push_back(offset);
    return ProcessDirectory(offset, depth);
  }

 private:
  bool ProcessDirectory(uint32_t offset, int depth);

  // Start of the TIFF header; directory and value offsets count from here, not from the start of
  // the segment or file.
  const uint8_t* tiff_;
  size_t length_;
  ExifFields* out_;
  std::vector<uint32_t> visited_;
};

bool DirectoryWalk::ProcessDirectory(uint32_t offset, int depth) {
  const bool be = out_->bigEndian;
  // Summed in 64 bits: an offset near the top of the 32-bit range would otherwise wrap round and
  // pass the check.
  if (static_cast<uint64_t>(offset) + 2 > length_) {
    NS_LOG_ERROR("Illegally sized directory");
    return false;
  }
  const uint32_t count = Get16(tiff_ + offset, be);
  // Two bytes of count, then 12 bytes per entry: a directory at offset 8 with 3 entries ends at 8
  // + 2 + 36 = 46. Checking this end once covers the entry reads in the loop.
  const uint64_t entriesEnd = static_cast<uint64_t>(offset) + 2 + 12ULL * count;
  if (entriesEnd > length_) {
    NS_LOG_ERROR("Illegally sized directory");
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = tiff_ + offset + 2 + 12 * i;
    const int tag = Get16(entry, be);
    const uint32_t format = Get16(entry + 2, be);
    const uint32_t components = Get32(entry + 4, be);
    // Must stand before the table lookup, which has entries for 0 to 12. Fields stored from
    // earlier entries stay in out after this failure.
    if (format > 12) {
      NS_LOG_ERROR("Illegal format code in EXIF dir");
      return false;
    }
    // A 32-bit component count times 8 bytes needs 64 bits.
    const uint64_t byteCount = static_cast<uint64_t>(components) * kFormatBytes[format];
    const uint8_t* value = entry + 8;
    // A value of up to four bytes lies in the entry itself; a longer one is replaced there by its
    // offset. A single 4-byte link is thus read in place, while a 20-byte date is fetched from
    // elsewhere. In a block of 100 bytes, 12 bytes at offset 90 would end at 102 and are refused.
    if (byteCount > 4) {
      const uint32_t valueOffset = Get32(entry + 8, be);
      if (static_cast<uint64_t>(valueOffset) + byteCount > length_) {
        NS_LOG_ERROR("Illegal pointer offset value in EXIF.");
        return false;
      }
      value = tiff_ + valueOffset;
    }
    switch (tag) {
      case kTagMake:
        CopyText(out_->info.CameraMake, sizeof out_->info.CameraMake, value, byteCount);
        break;
      case kTagModel:
        CopyText(out_->info.CameraModel, sizeof out_->info.CameraModel, value, byteCount);
        break;
      case kTagDateTimeOriginal:
        CopyText(out_->info.DateTime, sizeof out_->info.DateTime, value, byteCount);
        // Lets the original time win whatever the order of the tags: it overwrites a DateTime read
        // earlier and blocks one read later. An empty original time leaves the flag off, so a
        // later DateTime can still fill the field.
        out_->hasOriginalTime = out_->info.DateTime[0] != 0;
        break;
      case kTagDateTime:
        if (!out_->hasOriginalTime) CopyText(out_->info.DateTime, sizeof out_->info.DateTime, value, byteCount);
        break;
      case kTagMakerNote:
        // The first note found counts. A value of zero bytes is passed over, since value[0] would
        // not belong to it.
        if (!out_->hasMakerNote && byteCount > 0) {
          out_->hasMakerNote = true;
          out_->makerNoteFirstByte = value[0];
        }
        break;
      case kTagExifDirectory:
      case kTagInteropDirectory: {
        if (byteCount < 4) break;  // no room for a link
        const uint32_t link = Get32(value, be);
        if (link >= length_) {
          NS_LOG_ERROR("Illegal subdirectory link");
          return false;
        }
        Process(link, depth + 1);  // its own failure does not end this one
        break;
      }
      default:
        break;
    }
  }
  // A block that ends right after the entries has no room for the next link; this counts as the
  // end of the chain, not as an error.
  if (entriesEnd + 4 > length_) return true;
  const uint32_t next = Get32(tiff_ + entriesEnd, be);
  if (next == 0) return true;
  if (next >= length_) {
    NS_LOG_ERROR("Illegal subdirectory link");
    return false;
  }
  // A chained directory is one level deeper as well, so the depth limit also bounds the length of
  // a chain. Its failure does not undo the success of this one.
  Process(next, depth + 1);
  return true;
}

}  // namespace

// Working state of one read, created on the caller's stack. The file and previewOut pointers are
// borrowed and must stay valid until EXIF_Decode returns.
struct AnalyzeExif::ReadState {
  QIODevice* file = nullptr;
  qint64 fileSize = 0;
  QString picture;
  // When false, APP2 segments are skipped, so a read for the fields alone writes no thumbnail.
  bool wantPreview = true;
  QByteArray* previewOut = nullptr;  // when set, the preview goes here, no thumbnail is written
  ExifFields fields;
  QString thumbnail;  // written by this read
};

AnalyzeExif* AnalyzeExif::GetInstance() {
  static AnalyzeExif instance;
  return &instance;
}

// Returns the preview's bytes undecoded. The decode result is ignored: a preview found before a
// later error is still returned, and an empty array means the file did not open or gave no
// preview.
QByteArray AnalyzeExif::ExtractPreview(const QString& path) {
  QByteArray preview;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return preview;
  ReadState state;
  state.file = &file;
  state.fileSize = file.size();
  state.picture = path;
  state.previewOut = &preview;
  EXIF_Decode(state);
  return preview;
}

// Ignores the decode result, so fields found before a damaged segment are still returned; fields
// not found stay zero.
ExifInfo AnalyzeExif::ReadInfo(const QString& path) {
  ExifInfo info{};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return info;
  ReadState state;
  state.file = &file;
  state.fileSize = file.size();
  state.picture = path;
  state.wantPreview = false;
  EXIF_Decode(state);
  return state.fields.info;
}

// Turns "2021:03:04 05:06:07" into "2021-03-04 05:06". Text that is not a date in this form,
// including an empty field, gives an empty string. strnlen keeps the read inside the array even if
// no NUL ends it.
QString AnalyzeExif::TakenText(const ExifInfo& info) {
  const QDateTime taken = QDateTime::fromString(
      QString::fromLatin1(info.DateTime, static_cast<int>(strnlen(info.DateTime, sizeof info.DateTime))),
      QStringLiteral("yyyy:MM:dd hh:mm:ss"));
  return taken.isValid() ? taken.toString(QStringLiteral("yyyy-MM-dd hh:mm")) : QString();
}

// Takes the Exif orientation values 1 to 8; 1 and values out of range return the picture
// unchanged. Values 5 to 8 swap width and height. For 5, the clockwise quarter turn followed by
// the left-right mirror moves the pixel at (x, y) to (y, x).
QImage AnalyzeExif::Oriented(const QImage& picture, int orientation) {
  switch (orientation) {
    case 2: return picture.mirrored(true, false);
    case 3: return picture.mirrored(true, true);
    case 4: return picture.mirrored(false, true);
    case 5: return picture.transformed(QTransform().rotate(90)).mirrored(true, false);
    case 6: return picture.transformed(QTransform().rotate(90));
    case 7: return picture.transformed(QTransform().rotate(270)).mirrored(true, false);
    case 8: return picture.transformed(QTransform().rotate(270));
    default: return picture;
  }
}

// The result of the read is ignored; an empty path tells that no thumbnail was written. The info
// is zeroed first because its contents are the starting values of the read.
QString AnalyzeExif::GetThumbnailPath(const QString& jpgPath) {
  ExifInfo info;
  std::memset(&info, 0, sizeof info);
  QString thumbnail;
  EXIF_Read(jpgPath, &info, &thumbnail);
  return thumbnail;
}

int AnalyzeExif::EXIF_Read(const QString& path, ExifInfo* info, QString* thumbnailPath) {
  if (thumbnailPath) thumbnailPath->clear();
  if (!info) {
    NS_LOG_ERROR("Parameter incorreted! pExifInfo must not be NULL!");
    return -1;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    NS_LOG_ERROR("JPG File Not Found!");
    return -1;
  }
  return EXIF_ReadDevice(&file, path, info, thumbnailPath);
}

// Returns 1 when the picture data was reached, otherwise -1. Info and path are handed back in both
// cases, so a -1 can come with fields and a thumbnail found before the error. The device stays
// open and its position is not restored.
int AnalyzeExif::EXIF_ReadDevice(QIODevice* file, const QString& picturePath, ExifInfo* info, QString* thumbnailPath) {
  if (thumbnailPath) thumbnailPath->clear();
  if (!info || !file || !file->isOpen()) {
    NS_LOG_ERROR("Parameter incorreted! pExifInfo must not be NULL!");
    return -1;
  }
  ReadState state;
  state.file = file;
  state.fileSize = file->size();
  state.picture = picturePath;
  // The caller's values are the starting point and survive where the file has no such field, so
  // info must be initialised before the call.
  state.fields.info = *info;
  // EXIF_Decode reads from the current position and expects the start-of-image bytes there.
  file->seek(0);
  const int result = EXIF_Decode(state);
  *info = state.fields.info;
  if (thumbnailPath) *thumbnailPath = state.thumbnail;
  return result;
}

int AnalyzeExif::EXIF_Decode(ReadState& state) {
  QIODevice* file = state.file;
  char a = 0;
  char b = 0;
  if (!file->getChar(&a) || !file->getChar(&b)) {
    NS_LOG_ERROR("Unexpect File End");
    return -1;
  }
  if (static_cast<uint8_t>(a) != 0xFF || static_cast<uint8_t>(b) != 0xD8) {
    NS_LOG_ERROR("File Format Error");
    return -1;
  }
  // One buffer reused for successive segments: pointers into it are valid only until the next
  // resize.
  std::vector<uint8_t> segment;
  for (int sections = 0;; ++sections) {
    if (sections >= kMaxSegments) {
      NS_LOG_ERROR("Too many sections in this jpg file");
      return -1;
    }
    int marker = -1;
    // Skips 0xFF bytes until the marker code. FF FF E1 gives marker 0xE1 at the third read; seven
    // 0xFF in a row are refused.
    for (int i = 0; i < kMaxPadding; ++i) {
      char c = 0;
      if (!file->getChar(&c)) {
        NS_LOG_ERROR("Unexpect File End");
        return -1;
      }
      if (static_cast<uint8_t>(c) != 0xFF) {
        marker = static_cast<uint8_t>(c);
        break;
      }
    }
    if (marker < 0) {
      NS_LOG_ERROR("Too many padding unsigned chars");
      return -1;
    }
    char lengthBytes[2];
    if (file->read(lengthBytes, 2) != 2) {
      NS_LOG_ERROR("Unexpect File End");
      return -1;
    }
    const int length = static_cast<uint8_t>(lengthBytes[0]) << 8 | static_cast<uint8_t>(lengthBytes[1]);
    // The length counts its own two bytes: 00 10 means 16, so 14 bytes of payload follow. Less
    // than 2 would turn negative below and become a huge size_t.
    if (length < 2) {
      NS_LOG_ERROR("Invalid Marker");
      return -1;
    }
    // The real file offset of the payload, behind the two length bytes.
    const qint64 payloadOffset = file->pos();
    const size_t payloadLength = static_cast<size_t>(length - 2);
    segment.resize(payloadLength);
    if (payloadLength > 0 &&
        file->read(reinterpret_cast<char*>(segment.data()), static_cast<qint64>(payloadLength)) !=
            static_cast<qint64>(payloadLength)) {
      NS_LOG_ERROR("Premature end of file?");
      return -1;
    }
    switch (marker) {
      case 0xDA:  // SOS: the compressed picture data begins
        return 1;
      case 0xD9:  // EOI
        NS_LOG_ERROR("No image in this jpeg file");
        return -1;
      case 0xE1:
        // APP1 also carries other data, such as XMP, which is passed over. A failure inside the
        // Exif block is ignored here, so the segments after it are still read.
        if (payloadLength >= 4 && std::memcmp(segment.data(), "Exif", 4) == 0) {
          EXIF_process_EXIF(state, segment.data(), payloadLength);
        }
        break;
      case 0xE2:
        if (state.wantPreview) EXIF_Process_APP2(state, segment.data(), payloadLength, payloadOffset);
        break;
      default:
        break;
    }
  }
}

bool AnalyzeExif::EXIF_process_EXIF(ReadState& state, const uint8_t* payload, size_t payloadLength) {
  static const uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (payloadLength < 6 || std::memcmp(payload, kHeader, 6) != 0) {
    NS_LOG_ERROR("Incorrect Exif header");
    return false;
  }
  // Starts with fresh flags but keeps the info gathered so far, so values the caller passed in are
  // not lost.
  ExifFields fields;
  fields.info = state.fields.info;
  // The six header bytes are cut off because TIFF offsets count from the byte-order mark. The
  // orientation is read separately from the full payload, so it is set even when the walk fails.
  const bool ok = ParseExifTiff(payload + 6, payloadLength - 6, &fields);
  fields.info.Orientation = static_cast<uint16_t>(formats::ExifOrientation(payload, payloadLength));
  // The byte order and the fields found stay, also after a failure.
  state.fields = fields;
  return ok;
}

bool AnalyzeExif::ParseExifTiff(const uint8_t* tiff, size_t length, ExifFields* out) {
  if (!out || !tiff) return false;
  // Eight bytes hold the byte-order mark, the number 42 and the offset of the first directory.
  if (length < 8) {
    NS_LOG_ERROR("Invalid Exif alignment marker.");
    return false;
  }
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    out->bigEndian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    out->bigEndian = true;
  } else {
    NS_LOG_ERROR("Invalid Exif alignment marker.");
    return false;
  }
  if (Get16(tiff + 2, out->bigEndian) != 42) {
    NS_LOG_ERROR("Invalid Exif start (1)");
    return false;
  }
  // As a signed number, an offset of 2^31 or more turns negative and fails the lower bound. Offset
  // 8, directly behind the header, is the smallest accepted.
  const int32_t first = static_cast<int32_t>(Get32(tiff + 4, out->bigEndian));
  if (first < 8 || first > 16) {
    NS_LOG_ERROR("Suspicious offset of first IFD value");
    return false;
  }
  DirectoryWalk walk(tiff, length, out);
  return walk.Process(static_cast<uint32_t>(first), 0);
}

bool AnalyzeExif::EXIF_Process_APP2(ReadState& state, const uint8_t* payload, size_t payloadLength,
                                    qint64 payloadOffset) {
  QByteArray preview;
  if (QString::fromLatin1(state.fields.info.CameraModel).compare(QLatin1String(kOffsetPreviewModel),
                                                                 Qt::CaseInsensitive) == 0) {
    // The length field is the later of the two, so 98 + 4 = 102 bytes cover both reads.
    if (payloadLength < kPreviewLengthAt + 4) {
      NS_LOG_ERROR("Illegal preview offset in APP2");
      return false;
    }
    const qint64 offset = Get32(payload + kPreviewOffsetAt, state.fields.bigEndian);
    const qint64 length = Get32(payload + kPreviewLengthAt, state.fields.bigEndian);
    // The order matters: once offset is known not to exceed the file size, the subtraction cannot
    // go negative. In a file of 1000 bytes, offset 900 with length 200 is refused, as 200 > 100.
    // The upper limit is also tested before the buffer is allocated.
    if (length == 0 || length > kMaxPreviewBytes || offset > state.fileSize || length > state.fileSize - offset) {
      NS_LOG_ERROR("Illegal preview offset in APP2");
      return false;
    }
    // EXIF_Decode goes on with the next marker from here, so the position is restored whether or
    // not the preview could be read.
    const qint64 resume = state.file->pos();
    preview.resize(static_cast<int>(length));
    const bool read = state.file->seek(offset) && state.file->read(preview.data(), length) == length;
    state.file->seek(resume);
    if (!read) {
      NS_LOG_ERROR("Premature end of file?");
      return false;
    }
  } else {
    // The payload itself is the preview; it was read from payloadOffset.
    (void)payloadOffset;
    preview = QByteArray::fromRawData(reinterpret_cast<const char*>(payload), static_cast<int>(payloadLength));
  }

  // The result needs a deep copy: preview may merely point into the segment buffer, which the next
  // segment overwrites.
  if (state.previewOut) {
    *state.previewOut = QByteArray(preview.constData(), preview.size());
    return true;
  }
  QBuffer buffer(&preview);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize full = reader.size();
  QImage thumb;
  if (full.isValid() && !full.isEmpty()) {
    // The JPEG decoder drops detail while it reads: a large preview is
    // decoded straight at the thumbnail's size.
    QSize fit = full.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio);
    // A very long, narrow picture can round to a side of 0, which could not be decoded; each side
    // is kept at 1 or more.
    fit = fit.expandedTo(QSize(1, 1));
    // Scales down only; a smaller preview is decoded as it is and brought to size in
    // SaveThumbnail.
    if (fit.width() < full.width() || fit.height() < full.height()) reader.setScaledSize(fit);
    thumb = reader.read();
  }
  if (thumb.isNull()) {
    NS_LOG_ERROR("Load image from data failed!");
    return false;
  }
  // The camera stores the preview as it stores the photo: the photo's
  // recorded orientation shows both upright.
  thumb = Oriented(thumb, state.fields.info.Orientation);
  return SaveThumbnail(thumb, state.picture, &state.thumbnail);
}

QString AnalyzeExif::MakeThumbnailFromPicture(const QString& picturePath) {
  QImageReader reader(picturePath);
  // Upright as the photo's recorded orientation shows it, and decoded at the
  // thumbnail's size: the JPEG decoder drops detail while it reads, so a
  // large photo costs no more than its thumbnail.
  reader.setAutoTransform(true);
  // The Rotate90 bit is also set in Qt's values for 270 degrees and for the mirrored quarter
  // turns, so this one test covers the four cases that swap width and height.
  const bool quarterTurn = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.isEmpty()) return QString();
  // The fit is worked out on the upright shape, then turned back, because the reader scales before
  // it rotates. A photo stored as 4000x3000 and shown as 3000x4000 is fitted as a portrait, and
  // the transposed size goes to the reader.
  const QSize shown = quarterTurn ? stored.transposed() : stored;
  const QSize fit = shown.scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  if (fit.width() < shown.width() || fit.height() < shown.height())
    reader.setScaledSize(quarterTurn ? fit.transposed() : fit);
  const QImage thumb = reader.read();
  if (thumb.isNull()) return QString();
  QString written;
  return SaveThumbnail(thumb, picturePath, &written) ? written : QString();
}

bool AnalyzeExif::SaveThumbnail(QImage thumb, const QString& picturePath, QString* written) {
  const QString folder = ThumbnailFolder();
  if (!QDir().mkpath(folder)) {
    NS_LOG_ERROR("mkpath failed:%s", folder.toLocal8Bit().constData());
    return false;
  }
  // Fits again whatever the caller did: a quarter turn after decoding may have swapped the sides,
  // and a small preview is enlarged here.
  const QSize fit = thumb.size().scaled(kThumbWidth, kThumbHeight, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
  if (thumb.size() != fit) thumb = thumb.scaled(fit, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QString path = ThumbnailPathFor(picturePath);
  // Written aside and renamed into place, so a reader never sees half a file
  // while another thread writes the same picture's thumbnail again.
  // (No flush to disk: the folder is a cache of this run.)
  QTemporaryFile out(path + QLatin1String(".XXXXXX"));
  out.setAutoRemove(true);
  // The flush hands buffered bytes to the system before the rename, so the final name never shows
  // a file with its end missing. After a failure, auto-remove deletes the temporary file.
  bool saved = out.open() && thumb.save(&out, "JPG", -1) && out.flush();
  if (saved) {
    // The temporary file lies in the same folder, so this is a move within one file system that
    // replaces an existing thumbnail in one step.
    saved = ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData()) == 0;
    if (saved) out.setAutoRemove(false);
  }
  if (!saved) {
    NS_LOG_ERROR("save failed:%s", path.toLocal8Bit().constData());
    return false;
  }
  *written = path;
  return true;
}

QString AnalyzeExif::ThumbnailFolder() {
  return QDir::toNativeSeparators(CommonHelper::GetUserTempPath() + QLatin1String("/Thumbnail"));
}

// The same absolute path gives the same name, so a new thumbnail replaces the old one. The hash
// keeps pictures of equal name in different folders apart: a.b.jpg becomes a.b_, 16 hex digits of
// the path's SHA-1, and .jpg.
QString AnalyzeExif::ThumbnailPathFor(const QString& picturePath) {
  const QFileInfo info(picturePath);
  const QByteArray hash =
      QCryptographicHash::hash(info.absoluteFilePath().toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
  return ThumbnailFolder() + QDir::separator() + info.completeBaseName() + QLatin1Char('_') +
         QString::fromLatin1(hash) + QLatin1String(".jpg");
}

// Maps the first byte of the maker note to a type: 9 gives 2, 10 gives 1, 13 gives 3. A file that
// does not open, has no maker note or starts it with another byte gives -1. The decode result is
// not checked, so a note found before a later error still counts.
int PhotoTypeOfPicture(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  AnalyzeExif::ReadState state;
  state.file = &file;
  state.fileSize = file.size();
  state.picture = path;
  state.wantPreview = false;
  AnalyzeExif::GetInstance()->EXIF_Decode(state);
  if (!state.fields.hasMakerNote) return -1;
  switch (state.fields.makerNoteFirstByte) {
    case 0x09:
      return 2;
    case 0x0A:
      return 1;
    case 0x0D:
      return 3;
    default:
      return -1;
  }
}
