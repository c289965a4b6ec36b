// How soon what the door writes must be on the disk, for the file writers and the seam.
#pragma once

namespace bx {

// kNow: flushed before the call returns. kLater: readers see it at once, but a power
// cut may take it back (or leave it torn) until something flushes it.
enum class Durable { kNow, kLater };

// Whether each line of a log is forced to the disk before write_line returns.
enum class Sync { kEachLine, kNone };

}  // namespace bx
