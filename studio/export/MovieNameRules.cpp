#include "MovieNameRules.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegExp>
#include <QRegExpValidator>

#include "CAppData.h"

QRegExp MovieNameRules::Pattern() {
  // Inside the class the bars are literal: backslash, slash, colon, double
  // quote, less-than, greater-than, bar, question mark and asterisk are out.
  return QRegExp(QStringLiteral("[^\\\\|/|:|\"|<|>||?|*]*"), Qt::CaseSensitive, QRegExp::RegExp);
}

void MovieNameRules::Apply(QLineEdit* edit) {
  if (edit == nullptr) return;
  edit->setValidator(new QRegExpValidator(Pattern(), edit));
  edit->setMaxLength(kMaxLength);
}

MovieNameRules::Verdict MovieNameRules::Check(const QString& name) {
  if (name.isEmpty()) return kEmpty;
  if (name.size() > kMaxLength || name == QLatin1String(".") || name == QLatin1String("..")) return kInvalid;
  // Text set without typing passes no validator: the same rule again.
  if (!Pattern().exactMatch(name) || name.contains(QChar(0))) return kInvalid;
  return kAccepted;
}

QString MovieNameRules::MediaFilePath(const QString& name) {
  CAppData* app = CAppData::GetInstance();
  if (app == nullptr || Check(name) != kAccepted) return QString();
  const QString path = app->GetMediaFilePath(name);
  if (path.isEmpty()) return QString();
  // The file lies directly in the media folder, never beside or below it.
  const QString folder = QDir::cleanPath(QFileInfo(app->GetCurrentMediaPath()).absoluteFilePath());
  if (QDir::cleanPath(QFileInfo(path).absolutePath()) != folder) return QString();
  return path;
}
