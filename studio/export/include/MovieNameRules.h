// The rules a movie name follows, shared by the movie-name dialog and the
// export page: at most 20 characters, none of \ / : " < > | ? *, and not "."
// or "..", so that name + ".mp4" always names a file directly inside the
// media folder.
#ifndef STUDIO_MOVIENAMERULES_H
#define STUDIO_MOVIENAMERULES_H

#include <QString>

class QLineEdit;
class QRegExp;

class MovieNameRules {
 public:
  enum Verdict { kAccepted = 0, kEmpty = 1, kInvalid = 2 };

  static constexpr int kMaxLength = 20;

  // The pattern of every name that can be typed: one class of allowed
  // characters repeated (Qt regular-expression syntax).
  static QRegExp Pattern();
  // Gives the edit the validator of the pattern (owned by the edit) and the
  // length limit.
  static void Apply(QLineEdit* edit);
  // The verdict on a name exactly as typed (a name of blanks is not empty).
  static Verdict Check(const QString& name);
  // The movie file of an accepted name: <media folder>/<name>.mp4, or empty
  // when the folder is unknown or the name does not pass Check.
  static QString MediaFilePath(const QString& name);
};

#endif  // STUDIO_MOVIENAMERULES_H
