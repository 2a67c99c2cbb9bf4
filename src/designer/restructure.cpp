#include "designer/restructure.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "designer/field_rows.h"
#include "engine/file.h"
#include "engine/save_journal.h"
#include "rt/codepage.h"
#include "rt/errors.h"
#include "rt/proc.h"

namespace designer {

namespace {

TestHooks& hooks() {
  static TestHooks h;
  return h;
}

void atStep(Step s, bool after) {
  if (hooks().atStep) hooks().atStep(s, after);
}

// Messages are written here in UTF-8 and held, like every text below the kit, in
// Windows-1252.
std::string text(const char* utf8) {
  return rt::utf8ToCp1252(utf8);
}

constexpr const char* kNotSaved = "No se guardó la tabla: ";
constexpr const char* kUntouched = " La tabla no se ha modificado.";

SaveResult refused(const std::string& why) {
  return {SaveResult::Refused, text(kNotSaved) + why + text(kUntouched)};
}

std::string upperLetter(const std::string& type) {
  if (type.empty()) return {};
  char c = type[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::string(1, c);
}

// A field as the engine will create it: stored letter, length and decimals.
struct Normal {
  char type = 0;  // 0: a type the engine refuses
  long len = 0;
  long dec = 0;
};

Normal normalize(const engine::FieldDesc& f) {
  long len = f.len < 0 ? 0 : f.len;
  long dec = f.dec < 0 ? 0 : f.dec;
  std::string t = upperLetter(f.type);
  char c = t.empty() ? 0 : t[0];
  switch (c) {
    case 'C':
      return {'C', len, 0};
    case 'N':
    case 'F':
      return {len > 255 ? char(0) : c, len, dec};
    case 'D':
      return {'D', (len == 3 || len == 4) ? len : 8, 0};
    case 'L':
      return {'L', 1, 0};
    case 'M':
    case 'P':
    case 'W':
    case 'G':
      return {c, len == 4 ? 4 : 10, 0};
    case 'I':
      return {'I', (len == 1 || len == 2 || len == 3 || len == 4 || len == 8) ? len : 4, dec};
    case '2':
      return {'I', 2, 0};
    case '4':
      return {'I', 4, 0};
    case 'B':
      return {'B', 8, dec};
    case '8':
      return {'B', 8, 0};
    case 'Y':
      return {'Y', 8, dec};
    case 'Z':
      return {'B', 8, dec};
    case 'T':
      return {'T', len == 8 ? 8 : 4, 0};
    case '@':
    case '=':
    case '^':
      return {c, 8, 0};
    case '+':
      return {'+', 4, 0};
    case 'Q':
      return {'Q', len == 0 ? 1 : (len > 255 ? 255 : len), 0};
    case 'V':
      return {'V', len == 0 ? 6 : len, 0};
    default:
      return {};
  }
}

bool isMemoType(char c) {
  return c == 'M' || c == 'P' || c == 'W' || c == 'G';
}

// The kind of value a stored field reads as: 'C' text, 'N' number, 'D' date,
// 'L' logical, 'M' whatever its memo holds, 0 a binary type carried only as it is.
char valueKind(char stored) {
  switch (stored) {
    case 'C':
      return 'C';
    case 'N':
    case 'F':
      return 'N';
    case 'D':
      return 'D';
    case 'L':
      return 'L';
    default:
      return isMemoType(stored) ? 'M' : 0;
  }
}

std::vector<std::string> namesOf(const engine::Structure& s) {
  std::vector<std::string> v;
  for (const auto& f : s) v.push_back(f.name);
  return v;
}

// For each field of `from`, the index of the field of `to` that a save carries its
// values into (the engine's pairing by stored name), or -1.
std::vector<int> pairedFields(const engine::Structure& from, const engine::Structure& to) {
  return engine::pairFieldNames(namesOf(from), namesOf(to));
}

// The pairing of a save. Where several old fields store one name, a row loaded from one
// of them under that name carries that field; the other fields pair by stored name, in
// field order, as the engine pairs them.
std::vector<int> savePairing(const engine::Structure& oldS, const engine::Structure& newS,
                             const RowOrigins& origins) {
  const bool known = origins.field.size() == newS.size() && origins.loadedNames == namesOf(oldS);
  if (!known) return pairedFields(oldS, newS);
  std::vector<std::string> stored;
  for (const auto& f : oldS) stored.push_back(engine::storedFieldName(f.name));
  auto shared = [&](const std::string& name) {
    return std::count(stored.begin(), stored.end(), name) > 1;
  };
  std::vector<int> to(oldS.size(), -1);
  std::vector<bool> taken(newS.size(), false);
  for (size_t j = 0; j < newS.size(); ++j) {
    const int o = origins.field[j] - 1;
    if (o < 0 || size_t(o) >= oldS.size() || to[size_t(o)] >= 0) continue;
    const std::string name = engine::storedFieldName(newS[j].name);
    if (name == stored[size_t(o)] && shared(name)) {
      to[size_t(o)] = int(j);
      taken[j] = true;
    }
  }
  // The rest by name, among the fields not paired yet.
  std::vector<std::string> restOld, restNew;
  std::vector<size_t> oldAt, newAt;
  for (size_t i = 0; i < oldS.size(); ++i)
    if (to[i] < 0) restOld.push_back(oldS[i].name), oldAt.push_back(i);
  for (size_t j = 0; j < newS.size(); ++j)
    if (!taken[j]) restNew.push_back(newS[j].name), newAt.push_back(j);
  const std::vector<int> rest = engine::pairFieldNames(restOld, restNew);
  for (size_t k = 0; k < rest.size(); ++k)
    if (rest[k] >= 0) to[oldAt[k]] = int(newAt[size_t(rest[k])]);
  return to;
}

// The text the engine writes for a number with `dec` decimals (rounded as it rounds).
std::string numberAsText(double v, long dec) {
  return engine::numberText(v, static_cast<int>(dec));
}

// The value-writing rule of N and F fields, the engine's own: the number rounded to
// the decimals must fit the length.
bool numberFits(double v, long len, long dec) {
  return engine::numberFits(v, static_cast<int>(len), static_cast<int>(dec));
}

bool accepts(char newType, const rt::Value& v) {
  if (isMemoType(newType))
    return rt::isText(v) || rt::isNumber(v) || rt::isDate(v) || rt::isLogical(v);
  switch (valueKind(newType)) {
    case 'C':
      return rt::isText(v);
    case 'N':
      return rt::isNumber(v);
    case 'D':
      return rt::isDate(v);
    case 'L':
      return rt::isLogical(v);
    default:
      return false;
  }
}

std::string describeField(const std::string& name, char type, long len, long dec) {
  std::string s = name + " (" + std::string(1, type) + " " + std::to_string(len);
  if (type == 'N' || type == 'F') s += "," + std::to_string(dec);
  return s + ")";
}

// The run-time errors of a restructure are caught on their way to the handler, so that
// the table can be put back first; `Abort` carries one out of the engine call.
struct Abort {
  rt::ErrorRecord record;
  std::vector<rt::ProcLine> frames;
};

class Interceptor {
 public:
  Interceptor() {
    outer_ = rt::setErrorHandler([this](const rt::ErrorRecord& e) { return handle(e); });
  }
  ~Interceptor() {
    if (!released_) rt::setErrorHandler(std::move(outer_));
  }

  // Errors on the files the save builds under names of its own are told with the names
  // those files take: the user chose the table, not its hidden new copy.
  void nameAs(const engine::SaveFiles& files, const std::string& tablePath) {
    named_.clear();
    named_.emplace_back(files.fresh, tablePath);
    named_.emplace_back(files.journal, tablePath);
    named_.emplace_back(files.journal + ".tmp", tablePath);
    if (!files.freshMemo.empty()) named_.emplace_back(files.freshMemo, files.path(files.memoTarget));
    if (!files.freshIndex.empty())
      named_.emplace_back(files.freshIndex, files.path(files.indexTarget));
  }

  // Hands a caught error to the handler that was installed before, with the
  // procedure lines it had when it arose.
  void reraise(const Abort& a) {
    released_ = true;
    rt::setErrorHandler(std::move(outer_));
    std::vector<rt::ProcLine> now = rt::procLines();
    std::vector<std::unique_ptr<rt::Proc>> frames;
    if (a.frames.size() > now.size()) {
      for (size_t i = a.frames.size() - now.size(); i-- > 0;)
        frames.push_back(std::make_unique<rt::Proc>(a.frames[i].name, a.frames[i].line));
    }
    rt::raise(a.record);
  }

 private:
  rt::Answer handle(const rt::ErrorRecord& e) {
    if (e.genCode == rt::EG_ZERODIV || rt::isToleratedDefault(e)) {
      if (outer_) return outer_(e);
      rt::Answer a;
      if (e.genCode == rt::EG_ZERODIV) a.kind = rt::Answer::Substitute;
      return a;
    }
    // A write that fails again while the first error unwinds (a destructor putting out
    // what it still holds, on a full disk) is a consequence of that error: the save
    // already fails with it, and throwing here would end the process.
    if (std::uncaught_exceptions() > 0) return {};
    rt::ErrorRecord told = e;
    const std::string name = engine::fileName(e.fileName);
    for (const auto& [own, shown] : named_)
      if (!own.empty() && name == own) told.fileName = shown;
    throw Abort{told, rt::procLines()};
  }

  rt::ErrorHandler outer_;
  bool released_ = false;
  std::vector<std::pair<std::string, std::string>> named_;  // own file name -> path told
};

// A write of the save's own files that the system refused (a full disk): raised as the
// engine's write error, so that it ends the save like any other run-time error. The
// interceptor throws; the save never goes on past it.
[[noreturn]] void raiseWriteError(const std::string& file, int err) {
  rt::ErrorRecord e;
  e.genCode = rt::EG_WRITE;
  e.subsystem = "DBFCDX";
  e.subCode = 1011;
  e.fileName = file;
  e.osCode = err ? err : EIO;
  rt::raise(e);
  throw Abort{e, rt::procLines()};
}

void closeQuietly() {
  try {
    engine::DBCLOSEAREA();
  } catch (const Abort&) {
  }
}

bool anyMemoField(const engine::Structure& s) {
  for (const auto& f : s)
    if (isMemoType(normalize(f).type)) return true;
  return false;
}

// Whether a field of the new structure is created exactly as the old field it pairs with.
bool sameField(const engine::FieldDesc& o, const engine::FieldDesc& f) {
  const Normal n = normalize(f);
  const std::string t = upperLetter(o.type);
  return !t.empty() && n.type == t[0] && n.len == o.len && n.dec == o.dec;
}

// The structural index's tags checked against the new structure, with the old table
// open: a tag whose key or FOR condition names a field that the save drops or renames
// cannot be built, and the save is refused. A tag whose fields change size or type gets
// the key length its key has on the new structure.
std::optional<std::string> tagProblem(std::vector<engine::TagDef>& tags,
                                      const engine::Structure& oldS,
                                      const engine::Structure& newS, const std::vector<int>& to,
                                      const std::string& indexName) {
  for (engine::TagDef& t : tags) {
    bool changed = false;
    for (int p : engine::fieldsOfTag(t)) {
      const size_t i = size_t(p - 1);
      if (i >= oldS.size()) continue;
      if (to[i] < 0)
        return text("la etiqueta ") + t.name + text(" del índice ") + indexName +
               text(" necesita el campo ") + engine::storedFieldName(oldS[i].name) +
               text(", que la nueva estructura ya no tiene (se quitó o cambió de nombre).");
      if (!sameField(oldS[i], newS[size_t(to[i])])) changed = true;
    }
    if (changed) {
      t.lenIfEmpty = t.keyLen;
      t.keyLen = 0;
    }
  }
  return std::nullopt;
}

bool present(const std::string& folder, const std::string& name) {
  return !name.empty() && !engine::findFileNoCase(folder + name).empty();
}

// A field of the new structure that is the same as a field of the old one keeps the
// descriptor flags (nullable, binary, auto-increment with its counter) that the field
// rows do not show.
engine::Structure withKeptFlags(const engine::Structure& oldS, engine::Structure newS,
                                const std::vector<int>& to) {
  for (size_t i = 0; i < oldS.size(); ++i) {
    if (to[i] < 0) continue;
    const engine::FieldDesc& o = oldS[i];
    engine::FieldDesc& f = newS[size_t(to[i])];
    if (sameField(o, f)) {
      f.flags = o.flags;
      f.autoNext = o.autoNext;
      f.autoStep = o.autoStep;
    }
  }
  return newS;
}

// The rewritten table keeps its memos in an .fpt file: an old memo file of the DBT kind
// is no longer used by it, and goes once the new table is in place.
void eraseOldDbt(const std::string& memo) {
  if (memo.size() > 4 && rt::upper(memo.substr(memo.size() - 4)) == ".DBT") engine::FERASE(memo);
}

}  // namespace

void setTestHooks(TestHooks h) {
  hooks() = std::move(h);
}

std::string existingTable(const std::string& path) {
  if (path.empty()) return {};
  std::string found = engine::findFileNoCase(path);
  if (!found.empty()) return found;
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.find('.') == std::string::npos) return engine::findFileNoCase(path + ".dbf");
  return {};
}

std::string workCopyPath(const std::string& tableFile) {
  size_t slash = tableFile.find_last_of('/');
  if (slash == std::string::npos) return "_" + tableFile;
  return tableFile.substr(0, slash + 1) + "_" + tableFile.substr(slash + 1);
}

std::string memoPathOf(const std::string& tableFile) {
  size_t slash = tableFile.find_last_of('/');
  size_t dot = tableFile.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return tableFile + ".fpt";
  return tableFile.substr(0, dot) + ".fpt";
}

std::optional<std::string> structureProblem(const engine::Structure& s) {
  if (s.size() > 2046)
    return text("tiene ") + std::to_string(s.size()) + text(" campos, y el máximo es 2046.");
  long record = 1;
  int row = 0;
  for (const auto& f : s) {
    ++row;
    if (cleanFieldName(f.name).empty())
      return text("el campo de la fila ") + std::to_string(row) + text(" no tiene nombre.");
    Normal n = normalize(f);
    if (n.type == 0) {
      std::string t = upperLetter(f.type);
      if ((t == "N" || t == "F") && f.len > 255)
        return text("el campo ") + cleanFieldName(f.name) + text(" de tipo ") + t + text(" mide ") +
               std::to_string(f.len) + text(", y el máximo es 255.");
      return text("el campo ") + cleanFieldName(f.name) + text(" tiene el tipo \"") + f.type +
             text("\", que no existe.");
    }
    record += n.len;
  }
  if (record > 65535)
    return text("cada registro mediría ") + std::to_string(record) +
           text(" bytes, y el máximo es 65535.");
  return std::nullopt;
}

std::optional<std::string> carryProblem(const engine::Structure& newS) {
  return carryProblem(newS, pairedFields(engine::DBSTRUCT(), newS));
}

std::optional<std::string> carryProblem(const engine::Structure& newS, const std::vector<int>& to) {
  engine::Structure oldS = engine::DBSTRUCT();
  uint32_t count = engine::RECCOUNT();
  if (count == 0) return std::nullopt;

  struct Check {
    int oldPos;
    std::string name;
    char oldType;
    Normal to;
  };
  std::vector<Check> scans;
  bool paired = false;
  for (size_t i = 0; i < oldS.size() && i < to.size(); ++i) {
    const engine::FieldDesc& o = oldS[i];
    if (to[i] < 0) continue;
    const engine::FieldDesc* n = &newS[size_t(to[i])];
    paired = true;
    Normal to = normalize(*n);
    char from = upperLetter(o.type).empty() ? 0 : upperLetter(o.type)[0];
    char fromKind = valueKind(from);
    char toKind = valueKind(to.type);
    bool identical = from == to.type && o.len == to.len && o.dec == to.dec;
    if (identical) continue;
    std::string oldText = describeField(o.name, from, o.len, o.dec);
    std::string newText = describeField(o.name, to.type, to.len, to.dec);
    if (fromKind == 0 || toKind == 0)
      return text("el campo ") + oldText + text(" no puede pasar a ") + newText +
             text(": ese cambio de tipo no se sabe convertir.");
    if (toKind == 'M') continue;  // a memo field takes every kind of value
    if (fromKind == 'M') {
      scans.push_back({static_cast<int>(i + 1), o.name, from, to});
      continue;
    }
    if (fromKind != toKind)
      return text("el campo ") + oldText + text(" no puede pasar a ") + newText +
             text(": sus valores no se pueden convertir al nuevo tipo.");
    if (toKind == 'N') scans.push_back({static_cast<int>(i + 1), o.name, from, to});
  }
  if (!paired)
    return text(
               "la nueva estructura no tiene ningún campo con el nombre de un campo de la "
               "tabla, y sus ") +
           std::to_string(count) + text(" registros se perderían.");
  if (scans.empty()) return std::nullopt;

  for (uint32_t r = 1; r <= count; ++r) {
    engine::DBGOTO(r);
    for (const Check& c : scans) {
      rt::Value v = engine::FIELDGET(c.oldPos);
      if (!accepts(c.to.type, v))
        return text("el valor del campo ") + c.name + text(" en el registro ") + std::to_string(r) +
               text(" no se puede convertir a ") +
               describeField(c.name, c.to.type, c.to.len, c.to.dec) + text(".");
      if (valueKind(c.to.type) == 'N' && !numberFits(std::get<double>(v), c.to.len, c.to.dec))
        return text("el valor ") + numberAsText(std::get<double>(v), c.to.dec) +
               text(" del campo ") + c.name + text(" en el registro ") + std::to_string(r) +
               text(" no cabe en su nueva anchura ") +
               describeField(c.name, c.to.type, c.to.len, c.to.dec) + text(".");
    }
  }
  engine::DBGOTOP();
  return std::nullopt;
}

SaveResult createTable(const std::string& tablePath, const engine::Structure& s) {
  if (auto p = structureProblem(s)) return refused(*p);
  if (!engine::DBCREATE(tablePath, s))
    return refused(text("el motor de tablas no la pudo crear con esta estructura."));
  return {};
}

SaveResult restructure(const std::string& tablePath, const engine::Structure& newS,
                       const RowOrigins& origins) {
  if (auto p = structureProblem(newS)) return refused(*p);
  // A save of this table that was interrupted is finished or undone first.
  switch (engine::recoverSave(tablePath)) {
    case engine::Recovery::Busy:
      return refused(text("otro guardado de esta tabla no ha terminado (") +
                     engine::journalPathFor(tablePath) + text(")."));
    case engine::Recovery::Foreign:
      return refused(text("ya existe el archivo ") + engine::journalPathFor(tablePath) +
                     text(", que este programa no reconoce como suyo. Revíselo antes de volver "
                          "a guardar."));
    default:
      break;
  }
  const std::string work = workCopyPath(tablePath);
  auto notOurs = [&](const std::string& file) {
    return refused(text("ya existe un archivo ") + file +
                   text(" con el nombre que lleva la copia de trabajo, y no lo dejó un "
                        "guardado de este programa. Cámbielo de nombre o bórrelo antes de "
                        "volver a guardar."));
  };
  if (!engine::findFileNoCase(work).empty()) return notOurs(work);

  Interceptor guard;
  engine::SaveJournal journal;
  engine::SaveFiles files;
  engine::Structure oldS;
  engine::TableFormat format;  // the code-page mark and kind the new table keeps
  std::string oldMemo;
  std::vector<engine::TagDef> tags;  // the structural index's, built anew for the new table
  std::vector<int> pairing;          // for each old field, the new field it goes to
  uint32_t oldCount = 0;
  bool committed = false;
  try {
    atStep(Step::Open, false);
    engine::DBUSEAREA(false, "", tablePath, "", false, false);
    atStep(Step::Open, true);
    // A table held by another program is not open here; the copy then fails with the
    // engine's "no table" error, which leaves the table untouched.
    if (engine::USED()) {
      oldS = engine::DBSTRUCT();
      oldCount = engine::RECCOUNT();
      format = engine::tableFormat();
      oldMemo = engine::memoFilePath();
      tags = engine::structuralTags();
      pairing = savePairing(oldS, newS, origins);
      if (!hooks().skipCarryChecks) {
        if (auto p = carryProblem(newS, pairing)) {
          engine::DBCLOSEAREA();
          return refused(*p);
        }
      }
      const std::string indexFile =
          engine::findFileNoCase(engine::replaceExtension(tablePath, ".cdx"));
      if (auto p = tagProblem(tags, oldS, newS, pairing, engine::fileName(indexFile))) {
        engine::DBCLOSEAREA();
        return refused(*p);
      }
      files = engine::saveFilesFor(tablePath, anyMemoField(oldS), anyMemoField(newS),
                                   !indexFile.empty());
      guard.nameAs(files, tablePath);
      for (const std::string* own : {&files.workMemo, &files.fresh, &files.freshMemo,
                                     &files.freshIndex, &files.journal}) {
        if (present(files.folder, *own)) {
          engine::DBCLOSEAREA();
          return notOurs(files.path(*own));
        }
      }
      if (int e = journal.begin(files)) raiseWriteError(files.path(files.journal), e);
    }
    atStep(Step::Copy, false);
    engine::__DBCOPY(work);
    atStep(Step::Copy, true);

    atStep(Step::CloseOld, false);
    engine::DBCLOSEAREA();
    engine::DBUSEAREA(false, "", work, "", false, false);
    const bool whole = engine::USED() && engine::RECCOUNT() == oldCount;
    engine::DBCLOSEAREA();
    if (!whole) {
      journal.abandon();
      return refused(text("la copia de trabajo no recibió todos los registros."));
    }
    atStep(Step::CloseOld, true);

    // The new table is built beside the old one, which stays untouched until the commit.
    const std::string fresh = files.path(files.fresh);
    atStep(Step::Create, false);
    if (!engine::DBCREATE(fresh, withKeptFlags(oldS, newS, pairing), format)) {
      journal.abandon();
      return refused(text("el motor de tablas no la pudo crear con la nueva estructura."));
    }
    atStep(Step::Create, true);

    atStep(Step::Reopen, false);
    engine::DBUSEAREA(false, "", fresh, engine::baseName(tablePath), false, false);
    atStep(Step::Reopen, true);

    atStep(Step::Zap, false);
    engine::__DBZAP();
    atStep(Step::Zap, true);

    // The records go in without an index; then the structural index is built from
    // them in one pass per tag, with the old index's tags, under the new table's name.
    atStep(Step::Append, false);
    if (oldCount > 0) {
      std::vector<int> toField;
      for (int j : pairing) toField.push_back(j + 1);
      engine::appendPaired(work, toField);
    }
    if (engine::RECCOUNT() != oldCount) {
      closeQuietly();
      journal.abandon();
      return refused(text("no se pudieron pasar todos los registros a la nueva estructura."));
    }
    if (!files.freshIndex.empty() && !engine::buildStructuralIndex(tags)) {
      closeQuietly();
      journal.abandon();
      return refused(text("no se pudo construir su índice ") + files.path(files.freshIndex) + ".");
    }
    atStep(Step::Append, true);

    atStep(Step::Commit, false);
    engine::DBCOMMIT();
    atStep(Step::Commit, true);

    atStep(Step::CloseNew, false);
    engine::DBCLOSEAREA();
    atStep(Step::CloseNew, true);
    // Every new file on disk, then the commit mark: from here on the new table wins.
    for (const std::string* f : {&files.fresh, &files.freshMemo, &files.freshIndex}) {
      const std::string path = files.path(*f);
      if (!f->empty() && !engine::syncFile(path)) raiseWriteError(path, errno);
    }
    const std::string folder = files.folder.empty() ? "." : files.folder;
    if (!engine::syncFolder(files.folder)) raiseWriteError(folder, errno);
    const std::string journalPath = files.path(files.journal);
    if (!journal.commit()) raiseWriteError(journalPath, errno);
    committed = true;

    atStep(Step::Erase, false);
    if (!journal.finish())
      return {SaveResult::Refused,
              text("La tabla se guardó, pero no se pudo poner en su sitio; se terminará de "
                   "guardar la próxima vez que se abra ") +
                  tablePath + "."};
    eraseOldDbt(oldMemo);
    atStep(Step::Erase, true);
  } catch (const Abort& a) {
    closeQuietly();
    // Before the commit the old table is untouched: the save's own files go. After it,
    // the new table is whole on disk: it is put in place now, or at the next open.
    if (committed)
      journal.finish();
    else
      journal.abandon();
    guard.reraise(a);
    return {SaveResult::Refused, {}};
  }
  return {};
}

}  // namespace designer
