// The caller's address as the name a telnet service votes by: plx.dev's word `address`
// names a caller by the connection instead of by the drop file's name.
#pragma once

#include <optional>
#include <string>

namespace bx {

// The address in REMOTE_ADDR's form (what systemd sets for a socket unit with
// Accept=yes: "192.0.2.7", "2001:db8::1"), written the one way inet_ntop writes it, an
// IPv4 address mapped into IPv6 as IPv4 and a zone ("%eth0") left off, so that one
// caller has one name whichever way it came; nothing for text that is no address.
std::optional<std::string> address_name(const std::string& text);

// The name of the caller on the connection: REMOTE_ADDR (remote_addr, null when it is
// not set) when it holds an address, else the peer of the socket fd (inetd and
// systemd-socket-activate set no REMOTE_ADDR); nothing when neither says.
std::optional<std::string> caller_address(const char* remote_addr, int fd);

}  // namespace bx
