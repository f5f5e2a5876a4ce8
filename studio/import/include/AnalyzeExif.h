// The EXIF reader of the camera browser: takes the preview picture that the
// camera stores inside a photo (an APP2 segment, or a stretch of the file that
// the APP2 segment of some models points to), turns it as the photo's
// recorded orientation asks, scales it to fit 230 x 173 and saves it as a JPEG
// thumbnail in the user temp folder's "Thumbnail" folder. It also reads when
// the photo was taken.
// The photo's own picture data is never decoded: the segment walk stops at
// the start of the compressed data (SOS).
//
// Everything read from the file is outside input: every offset and length is
// checked against the file, the segment and the Exif data before it is used,
// and directory links are followed with a depth limit and a visited set.
//
// Threads: one reader per process; a read keeps all of its state local to the
// call, so any number of threads may read at once.
#ifndef STUDIO_IMPORT_ANALYZEEXIF_H
#define STUDIO_IMPORT_ANALYZEEXIF_H

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

class QIODevice;

// The record a read fills; the caller clears it to zeros first.
struct ExifInfo {
  char CameraMake[32];   // Exif tag 271, at most 31 characters, NUL-terminated
  char CameraModel[40];  // Exif tag 272, at most 39 characters, NUL-terminated
  // When the photo was taken, "YYYY:MM:DD HH:MM:SS": Exif tag 36867 (the
  // original time), else tag 306 (the file's time); empty when neither.
  char DateTime[20];
  // How the photo is to be shown (Exif tag 274, 1 to 8; 0 when not recorded).
  uint16_t Orientation;
};

// What the directories of one Exif block hold that the import needs.
struct ExifFields {
  bool bigEndian = false;
  ExifInfo info{};
  bool hasMakerNote = false;   // tag 0x927C with at least one byte
  uint8_t makerNoteFirstByte = 0;
  bool hasOriginalTime = false;  // DateTime holds tag 36867 (not to be replaced by tag 306)
};

class AnalyzeExif {
 public:
  // The size the preview is scaled to fit, keeping its aspect ratio.
  static constexpr int kThumbWidth = 230;
  static constexpr int kThumbHeight = 173;
  // Directory nesting beyond this depth is not followed.
  static constexpr int kMaxDirectoryDepth = 8;
  // At most this many directories are read from one Exif block.
  static constexpr int kMaxDirectories = 32;
  // A preview stored outside the APP2 segment is read only up to this size.
  static constexpr qint64 kMaxPreviewBytes = 64LL * 1024 * 1024;

  // The process-wide reader, made on first use.
  static AnalyzeExif* GetInstance();

  // Reads the photo and returns the path of the thumbnail that this call
  // wrote, or an empty text when none was written.
  QString GetThumbnailPath(const QString& jpgPath);

  // 1 when the segment walk reached the start of the compressed picture data,
  // -1 on any error. *thumbnailPath (when given) receives the path of the
  // thumbnail written by this read, else an empty text.
  int EXIF_Read(const QString& path, ExifInfo* info, QString* thumbnailPath = nullptr);
  // The same read over an open device; picturePath names the thumbnail.
  int EXIF_ReadDevice(QIODevice* file, const QString& picturePath, ExifInfo* info, QString* thumbnailPath);

  // The preview picture's bytes as the read finds them (empty when the photo
  // has none); nothing is written.
  QByteArray ExtractPreview(const QString& path);

  // The photo's Exif fields (camera, time taken, orientation) without its
  // preview: nothing is written. A record of zeros when the photo has none.
  ExifInfo ReadInfo(const QString& path);

  // The time a photo was taken as the program shows it ("yyyy-MM-dd hh:mm"),
  // or an empty text when info holds none that can be read.
  static QString TakenText(const ExifInfo& info);

  // The picture turned and mirrored as the orientation (Exif tag 274, 1 to
  // 8) asks it to be shown; other values leave it as it is.
  static QImage Oriented(const QImage& picture, int orientation);

  // Parses the TIFF structure of an Exif block (the bytes behind "Exif\0\0").
  // False when the header or the first directory is refused; the fields found
  // before a failure are kept.
  static bool ParseExifTiff(const uint8_t* tiff, size_t length, ExifFields* out);

  // The thumbnail of a photo that holds no preview, made from the photo
  // itself (upright, decoded at the thumbnail's size) and written where
  // ThumbnailPathFor says; its path, or empty when the photo cannot be read
  // or the file not written.
  static QString MakeThumbnailFromPicture(const QString& picturePath);

  // The thumbnail folder: <user temp folder>/Thumbnail.
  static QString ThumbnailFolder();
  // The thumbnail file of a picture: its base name and a hash of its full
  // path, so pictures of the same name in different folders keep apart.
  static QString ThumbnailPathFor(const QString& picturePath);

 private:
  // Writes thumb, fitted into the thumbnail size, as picturePath's
  // thumbnail; *written takes its path.
  static bool SaveThumbnail(QImage thumb, const QString& picturePath, QString* written);

 public:

 private:
  friend int PhotoTypeOfPicture(const QString& path);
  AnalyzeExif() = default;
  struct ReadState;
  int EXIF_Decode(ReadState& state);
  bool EXIF_process_EXIF(ReadState& state, const uint8_t* payload, size_t payloadLength);
  bool EXIF_Process_APP2(ReadState& state, const uint8_t* payload, size_t payloadLength, qint64 payloadOffset);
};

// The kind of an E-series picture from the first byte of its maker note:
// 2 burst (0x09), 1 time-lapse (0x0A), 3 the third kind (0x0D), -1 any other
// byte, no maker note, or an unreadable picture.
int PhotoTypeOfPicture(const QString& path);

#endif  // STUDIO_IMPORT_ANALYZEEXIF_H
