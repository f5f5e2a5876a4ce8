// The picture lists of a time-lapse movie: which pictures of a series go to
// the engine, and how often, for a playback speed and a movie length. The
// engine gets one frame per listed picture at 30 frames per second, so
// dropping pictures speeds the movie up and repeating them slows it down.
#ifndef STUDIO_TIMELAPSE_TIMELAPSELISTS_H
#define STUDIO_TIMELAPSE_TIMELAPSELISTS_H

#include <QString>
#include <QVector>

// Picture-rate sampler: walks items in order and answers take or skip for
// each. With out step >= in step it takes the items at indices
// ceil(k * out / in), k = 0, 1, 2, ...: the first item always.
class PictureSampler {
 public:
  PictureSampler(int outStep, int inStep) : out_(outStep), in_(inStep), period_(outStep * inStep) {}
  bool Take();

 private:
  int out_, in_, period_;
  int next_ = 0, position_ = 0;
};

namespace TimelapseLists {

// Frame rate of every time-lapse movie.
constexpr int kFrameRate = 30;
// Number of pictures of a movie of one second or less.
constexpr int kOneSecondCount = 32;
// A movie this long or shorter is made one second long from the one-second list.
constexpr int kOneSecondMs = 1000;

// Speed above 1: the pictures taken by the sampler {rate, 30}, rate = speed x 30.
QVector<QString> FastList(const QVector<QString>& pictures, float speed);
// Speed below 1: each picture repeated so that durationMs (whole seconds)
// holds 30 pictures a second, thinned by the sampler when there are more.
QVector<QString> SlowList(const QVector<QString>& pictures, int durationMs);
// A movie of one second or less: always 32 entries.
QVector<QString> OneSecondList(const QVector<QString>& pictures);
// The list a run feeds to the engine. The length is decided first: a movie
// of one second or less always uses the one-second list, whatever the speed.
QVector<QString> RunList(const QVector<QString>& pictures, float speed, int durationMs);

}  // namespace TimelapseLists

#endif  // STUDIO_TIMELAPSE_TIMELAPSELISTS_H
