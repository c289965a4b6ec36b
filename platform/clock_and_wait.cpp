/*
 * Turns the real-time clock into a local reading, and a wait into one ppoll() call under the
 * waiter's own signal mask.
 */
#include "platform/clock_and_wait.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <initializer_list>

#include "ground/errors.h"

namespace bx {

ClockReading SystemClock::now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm lt {};
  localtime_r(&ts.tv_sec, &lt);
  ClockReading r;
  r.year = lt.tm_year + 1900;
  r.month = lt.tm_mon + 1;
  r.day = lt.tm_mday;
  r.hour = lt.tm_hour;
  r.minute = lt.tm_min;
  r.second = std::min(lt.tm_sec, 59);  // a leap second shows as :59
  // Cut, not rounded: 987,654,321 ns gives 98, never 100.
  r.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return r;
}

// Made after block_hangup_signals(), this waiter would sleep with those signals still blocked.
PollWaiter::PollWaiter() { sigprocmask(SIG_SETMASK, nullptr, &inside_); }

void PollWaiter::wait(const WaitFor& w) {
  struct pollfd fds[4] = {};
  nfds_t n = 0;
  auto watch = [&](int fd, short events) {
    if (fd < 0) return;
    for (nfds_t i = 0; i < n; ++i)
      if (fds[i].fd == fd) {
        fds[i].events |= events;
        return;
      }
    fds[n++] = {fd, events, 0};
  };
  watch(w.keyboard_fd, POLLIN);
  watch(w.line_fd, POLLIN);
  watch(w.room_fd, POLLOUT);
  watch(w.event_fd, POLLIN);
  struct timespec ts {};
  if (w.timeout_ms >= 0) {
    ts.tv_sec = w.timeout_ms / 1000;
    // 1500 ms becomes 1 s and 500,000,000 ns; ppoll() refuses a full second here.
    ts.tv_nsec = static_cast<long>(w.timeout_ms % 1000) * 1'000'000;
  }
  // A signal ends the wait normally; the caller isn't told what woke it and must look for itself.
  if (ppoll(fds, n, w.timeout_ms >= 0 ? &ts : nullptr, &inside_) < 0 && errno != EINTR)
    throw_errno(errno, "poll", true);
}

sigset_t block_hangup_signals() {
  sigset_t hangups, before;
  sigemptyset(&hangups);
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&hangups, sig);
  sigprocmask(SIG_BLOCK, &hangups, &before);
  return before;
}

}  // namespace bx
