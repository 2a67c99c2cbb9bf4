// Saving a structure without a window: the checks that keep a save from losing records,
// and the restructure of an existing table through its work copy "_" + file name.
//
// Contract of a restructure: either the table is left exactly as it was (a refusal, a
// failure, or a process killed before the commit) or it holds the new structure with
// every record carried over. The new table is built beside the old one and put in
// place through a save journal, so that the next exclusive open finishes or undoes a
// save that was killed (docs/save.md).
// Texts are Windows-1252, like every text below the kit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/db.h"

namespace designer {

// The steps of a restructure, in the order the save runs them.
enum class Step : int {
  Open = 1,      // open the table exclusively
  Copy = 2,      // copy every record into the work copy
  CloseOld = 3,  // close the table
  Create = 4,    // create the new table beside the old one
  Reopen = 5,    // open it
  Zap = 6,       // remove all records
  Append = 7,    // append every record of the work copy, then build its structural index
  Commit = 8,    // write the header and force the files to disk
  CloseNew = 9,  // close the table; then its files go to disk and the save commits
  Erase = 10,    // put the new table in place, erase the work copy and the journal
};

// What a save did. `message` is the text for the user when it did nothing.
struct SaveResult {
  enum Kind {
    Saved,    // the table was created or restructured
    Refused,  // a check failed: nothing on disk was touched
  } kind = Saved;
  std::string message;
};

// The table file a location names: the path itself when it exists (exact name first,
// then without regard to letter case); for a path without extension, the path with
// ".dbf" added. "" when no such file exists.
std::string existingTable(const std::string& path);

// The work copy of a table file: same folder, "_" before the file name.
std::string workCopyPath(const std::string& tableFile);
// A table file's memo file: its extension replaced by ".fpt".
std::string memoPathOf(const std::string& tableFile);

// The cases in which the engine would create nothing without raising an error (a field
// name empty after cleaning, a record longer than 65535 bytes). nullopt when none.
std::optional<std::string> structureProblem(const engine::Structure& s);

// Whether the records of the table open in the current work area can be carried into
// `newS`: a field in common when it has records, every kept value convertible to its
// new field's type, every number within its new N or F width. Reads records only when
// a narrowing or a type change needs it. nullopt when they can.
// REQUIRES: a table is open in the current work area.
std::optional<std::string> carryProblem(const engine::Structure& newS);
// The same with the save's pairing: to[i] is the field of `newS` (0-based) that old
// field i goes to, -1 for none.
std::optional<std::string> carryProblem(const engine::Structure& newS, const std::vector<int>& to);

// Where the rows of a new structure came from: for each row, the 1-based number of the
// table's field it was loaded from (0 for a row typed in), and the stored names of the
// table's fields when it was loaded. Where several fields of the table store one name, a
// save pairs by them (the row that stays keeps its own field's values); empty, or for a
// table whose fields have changed since, every field pairs by name.
struct RowOrigins {
  std::vector<int> field;
  std::vector<std::string> loadedNames;
};

// Rewrites the table `tablePath` (an existing table file) with the structure `newS`,
// carrying its records over through the work copy. Refusals touch nothing and say why:
// among them a structural index tag that needs a field the new structure drops or
// renames. The structural index is built anew, each tag with the key length its key has
// on the new structure. A run-time error on the way, a write that the system refuses (a
// full disk) among them, is reported to the installed handler after the save's own files
// are gone (the table untouched), or after the committed new table is in place; it names
// the table's own files, not the save's hidden new ones.
SaveResult restructure(const std::string& tablePath, const engine::Structure& newS,
                       const RowOrigins& origins = {});

// Creates a new, empty table (the new-table branch of a save).
SaveResult createTable(const std::string& tablePath, const engine::Structure& s);

// ---- for tests and benchmarks -----------------------------------------------------
struct TestHooks {
  // Called before (after = false) and after (after = true) each step. A test injects a
  // failure by raising a run-time error from here, or ends the process.
  std::function<void(Step, bool after)> atStep;
  // Leaves out the carry checks so that the engine's own refusal shows up mid-step.
  bool skipCarryChecks = false;
};
void setTestHooks(TestHooks hooks);

}  // namespace designer
