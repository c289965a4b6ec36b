// The names of the files and folders a rewrite makes beside the one it replaces,
// "<name>.new.<host>.<pid>.<random>": the host and the process that wrote it, so that a
// sweep on a board shared by several hosts (a network file system) judges only its own
// host's files by their process, and never removes a file a live door on another host
// is writing.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace bx {

// This host's name as it goes into a temporary name: the host name with every byte but
// letters, digits, '-', '_' and '.' made '_' ("host" when it has none).
const std::string& temporary_host();

// "<path>.new.<host>.<pid>." : what a temporary file for path starts with; a random
// part made by mkostemp or mkdtemp ends it.
std::string temporary_stem(const std::string& path);

struct TemporaryOwner {
  std::string host;  // empty for the older forms "<name>.new.<pid>" and "<name>.new.<pid>.<random>"
  pid_t pid = 0;
};

// Who wrote the entry, when it is a temporary name that starts with prefix
// ("<name>.new."); nothing for any other entry.
std::optional<TemporaryOwner> temporary_owner(std::string_view entry, std::string_view prefix);

// Whether the owner is a process of this host that is gone. Another host's file is never
// judged here; one of the older forms, which name no host, is taken for this host's.
bool temporary_owner_gone(const TemporaryOwner& owner);

}  // namespace bx
