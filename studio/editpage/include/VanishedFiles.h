// Library files that vanished from under the program (a card taken out,
// files moved or deleted elsewhere) and what they take with them: each file,
// and the timeline's slices made of it. The text tells the user, in the
// program's language, which files leave the library and which clips and
// music leave the timeline with them, by the times the ruler shows.
#ifndef STUDIO_VANISHEDFILES_H
#define STUDIO_VANISHEDFILES_H

#include <QString>
#include <QVector>

#include <cstdint>

struct VanishedFile {
  QString path;
  QVector<uint32_t> clips;  // starts on the timeline (ms) of its video slices
  QVector<uint32_t> music;  // starts on the timeline (ms) of its music slices
};

// One line per file: its name and folder, that it leaves the library, and
// the slices the timeline loses with it, if any.
QString VanishedFilesText(const QVector<VanishedFile>& files);

#endif  // STUDIO_VANISHEDFILES_H
