// What the tests of the Qt program share: the one wait on its event loop, and
// a clock for its Qt timers that tests move instead of waiting. Header only,
// for the tests that link Qt (the rest of the test support does not).
#ifndef STUDIO_QT_TEST_H
#define STUDIO_QT_TEST_H

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QTimerEvent>

#include <functional>

namespace studio_test {

// Runs the event loop until done() holds or limitMs pass; returns done()'s
// last answer. Between events the thread sleeps in the loop; a timer wakes it
// every few milliseconds to ask again, for state another thread changes
// without posting an event. Objects deleted later are deleted on the way, as
// in the program's own loop. Never use it to let time pass: a check that
// nothing happens drives the code's clock instead.
inline bool QtWaitUntil(const std::function<bool()>& done, int limitMs = 20000) {
  if (done()) return true;
  const QDeadlineTimer deadline(limitMs);
  QTimer recheck;
  recheck.start(5);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (done()) return true;
  }
  return done();
}

// Moves the clock of object's Qt timers (its own and its QTimer children's)
// past their intervals: delivers one timeout to each timer running now, as the
// event loop does once the interval has passed; returns how many. A check that
// nothing happens when a delay is over calls this instead of waiting.
inline int ElapseQtTimers(QObject* object) {
  QList<QObject*> owners{object};
  for (QTimer* timer : object->findChildren<QTimer*>()) owners.append(timer);
  int fired = 0;
  for (QObject* owner : owners) {
    for (const auto& timer : QAbstractEventDispatcher::instance()->registeredTimers(owner)) {
      QTimerEvent event(timer.timerId);
      QCoreApplication::sendEvent(owner, &event);
      ++fired;
    }
  }
  return fired;
}

}  // namespace studio_test

#endif  // STUDIO_QT_TEST_H
