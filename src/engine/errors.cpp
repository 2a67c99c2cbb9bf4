#include "engine/errors.h"

#include <cerrno>

namespace engine {

int osCodeOf(int err) {
  if (err == EWOULDBLOCK || err == EAGAIN) return rt::kOsSharingViolation;
  return err;
}

rt::Answer raiseError(int genCode, int subCode, const std::string& file, int osCode,
                      bool canDefault, const std::string& operation) {
  rt::ErrorRecord e;
  e.genCode = genCode;
  e.subsystem = kDriver;
  e.subCode = subCode;
  e.fileName = file;
  e.operation = operation;
  e.osCode = osCode;
  e.canDefault = canDefault;
  return rt::raise(std::move(e));
}

rt::Answer raiseOpen(int subCode, const std::string& file, int err) {
  int os = osCodeOf(err);
  // A file that cannot be opened for writing is refused like one another process holds.
  if (err == EACCES || err == EROFS || err == EPERM || err == ETXTBSY || err == EBUSY)
    os = rt::kOsSharingViolation;
  return raiseError(rt::EG_OPEN, subCode, file, os, true);
}

rt::Answer raiseCommand(int genCode, int subCode, const std::string& operation) {
  rt::ErrorRecord e;
  e.genCode = genCode;
  e.subsystem = kCommands;
  e.subCode = subCode;
  e.operation = operation;
  e.canDefault = true;
  return rt::raise(std::move(e));
}

}  // namespace engine
