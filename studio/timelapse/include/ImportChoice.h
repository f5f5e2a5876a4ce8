// What the import dialog does with the user's choice, without a window: the
// camera page's state from the disk tracker the dialog is given, whether the
// import button may be pressed, and what a selection is imported as. The
// dialog is a view over it: it shows the state and sends the outcome.
// GUI thread only.
#ifndef STUDIO_TIMELAPSE_IMPORTCHOICE_H
#define STUDIO_TIMELAPSE_IMPORTCHOICE_H

#include <QString>
#include <QVector>

class TimelapseOperator;

class ImportChoice {
 public:
  // The camera page shown: no disk, disks without media, or the media.
  enum class CameraState { kNoDisk, kNoMedia, kMedia };
  // The camera browser's tab whose files are a time-lapse series.
  static constexpr int kTimelapseTab = 1;

  // What the import button does with a selection.
  struct Outcome {
    enum Kind {
      kNothing,        // nothing selected: the dialog stays
      kImportFiles,    // the files go to the media library
      kMakeTimelapse,  // the pictures are made into a time-lapse movie
      kNoPictures,     // a time-lapse folder without pictures: the user is told
    };
    Kind kind = kNothing;
    QVector<QString> files;
  };

  // tracker may be null: the dialog then knows no disks.
  explicit ImportChoice(TimelapseOperator* tracker = nullptr) : tracker_(tracker) {}

  TimelapseOperator* Tracker() const { return tracker_; }
  // Reads the disks again; true when one is present.
  bool HasDisk();
  // Reads the disks again and walks them for media.
  CameraState ScanCamera();

  // The selection of the camera browser's tab (kTimelapseTab: a series).
  static Outcome FromCamera(int tab, const QVector<QString>& files);
  // The selection of the computer browser; with timelapseFolder, the JPEG
  // pictures of the chosen folders make a series.
  static Outcome FromComputer(const QVector<QString>& files, bool timelapseFolder);
  // Whether the computer browser's selection (flags: 1 files, 2 folders)
  // can be imported: files alone, or folders alone for a time-lapse.
  static bool ComputerImportAllowed(int flags, bool timelapseFolder);

 private:
  TimelapseOperator* tracker_;
};

#endif  // STUDIO_TIMELAPSE_IMPORTCHOICE_H
