// The door's clock and its one way to wait: plain Linux calls, no terminal in them.
#pragma once

#include <signal.h>

#include "ground/services.h"

namespace bx {

// The local time of day with hundredths, and the date.
class SystemClock : public Clock {
 public:
  ClockReading now() override;
};

// ppoll() on the descriptors of a wait. The hang-up signals are blocked everywhere else
// in the door and let through only inside the wait (the mask given here), so a signal
// that comes after a loop last looked at its flag still ends this sleep at once instead
// of waiting for the next input or deadline. Throws DoorError 57 when ppoll itself fails.
class PollWaiter : public Waiter {
 public:
  // The signal mask in force while the wait sleeps; by default the one of the moment the
  // waiter is made.
  PollWaiter();
  explicit PollWaiter(const sigset_t& inside) : inside_(inside) {}
  void wait(const WaitFor& what) override;

 private:
  sigset_t inside_;
};

// Blocks SIGHUP, SIGTERM and SIGINT for the door's whole run (PollWaiter lets them in
// while it sleeps) and returns the mask that was in force before.
sigset_t block_hangup_signals();

}  // namespace bx
