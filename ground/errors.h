// The two ways a step of the door stops early. A DoorError carries the door's error
// number and reaches the fatal error handler in main; SessionEnded is thrown by the ways
// out once their own steps are done and is caught only by main.
#pragma once

#include <string>

namespace bx {

struct DoorError {
  int number;          // the door's error number (53 file not found, 62 past end, ...)
  std::string detail;  // what failed, naming the file, for the sysop; never shown to the caller
  bool told = false;   // the sysop was told of it already, in words of its own
  int cause = 0;       // the errno of the system call that failed, when one did
};

struct SessionEnded {};

// Door error numbers that the code names.
namespace err {
inline constexpr int kInvalidArgument = 5;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kOutOfStringSpace = 14;
inline constexpr int kBadFileName = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kAlreadyOpen = 55;
inline constexpr int kDeviceIO = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kPastEnd = 62;
inline constexpr int kBadName = 64;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kDeviceUnavailable = 68;
inline constexpr int kPermission = 70;
inline constexpr int kDiskNotReady = 71;
inline constexpr int kDiskMedia = 72;
inline constexpr int kAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace err

// The door's number for a failed system call; device_io picks 57 for EIO and the
// like on the serial line, where a file would report 75.
int door_error_from_errno(int e, bool device = false);

// Throws DoorError 64 for a file name the system cannot take (empty, or with a NUL).
void check_file_name(const std::string& path);

// Throws the door's number for e with what and the system's reason ("open plx.vot:
// Stale file handle") as the detail.
[[noreturn]] void throw_errno(int e, const std::string& what, bool device = false);

// throw_errno for the errno of the call that just failed, taken before the message is
// built, which may allocate.
[[noreturn]] void throw_last_errno(const std::string& what);

}  // namespace bx
