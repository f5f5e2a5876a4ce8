// The speed steps of a time-lapse movie: the chosen speed, the length of the
// final movie and the conversion of the preview's played time (the preview
// is always made at 1X, 30 pictures a second).
#ifndef STUDIO_IMPORT_TIMELAPSE_SPEED_H
#define STUDIO_IMPORT_TIMELAPSE_SPEED_H

#include <QString>

class TimelapseSpeed {
 public:
  // A new series at 1X: duration = count × 1000 / 30 milliseconds.
  void SetPictureCount(int count);
  // One step down (halves the speed) or up (doubles it); false, with
  // nothing changed, at 1/4X or 4X.
  bool StepDown();
  bool StepUp();

  float speed() const { return speed_; }
  int duration() const { return duration_; }
  int pictureCount() const { return pictureCount_; }
  // Whole seconds of the final movie, at least 1.
  int TotalSeconds() const;
  // Milliseconds of the 1X preview as milliseconds of the final movie.
  int FinalMilliseconds(int previewMilliseconds) const;
  // "1/4X", "1/2X", "1X", "2X" or "4X".
  QString Label() const;
  // "mm:ss", or "hh:mm:ss" when the time has hours.
  static QString FormatTime(int seconds);

 private:
  float speed_ = 1;
  int duration_ = 0;
  int pictureCount_ = 0;
};

#endif
