/*
 * Runs a whole session on scripted devices, with a clock moved by waits, readings and the test
 * itself. FakeWaiter turns a wait into a step of FakeClock after running the test's hook, FakeLine
 * plays back the caller's bytes and records what the door does to it, and Rig ties them to one
 * Session. Rig's files are those of the current directory, which ScratchDir changes for as long as
 * it lives.
 */
#include "support/fakes.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dialogue/dual_output.h"
#include "session/clock_text.h"
#include "startup/startup.h"
#include "store/registry.h"
#include "supervision/time_budget.h"

namespace bx::test {

void FakeClock::set(int h, int m, int sec, int hundredths) {
  reading.hour = h;
  reading.minute = m;
  reading.second = sec;
  reading.hundredths = hundredths;
  below_hundredths_ns_ = 0;
}

// Whole hundredths go into the reading and the rest waits in below_hundredths_ns_, so small steps
// add up: three of 0.004 s show one hundredth and keep 2 ms. From 23:59:59.99, 0.02 s makes
// 8,640,001 hundredths, which is one day and 00:00:00.01.
void FakeClock::advance(double seconds) {
  constexpr std::int64_t kHundredthNs = 10'000'000;
  constexpr std::int64_t kDayHundredths = 86400 * 100;
  std::int64_t ns = below_hundredths_ns_ + static_cast<std::int64_t>(std::llround(seconds * 1e9));
  std::int64_t total = (reading.hour * 3600L + reading.minute * 60L + reading.second) * 100L + reading.hundredths +
                       ns / kHundredthNs;
  below_hundredths_ns_ = ns % kHundredthNs;
  long day_count = static_cast<long>(total / kDayHundredths);
  total %= kDayHundredths;
  reading.hundredths = static_cast<int>(total % 100);
  total /= 100;
  reading.second = static_cast<int>(total % 60);
  reading.minute = static_cast<int>(total / 60 % 60);
  reading.hour = static_cast<int>(total / 3600);
  for (long d = 0; d < day_count; ++d) {
    using namespace std::chrono;
    year_month_day today{year{reading.year}, month{static_cast<unsigned>(reading.month)},
                         day{static_cast<unsigned>(reading.day)}};
    // Going through sys_days gets month ends and leap years right: 31 December 1994 is followed by
    // 1 January 1995.
    year_month_day ymd{sys_days{today} + days{1}};
    reading.year = static_cast<int>(ymd.year());
    reading.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    reading.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  }
}

ClockReading FakeClock::now() {
  // The time before the advance is returned, so the first reading after set() shows just what was
  // set.
  const ClockReading r = reading;
  if (seconds_per_reading > 0) advance(seconds_per_reading);
  return r;
}

double FakeClock::seconds() const {
  return static_cast<double>(day_number(reading)) * 86400.0 + reading.hour * 3600.0 + reading.minute * 60.0 +
         reading.second + reading.hundredths / 100.0 + static_cast<double>(below_hundredths_ns_) / 1e9;
}

bool registry_has(Session& s, const std::string& name) { return check_registry(*s.files, name).found(); }

void FakeLine::open(const std::string& m, const LineSource& from) {
  mode = m;
  source = from;
  open_ = true;
  events.push_back("open " + m);
}

void FakeLine::write(std::string_view bytes, bool line_end) {
  sent.append(bytes);
  if (line_end) sent += '\r';
  if (on_write) on_write();
}

std::uint8_t FakeLine::read_byte() {
  // As the Linux line does: a read with no byte waiting is a device error, not a wait.
  if (incoming.empty()) throw DoorError{err::kDeviceIO, "read " + mode + ": no byte waiting"};
  auto b = static_cast<std::uint8_t>(incoming.front());
  incoming.erase(0, 1);
  return b;
}

int FakeLine::read_modem_status(int) {
  if (record_msr_reads) events.push_back("msr-read");
  // The hook runs before msr is returned, so a test can change the answer to this very read.
  if (on_msr_read) on_msr_read(*this);
  return msr;
}

int FakeLine::read_modem_control(int) {
  events.push_back("mcr-read");
  return mcr;
}

void FakeLine::write_modem_control(int, int value) {
  events.push_back("mcr-write " + std::to_string(value));
  mcr = value;
}

// Like the Linux line, whose close keeps DTR up (HUPCL off), the modem lines stay as
// they are: only the door's own write of the modem control register lowers DTR.
void FakeLine::close() {
  events.push_back("close");
  open_ = false;
}

void FakeWaiter::wait(const WaitFor& what) {
  if (++waits > max_waits) throw std::runtime_error("the door waited too long (runaway loop)");
  // Stored before the hook runs, since the hook may need it, as the one in wait_for_real does.
  last = what;
  if (on_wait) on_wait(waits);
  // With the default lag and overrun, a 500 ms timeout asks for 0.5001 s; a step_seconds of 0.2
  // would end it sooner. Without a timeout this is infinite, so slept is infinite only if
  // step_seconds is kNoEvent too.
  const double asked =
      what.timeout_ms < 0 ? kNoEvent : what.timeout_ms / 1000.0 * (1 - wall_clock_lag) + overrun_seconds;
  const double slept = std::min(asked, step_seconds);
  if (slept == kNoEvent) throw std::runtime_error("the door waits for ever: nothing can end this wait");
  clock.advance(slept);
}

void Rig::wait_for_real() {
  // Zero keeps FakeWaiter from moving the clock itself; the hook adds the measured time instead.
  // Without a descriptor, poll watches nothing and just sleeps out the timeout.
  waiter.step_seconds = 0;
  waiter.on_wait = [this](long) {
    const auto t0 = std::chrono::steady_clock::now();
    pollfd p{waiter.last.event_fd, POLLIN, 0};
    ::poll(&p, p.fd >= 0 ? 1 : 0, waiter.last.timeout_ms);
    clock.advance(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
}

void start_remote_session(Session& s) {
  arm_time_checks(s);
  s.learn_call().local = false;
  s.learn_call().bbs_name = "Test BBS";
  s.budget.end_time = now(s) + 3600;
  colour_setup(s);
}

Rig::Rig() {
  arm_time_checks(s);
  // The session points at this Rig's own files, so a Rig must stay where it was built.
  s.files = &files;
  s.learn_call().local = true;
  set_fixed_texts(s);
  s.budget.end_time = now(s) + 3600;
}

void Rig::make_remote() {
  s.learn_call().local = false;
  s.learn_call().port_name = "COM1";
  s.learn_call().mcr_address = 1020;
  s.learn_call().msr_address = 1022;
  colour_setup(s);
  line.open("COM1:2400,N,8,1,CS,DS,CD");
  // The opening is forgotten, so a test's list of events starts with what the session does next.
  line.events.clear();
}

void Rig::type_local(const std::string& chars) {
  for (char c : chars) console.push_char(c);
}

// Catches SessionEnded alone; a DoorError or a fake's runtime_error goes on to the test.
bool Rig::ends(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SessionEnded&) {
    return true;
  }
  return false;
}

std::string Rig::take_sent() {
  std::string out = std::move(line.sent);
  line.sent.clear();
  return out;
}

ScratchDir::ScratchDir() {
  // An array and not a pointer to a literal, as mkdtemp writes the chosen name over the Xs.
  char tmpl[] = "/tmp/ballotrix-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The directory is left before it is removed, and errors go to ec because a destructor must not
  // throw.
  std::filesystem::current_path(old_, ec);
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const std::string& bytes) const {
  std::ofstream f(path_ + "/" + name, std::ios::binary);
  f << bytes;
}

void ScratchDir::write_file(const std::string& name, const std::string& bytes) {
  std::ofstream f(name, std::ios::binary);
  f << bytes;
}

std::string ScratchDir::read(const std::string& name) const {
  std::ifstream f(path_ + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool ScratchDir::exists(const std::string& name) const { return std::filesystem::exists(path_ + "/" + name); }

std::string drop_file(const std::map<int, std::string>& lines, int count) {
  std::string out;
  for (int k = 1; k <= count; ++k) {
    auto it = lines.find(k);
    out += (it == lines.end() ? std::string() : it->second) + "\r\n";
  }
  return out;
}

// Reading the file makes read() calls of its own, so the difference between two results includes
// some of them.
long read_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  throw std::runtime_error("no syscr in /proc/self/io");
}

}  // namespace bx::test
