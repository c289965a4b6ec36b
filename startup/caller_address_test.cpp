#include "startup/caller_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace bx {
namespace {

// One caller has one name however the address is written; what is no address names nobody.
TEST(CallerAddress, OneNamePerAddress) {
  const struct {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"fe80::1%eth0", "fe80::1"},
      {"", std::nullopt},
      {"Guest", std::nullopt},
      {"192.0.2.7:2323", std::nullopt},
      {"192.0.2.7\r\nvoters", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(address_name(c.text), c.name) << c.text;
}

// REMOTE_ADDR first; without it (or with no address in it) the peer of the connection;
// neither on something that is no socket.
TEST(CallerAddress, FromTheEnvironmentOrTheConnection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const int served = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);

  EXPECT_EQ(caller_address("203.0.113.9", served), "203.0.113.9");
  EXPECT_EQ(caller_address(nullptr, served), "127.0.0.1");
  EXPECT_EQ(caller_address("unknown", served), "127.0.0.1");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_EQ(caller_address(nullptr, pipe_fds[0]), std::nullopt);
  for (int fd : {listener, client, served, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
}  // namespace bx
