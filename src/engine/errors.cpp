/*
 * Turns errno values and engine subcodes into error records raised through rt::raise, each tagged
 * with the driver or command-layer name.
 */
#include "engine/errors.h"

#include <cerrno>

namespace engine {

int osCodeOf(int err) {
  // Both lock-refusal codes become the sharing violation; any other errno passes through
  // unchanged.
  if (err == EWOULDBLOCK || err == EAGAIN) return rt::kOsSharingViolation;
  return err;
}

rt::Answer raiseError(int genCode, int subCode, const std::string& file, int osCode,
                      bool canDefault, const std::string& operation) {
  return rt::raise(genCode, kDriver, subCode, file, operation, osCode, canDefault);
}

rt::Answer raiseOpen(int subCode, const std::string& file, int err) {
  int os = osCodeOf(err);
  // A file that cannot be opened for writing is refused like one another process holds.
  if (err == EACCES || err == EROFS || err == EPERM || err == ETXTBSY || err == EBUSY)
    os = rt::kOsSharingViolation;
  return raiseError(rt::EG_OPEN, subCode, file, os, true);
}

rt::Answer raiseCommand(int genCode, int subCode, const std::string& operation) {
  // Command errors carry no file name and no OS code, and can always default.
  return rt::raise(genCode, kCommands, subCode, {}, operation, 0, true);
}

}  // namespace engine
