/*
 * Turns unusable file names and failed system calls into DoorError. An errno goes from
 * throw_last_errno to throw_errno, which has door_error_from_errno choose the door's number and
 * keeps the errno itself in cause.
 */
#include "ground/errors.h"

#include <cerrno>
#include <cstring>

namespace bx {

void check_file_name(const std::string& path) {
  // A NUL inside the name would end it early in a system call that takes a C string, which would
  // then act on another file.
  if (path.empty() || path.find('\0') != std::string::npos)
    throw DoorError{err::kBadName, "empty or bad file name"};
}

int door_error_from_errno(int e, bool device) {
  switch (e) {
    case ENOENT: return err::kFileNotFound;
    case ENOTDIR: return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return err::kPermission;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return err::kDiskFull;
    case ENAMETOOLONG:
    case EILSEQ: return err::kBadName;
    case EMFILE:
    case ENFILE: return err::kTooManyFiles;
    case ENOMEM: return err::kOutOfMemory;
    case EBUSY:
    case ENXIO:
    case ENODEV: return err::kDeviceUnavailable;
    // EIO gives 57 for a device and 72 for a file; an errno not listed, such as ESTALE, gives 57
    // or 75.
    case EIO: return device ? err::kDeviceIO : err::kDiskMedia;
    case EISDIR: return err::kAccess;
    case EBADF: return err::kBadFileName;
    case EINVAL: return err::kInvalidArgument;
    case ENOMEDIUM: return err::kDiskNotReady;
    default: return device ? err::kDeviceIO : err::kAccess;
  }
}

void throw_errno(int e, const std::string& what, bool device) {
  // The system's own reason goes with the door's number, which alone cannot tell an
  // ESTALE from a broken disk.
  DoorError error{door_error_from_errno(e, device), what + ": " + std::strerror(e)};
  error.cause = e;
  throw error;
}

void throw_last_errno(const std::string& what) {
  const int e = errno;
  throw_errno(e, what);
}

}  // namespace bx
