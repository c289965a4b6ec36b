// Placeholder until drop files land.
#include "startup/drop_file.h"
#include "startup/session.h"
#include "terminal/errors.h"
namespace bx {
void interpret_drop_file(Session&) { throw DoorError{68, "remote sessions are not built yet"}; }
}  // namespace bx
