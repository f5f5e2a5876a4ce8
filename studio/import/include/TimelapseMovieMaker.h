// The maker of a time-lapse series' final movie, as the speed dialog uses
// it: the speed and length chosen last, the making, and the finished path.
#ifndef STUDIO_IMPORT_TIMELAPSEMOVIEMAKER_H
#define STUDIO_IMPORT_TIMELAPSEMOVIEMAKER_H

#include <QObject>
#include <QString>
#include <QVector>

class TimelapseMovieMaker : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  // Stores the speed and the movie's length for the next speed-edited make.
  virtual void ChangePlaySpeed(float speed, int durationMs) = 0;
  // Makes the movie; speedEdited keeps what ChangePlaySpeed stored.
  virtual bool MakeVideo(QVector<QString> pictures, bool speedEdited) = 0;

 signals:
  // The speed-edited movie at path is complete.
  void SigEditFinished(QString path);
};

#endif
