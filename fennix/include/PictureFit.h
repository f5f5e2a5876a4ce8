// A picture shown whole in a box of another shape: scaled to the largest
// size of its own shape that fits, centred, black bands filling the rest.
#ifndef FENNIX_PICTUREFIT_H
#define FENNIX_PICTUREFIT_H

#include <QImage>
#include <QSize>

// The picture fitted into an image of exactly box's size (RGB32); a null
// picture or an empty box gives a null image.
QImage FitPictureInto(const QImage& picture, const QSize& box);

#endif  // FENNIX_PICTUREFIT_H
