// The shapes a still picture takes on its way to a picture clip: the 16:9
// band cut from a portrait picture (and from the camera's 4608 x 3456
// pictures in the preview), the size the picture is brought to before the
// engine encodes it, and the refusal of pictures too thin to make a clip of.
#ifndef STUDIO_PICTURECLIPGEOMETRY_H
#define STUDIO_PICTURECLIPGEOMETRY_H

#include <QRect>
#include <QSize>

class PictureClipGeometry {
 public:
  // The size a picture is brought up to: 1920 x 1080.
  static constexpr int kTargetWidth = 1920;
  static constexpr int kTargetHeight = 1080;
  // No side of a prepared picture grows beyond this (a very wide or very
  // large picture is shrunk to it, keeping its shape).
  static constexpr int kMaxTargetSide = 8192;
  // A picture whose band is thinner than this on either side is refused.
  static constexpr int kMinSide = 2;

  // The camera's large 4:3 picture, shown as its central 16:9 band.
  static bool IsCameraPicture(const QSize& size) { return size.width() == 4608 && size.height() == 3456; }
  // (0, 432, 4608, 2592) for the camera's 4608 x 3456 picture; the whole
  // picture otherwise.
  static QRect CameraBand(const QSize& size);
  // For a portrait picture (width below height) the centred band of the
  // full width and width x 9 / 16 rows, starting at (height - band) / 2;
  // the whole picture otherwise (integer divisions throughout).
  static QRect PortraitBand(const QSize& size);
  // True when the rectangle is too thin to make a clip of (a side below
  // kMinSide, which includes an empty band cut from a 1-pixel-wide picture).
  static bool IsDegenerate(const QRect& band) { return band.width() < kMinSide || band.height() < kMinSide; }
  // The size a band of size (w, h) is scaled to before encoding: kept when
  // it covers 1920 x 1080; otherwise brought up to 1920 wide or 1080 high by
  // the integer quotients 1920 / w and 1080 / h (the larger quotient's side
  // reaches its mark), odd sides made even. A result with a side beyond
  // kMaxTargetSide is shrunk to fit it, keeping its shape. An empty size for
  // a degenerate band.
  static QSize TargetSize(const QSize& band);
};

#endif  // STUDIO_PICTURECLIPGEOMETRY_H
