/*
 * Builds the names of temporary files and parses them back to tell whether their writer has died.
 * temporary_stem puts the cleaned host name and the pid into a name, temporary_owner recovers them
 * from a folder entry, and temporary_owner_gone judges the result. Writing and judging share
 * temporary_host, so both compare the same cleaned form. An entry that does not fit a known form
 * yields no owner.
 */
#include "files/temporary_names.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace bx {
namespace {

bool host_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

// A process id: digits only, not past what a pid_t holds.
std::optional<pid_t> pid_of(std::string_view digits) {
  // Nine digits make at most 999999999, which fits a 32-bit pid_t, so the cast below loses
  // nothing.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  // Zero must not reach kill, where it means the caller's own process group and would look alive.
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool random_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

const std::string& temporary_host() {
  static const std::string host = [] {
    // Zero-filled with the last byte held back, so a name cut short still ends in a NUL.
    char buf[HOST_NAME_MAX + 1] = {};
    std::string name;
    if (::gethostname(buf, sizeof buf - 1) == 0) name = buf;
    for (char& c : name)
      if (!host_byte(c)) c = '_';
    return name.empty() ? std::string("host") : name;
  }();
  return host;
}

std::string temporary_stem(const std::string& path) {
  return path + ".new." + temporary_host() + "." + std::to_string(::getpid()) + ".";
}

std::optional<TemporaryOwner> temporary_owner(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix)) return std::nullopt;
  std::string_view rest = entry.substr(prefix.size());
  // Read from the right: the random part, the pid, and what is left is the host, which
  // may hold dots of its own.
  const std::size_t last = rest.rfind('.');
  if (last == std::string_view::npos) {
    const std::optional<pid_t> pid = pid_of(rest);  // "<name>.new.<pid>"
    if (!pid) return std::nullopt;
    return TemporaryOwner{"", *pid};
  }
  if (!random_part(rest.substr(last + 1))) return std::nullopt;
  rest = rest.substr(0, last);
  const std::size_t before = rest.rfind('.');
  if (before == std::string_view::npos) {
    const std::optional<pid_t> pid = pid_of(rest);  // "<name>.new.<pid>.<random>"
    if (!pid) return std::nullopt;
    return TemporaryOwner{"", *pid};
  }
  const std::string_view host = rest.substr(0, before);
  // For "node2.example.org.4242.Ab12Cd" the pid is 4242 and the host "node2.example.org".
  const std::optional<pid_t> pid = pid_of(rest.substr(before + 1));
  if (host.empty() || !pid) return std::nullopt;
  for (char c : host)
    if (!host_byte(c)) return std::nullopt;
  return TemporaryOwner{std::string(host), *pid};
}

bool temporary_owner_gone(const TemporaryOwner& owner) {
  if (!owner.host.empty() && owner.host != temporary_host()) return false;
  // Signal 0 only probes. EPERM means the process exists under another user, so only ESRCH counts
  // as gone.
  return ::kill(owner.pid, 0) != 0 && errno == ESRCH;
}

}  // namespace bx
