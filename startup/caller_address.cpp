/*
 * Brings address text and a socket's peer to the same spelling: text is parsed to binary first,
 * then both are printed by the same helpers, so the results can be compared as strings.
 */
#include "startup/caller_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace bx {
namespace {

std::string written(int family, const void* address) {
  char buf[INET6_ADDRSTRLEN] = {};
  return ::inet_ntop(family, address, buf, sizeof buf) ? std::string(buf) : std::string();
}

// An IPv6 address, or IPv4 when it is one mapped into IPv6 (a dual-stack socket's IPv4 caller).
std::string written6(const in6_addr& a) {
  if (IN6_IS_ADDR_V4MAPPED(&a)) return written(AF_INET, &a.s6_addr[12]);
  return written(AF_INET6, &a);
}

}  // namespace

std::optional<std::string> address_name(const std::string& text) {
  // inet_pton takes no zone; without a '%', find gives npos and substr keeps the whole text.
  const std::string bare = text.substr(0, text.find('%'));
  in_addr v4{};
  in6_addr v6{};
  std::string name;
  if (::inet_pton(AF_INET, bare.c_str(), &v4) == 1) name = written(AF_INET, &v4);
  else if (::inet_pton(AF_INET6, bare.c_str(), &v6) == 1) name = written6(v6);
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::string> caller_address(const char* remote_addr, int fd) {
  if (remote_addr)
    if (auto name = address_name(remote_addr)) return name;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // Fails on a descriptor that is no socket, such as a pipe.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return std::nullopt;
  std::string name;
  if (peer.ss_family == AF_INET) name = written(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr);
  else if (peer.ss_family == AF_INET6) name = written6(reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr);
  // A peer of another family, such as a Unix socket, leaves the name empty.
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace bx
