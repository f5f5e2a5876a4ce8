// The modified Bessel function of order 0, for the Kaiser windows of the
// AAC windows and the resampler's filters.
#ifndef TANSOQ_AUDIO_BESSEL_H
#define TANSOQ_AUDIO_BESSEL_H

namespace audio {

inline double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace audio

#endif
