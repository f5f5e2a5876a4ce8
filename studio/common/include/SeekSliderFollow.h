// The seek slider of a preview player, as the preview forms share it. While
// the movie plays, the form's timer moves the slider to the played time (the
// slider follows); a press on the handle or in the groove hands the slider to
// the user, whose values then seek the player; while the handle is held the
// timer leaves the slider alone.
#ifndef STUDIO_COMMON_SEEKSLIDERFOLLOW_H
#define STUDIO_COMMON_SEEKSLIDERFOLLOW_H

#include <cstdint>

class SeekSliderFollow {
 public:
  // The slider's range is 0..kRange.
  static constexpr int kRange = 65535;

  // Whether the user holds the handle: the timer then moves nothing.
  bool Dragging() const { return dragging_; }

  // The value that shows played of total seconds, and the slider follows
  // again; -1 without a total (the slider stays where it is).
  int Follow(int played, int total) {
    if (total <= 0) return -1;
    following_ = true;
    return static_cast<int>(float(played) / float(total) * kRange);
  }
  // The value at the movie's end (also at the start of following: 0 on load).
  int FollowTo(int value) {
    following_ = true;
    return value;
  }

  // Where a value the slider reports seeks to, in the units of fileTime (the
  // movie's length); -1 when the value came from following, not from the user.
  int SeekTime(int value, int fileTime) const {
    if (following_) return -1;
    return static_cast<int>(int64_t(fileTime) * value / kRange);
  }

  // The user pressed the handle; released it; pressed in the groove.
  void Press() {
    following_ = false;
    dragging_ = true;
  }
  void Release() { dragging_ = false; }
  void GroovePress() { following_ = false; }

 private:
  bool following_ = false;
  bool dragging_ = false;
};

#endif  // STUDIO_COMMON_SEEKSLIDERFOLLOW_H
