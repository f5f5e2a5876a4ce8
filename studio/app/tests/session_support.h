// What the scripted session of the program needs around the widgets: the
// user's media made with ffmpeg, widgets found by object name, bounded waits
// that keep the event loop turning, screenshots from the X server, and the
// exported movie checked with ffprobe and against a reference picture.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>

namespace session {

// The files a new user brings: two clips with sound (1280x720, 30 fps,
// 3.5 s each, different pictures and tones), a JPEG photo and an MP3; and
// from other cameras, 4 s each with sound: an MJPEG AVI (640x480, 16-bit
// PCM), an MPEG-4 AVI (854x480, MP3) and an upright phone clip (720x1280
// H.264 and AAC).
struct UserMedia {
  std::string clip1, clip2, photo, music;
  std::string mjpegAvi, mpeg4Avi, phone;
};
// Makes them in folder; false (with ffmpeg's complaint in errors) on failure.
bool MakeUserMedia(const std::string& folder, UserMedia* media, std::string* errors);

// The first visible widget named name below root (root included), or null.
QWidget* FindVisible(QWidget* root, const QString& name);
// The first visible top-level widget named name, or null (dialogs).
QWidget* FindTopLevel(const QString& name);

// Turns the event loop until condition holds, for at most ms milliseconds.
bool WaitFor(const std::function<bool()>& condition, int ms);

// Clicks a button's middle with the left mouse button.
void Click(QWidget* button);

// Answers a window the program shows while the walk waits in one of its
// modal loops: every 100 ms, while the object lives, a visible top-level
// widget whose object name or class is name gets answer, once per window.
class Answerer {
 public:
  Answerer(const QString& name, std::function<void(QWidget*)> answer);
  ~Answerer();
  Answerer(const Answerer&) = delete;
  Answerer& operator=(const Answerer&) = delete;
  // How many windows were answered so far.
  int Count() const;

 private:
  struct State;
  State* state_;
};

// The object names and classes of the visible widgets below root, one a
// line, to say what a step found where it expected something else.
QString DescribeVisible(QWidget* root);

// The folder the screenshots and measurements go to: <ARTEFACT_DIR>, or
// the folder below it a session names (a session run under each window
// manager keeps the pictures of each); ArtefactPath names a file in it.
void SetArtefactFolder(const QString& below);
QString ArtefactPath(const QString& name);

// The picture the X server shows of window, saved as ArtefactPath(name).
// False when the grab is empty or cannot be written.
bool SaveScreenshot(QWidget* window, const QString& name);

// The pixels the X server shows of widget now, grabbed through its window
// (so the server places the box where the window really is); null when the
// grab fails.
QImage ShownPixels(QWidget* widget);

// Where the X server shows window (a top-level widget) now: its box on the
// root window, whatever the program last heard of the window manager's
// moves; an empty box when the server does not answer.
QRect ScreenBox(QWidget* window);

// Whether every pixel of image has the same colour (a window nothing has
// painted yet, or painted with one fill only).
bool OneColour(const QImage& image);

// Waits until a window manager runs on display (it announces itself on the
// root window), for at most ms milliseconds.
bool WaitForWindowManager(const QString& display, int ms);

// Whether a compositing manager runs on display's first screen (it owns the
// _NET_WM_CM_S0 selection; a compositing window manager takes it before it
// announces itself on the root window).
bool CompositorRunning(const QString& display);

// The program's windows other than main that the screen still shows: each
// top-level widget Qt shows, and each one Qt has hidden whose window the X
// server still maps (a box nothing paints any more). Class names, with what
// was found.
QStringList StrayWindows(QWidget* main);

// Drags files from a second X client (file_drag_source) onto the screen
// point target and drops them there, the event loop turning meanwhile:
// true when the drop was taken; otherwise what the helper said in output.
bool DragFilesFromOutside(const QPoint& target, const QStringList& files, QString* output);

// How readable widget's text (a label's, a button's, a skin button's or a
// line edit's) is on
// the screen now: the pixels of the box its text is drawn in (from the X
// server), split into the text's and the background's luminance, and the
// WCAG contrast ratio of the two (1 to 21). detail says what was measured.
double TextContrast(QWidget* widget, QString* detail);

// The text a label, a button, a skin button or a line edit shows (empty for
// other widgets and for a label that shows a picture).
QString ShownText(QWidget* widget);

// The mean luma (0 to 255, BT.601 weights on the red, green and blue
// values) of image, and of file's first or last picture as ffmpeg decodes
// it to RGB (a negative value when it cannot be decoded).
double MeanLuma(const QImage& image);
double FirstPictureMeanLuma(const std::string& file);
double LastPictureMeanLuma(const std::string& file);

// What ffprobe tells of a movie.
struct MovieInfo {
  std::string videoCodec, audioCodec;
  int width = 0, height = 0;
  double duration = 0;       // seconds, the container's
  double videoDuration = 0;  // seconds, the picture stream's
};
bool Probe(const std::string& movie, MovieInfo* info, std::string* errors);

// The PSNR (dB) of the luma of movie's first picture against reference's
// first picture scaled to width x height; a negative value when either
// cannot be decoded.
double FirstPicturePsnr(const std::string& movie, const std::string& reference, int width, int height);

}  // namespace session
