// The decisions of publishing a movie file chosen by its path, apart from any
// window: whether it can be published at all, whether it goes to the publish
// dialog as it is or is first exported again as a share export (through a
// temporary edit that replaces the workshop's), and whether the workshop's
// edit holds work the user must be asked about before it is replaced.
#ifndef STUDIO_SHAREBYPATH_H
#define STUDIO_SHAREBYPATH_H

#include <QString>

class TimelineModel;

namespace ShareByPath {

// kShareRefused: the engine does not read the file as a movie; kShareDirect:
// a movie this program exported, published as it is; kShareExportFirst:
// anything else, and every time-lapse movie, exported again first.
enum ShareRoute { kShareRefused = 0, kShareDirect = 1, kShareExportFirst = 2 };

// Whether the file's name (without its extension) is a time-lapse movie's:
// longer than six characters and ending in "_timlp".
bool IsTimelapseName(const QString& path);

// The route of a file: readAsMovie, the engine reads it as an MP4 movie;
// exportedHere, it carries the mark of this program's export.
ShareRoute RouteOf(bool readAsMovie, bool exportedHere, const QString& path);

// Whether the edit's timeline holds anything of the user's: a video or
// picture slice other than the opening and ending clips, music or a
// subtitle. No timeline holds nothing.
bool HoldsUserWork(const TimelineModel* timeline);

// Whether replacing the workshop's edit must ask the user first: an open
// edit that holds the user's work and was changed since its last export.
bool MustAskBeforeReplacing(bool editOpen, bool holdsUserWork, bool changedSinceExport);

}  // namespace ShareByPath

#endif  // STUDIO_SHAREBYPATH_H
