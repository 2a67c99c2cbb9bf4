/*
 * Sends run-time errors through one process-wide handler. raise fills a missing description from
 * the generic code, then returns the installed handler's answer; with no handler it throws
 * RaisedError carrying the record. setErrorHandler swaps the handler, held in a function-local
 * static, and returns the previous one so a caller can put it back. RecordingHandler sets a
 * separate flag when it lets a failure pass.
 */
#include "rt/errors.h"

#include <utility>

namespace rt {

namespace {

ErrorHandler& handlerSlot() {
  static ErrorHandler h;
  return h;
}

bool g_netErr = false;

std::string whatOf(const ErrorRecord& r) {
  std::string s = r.subsystem.value_or("???") + "/" +
                  (r.subCode ? std::to_string(*r.subCode) : std::string("???"));
  if (r.description) s += "  " + *r.description;
  if (!r.fileName.empty()) s += ": " + r.fileName;
  else if (!r.operation.empty()) s += ": " + r.operation;
  return s;
}

}  // namespace

// The base is built before the record member, so the message is made from r before r is moved
// away.
RaisedError::RaisedError(ErrorRecord r) : std::runtime_error(whatOf(r)), record(std::move(r)) {}

ErrorHandler setErrorHandler(ErrorHandler handler) {
  // Installing an empty function removes the handler, so raise throws again.
  ErrorHandler old = std::move(handlerSlot());
  handlerSlot() = std::move(handler);
  return old;
}

Answer raise(ErrorRecord err) {
  // Codes without a text get "" rather than nullopt, so the message still gains the two spaces.
  if (!err.description) err.description = describe(err.genCode);
  // The handler runs synchronously, and its answer goes back to the raiser. A handler may throw
  // instead of answering.
  if (handlerSlot()) return handlerSlot()(err);
  throw RaisedError(std::move(err));
}

// Severity keeps its default of 2. The description stays unset so the record overload fills it.
Answer raise(int genCode, const std::string& subsystem, int subCode, const std::string& fileName,
             const std::string& operation, int osCode, bool canDefault) {
  ErrorRecord e;
  e.genCode = genCode;
  e.subsystem = subsystem;
  e.subCode = subCode;
  e.fileName = fileName;
  e.operation = operation;
  e.osCode = osCode;
  e.canDefault = canDefault;
  return raise(std::move(e));
}

// Codes with no case here, such as 9 or 10, give "".
std::string describe(int genCode) {
  switch (genCode) {
    case 0: return "Error desconocido";
    case 1: return "Error de argumento";
    case 2: return "Error de rango";
    case 3: return "Desbordamiento en cadena de caracteres";
    case 4: return "Desbordamiento num\xE9rico";
    case 5: return "Divisi\xF3n por cero";
    case 6: return "Error num\xE9rico";
    case 7: return "Error de sintaxis";
    case 8: return "Operaci\xF3n demasiado compleja";
    case 11: return "Poca memoria";
    case 12: return "Funci\xF3n no definida";
    case 13: return "No existe el m\xE9todo";
    case 14: return "No existe la variable";
    case 15: return "No existe el alias";
    case 16: return "No existe la variable de instancia";
    case 17: return "Alias con caracteres no v\xE1lidos";
    case 18: return "Alias actualmente en uso";
    case 20: return "Error de creaci\xF3n";
    case 21: return "Error de apertura";
    case 22: return "Error de cierre";
    case 23: return "Error de lectura";
    case 24: return "Error de escritura";
    case 25: return "Error de impresi\xF3n";
    case 30: return "Operaci\xF3n no soportada";
    case 31: return "L\xEDmite excedido";
    case 32: return "Se detect\xF3 corrupci\xF3n";
    case 33: return "Error de tipo de datos";
    case 34: return "Error de anchura de datos";
    case 35: return "Area de trabajo no usada";
    case 36: return "Area de trabajo no indexada";
    case 37: return "Se requiere uso exclusivo";
    case 38: return "Se requiere bloqueo";
    case 39: return "Escritura no autorizada";
    case 40: return "Fallo en el bloqueo al a\xF1" "adir";
    case 41: return "Fallo en bloqueo";
    case 45: return "Error en destructor del objecto";
    case 46: return "acceso al array";
    case 47: return "asignaci\xF3n del array";
    case 48: return "dimensi\xF3n del array";
    case 49: return "no es un array";
    case 50: return "condicional";
    default: return "";
  }
}

bool NETERR() { return g_netErr; }
void setNETERR(bool on) { g_netErr = on; }

// An open that fails with any other OS code is not tolerated, and neither case passes unless the
// raiser allowed a default.
bool isToleratedDefault(const ErrorRecord& e) {
  if (!e.canDefault) return false;
  if (e.genCode == EG_OPEN && e.osCode == kOsSharingViolation) return true;
  return e.genCode == EG_APPENDLOCK;
}

// The error is recorded first, so errors it throws for are also kept. Zero division is answered
// before the tolerance check.
Answer RecordingHandler::operator()(const ErrorRecord& e) const {
  if (seen) seen->push_back(e);
  if (e.genCode == EG_ZERODIV) return {Answer::Substitute, 0};
  if (isToleratedDefault(e)) {
    setNETERR(true);
    return {Answer::Default, 0};
  }
  throw RaisedError(e);
}

}  // namespace rt
