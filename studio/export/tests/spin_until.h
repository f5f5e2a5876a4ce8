// Runs the Qt event loop until done() holds or limitMs pass; returns its
// last answer.
#ifndef STUDIO_EXPORT_TESTS_SPIN_UNTIL_H
#define STUDIO_EXPORT_TESTS_SPIN_UNTIL_H

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

inline bool SpinUntil(const std::function<bool()>& done, int limitMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

#endif  // STUDIO_EXPORT_TESTS_SPIN_UNTIL_H
