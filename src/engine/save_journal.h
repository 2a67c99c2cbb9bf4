// The journal of a structure save, and the recovery of a save that did not finish.
//
// A save builds the new table beside the old one under names of its own, and the old
// table stays untouched until the commit point: the journal's "commit" line, written
// after every new file is on disk. Before that point an interrupted save is rolled
// back (its own files erased); after it, rolled forward (the new files renamed into
// place). The journal names every file the save made, so that the recovery touches
// those files only. Layout and order of writes: docs/save.md.
#pragma once

#include <string>

#include "engine/file.h"

namespace engine {

// The files of a save of the table file `table` (a path), all in the table's folder.
struct SaveFiles {
  std::string folder;       // with its trailing '/', or "" for the current directory
  std::string table;        // the table file's name
  std::string work;         // the work copy: "_" + the table file's name
  std::string workMemo;     // the work copy's memo file
  std::string fresh;        // the new table, built under a name of its own
  std::string freshMemo;    // its memo file (when the new structure has a memo field)
  std::string freshIndex;   // its structural index (when the table has one)
  std::string memoTarget;   // the name the new memo file takes ("" when there is none)
  std::string indexTarget;  // the name the new index takes ("" when there is none)
  std::string journal;      // the journal

  std::string path(const std::string& name) const { return folder + name; }
};

// The names of a save of `tableFile`: `oldMemo` whether the table (and so its work
// copy) has a memo file, `newMemo` whether the new table has one, `index` whether the
// table has a structural index beside it. Names found beside the table are taken in
// the letter case they have on disk.
SaveFiles saveFilesFor(const std::string& tableFile, bool oldMemo, bool newMemo, bool index);
// The journal's path for a table file.
std::string journalPathFor(const std::string& tableFile);

class SaveJournal {
 public:
  SaveJournal() = default;
  ~SaveJournal();
  SaveJournal(const SaveJournal&) = delete;
  SaveJournal& operator=(const SaveJournal&) = delete;

  // Writes the journal whole, forces it and its folder to disk, and keeps it locked
  // while the save runs (a recovery elsewhere then leaves it alone). errno or 0.
  int begin(const SaveFiles& files);
  // The commit point. REQUIRES: every new file is on disk (syncFile, syncFolder).
  bool commit();
  // After the commit: renames the new files into place, erases the work copy and
  // then the journal. False when a step failed (the next exclusive open finishes).
  bool finish();
  // Before the commit: erases every file of the save, then the journal.
  void abandon();
  bool active() const { return file_.isOpen(); }

 private:
  SaveFiles files_;
  File file_;
};

// What the recovery found beside a table file.
enum class Recovery {
  None,           // no journal: nothing to do
  RolledBack,     // a save stopped before its commit: its files erased, the old table kept
  RolledForward,  // a save stopped after its commit: the new table put in place
  Busy,           // a save is running (its journal is locked)
  Foreign,        // a file under the journal's name that is not a journal: left alone
};
// Resolves an interrupted save of `tableFile`. Called by the engine's exclusive open.
Recovery recoverSave(const std::string& tableFile);

// Forces a file's data, or a folder's entries, to disk. False on error.
bool syncFile(const std::string& path);
bool syncFolder(const std::string& folder);
// Copies a file whole (created or replaced). False on error, its errno in `error`.
bool copyWholeFile(const std::string& from, const std::string& to, int* error = nullptr);

}  // namespace engine
