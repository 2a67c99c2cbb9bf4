#include "engine/save_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>
#include <vector>

#include "engine/db.h"

namespace engine {

namespace {

constexpr const char* kMagic = "kelvo-save 1";
constexpr const char* kJournalPrefix = ".kelvo-save-";
constexpr const char* kFreshPrefix = ".kelvo-new-";

std::pair<std::string, std::string> splitPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The name a file has on disk in `folder` (any letter case), or `name` when none.
std::string onDisk(const std::string& folder, const std::string& name) {
  std::string found = findFileNoCase(folder + name);
  return found.empty() ? name : splitPath(found).second;
}

bool exists(const std::string& path) {
  return !path.empty() && ::access(osPath(path).c_str(), F_OK) == 0;
}

void erase(const std::string& folder, const std::string& name) {
  if (name.empty()) return;
  noteDiskChange();
  ::unlink(osPath(folder + name).c_str());
}

// The journal's lines before the commit mark, in order.
struct Line {
  const char* key;
  std::string SaveFiles::*field;
};
const Line kLines[] = {
    {"table", &SaveFiles::table},           {"work", &SaveFiles::work},
    {"workmemo", &SaveFiles::workMemo},     {"fresh", &SaveFiles::fresh},
    {"freshmemo", &SaveFiles::freshMemo},   {"freshindex", &SaveFiles::freshIndex},
    {"memotarget", &SaveFiles::memoTarget}, {"indextarget", &SaveFiles::indexTarget},
};

std::string journalText(const SaveFiles& f) {
  std::string t = std::string(kMagic) + "\n";
  for (const Line& l : kLines) t += std::string(l.key) + " " + f.*l.field + "\n";
  return t + "end\n";
}

// Parses a journal. False when the text is not a whole journal of this program.
bool parseJournal(const std::string& text, SaveFiles& f, bool& committed) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  const size_t n = sizeof kLines / sizeof kLines[0];
  if (lines.size() < n + 2 || lines[0] != kMagic || lines[n + 1] != "end") return false;
  for (size_t i = 0; i < n; ++i) {
    const std::string key = std::string(kLines[i].key) + " ";
    if (lines[i + 1].compare(0, key.size(), key) != 0) return false;
    std::string name = lines[i + 1].substr(key.size());
    if (name.find('/') != std::string::npos) return false;  // names within the folder only
    f.*kLines[i].field = name;
  }
  committed = lines.size() > n + 2 && lines[n + 2] == "commit";
  return !f.table.empty() && !f.fresh.empty();
}

bool readAll(int fd, std::string& out) {
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    out.append(buf, size_t(r));
    if (out.size() > 65536) return false;  // no journal is that long
  }
}

// The renames of a committed save, each done only while its new file is still there,
// so that running them again after an interruption finishes the job.
bool rollForward(const SaveFiles& f) {
  bool ok = true;
  const std::pair<const std::string*, const std::string*> moves[] = {
      {&f.freshIndex, &f.indexTarget}, {&f.freshMemo, &f.memoTarget}, {&f.fresh, &f.table}};
  for (auto [from, to] : moves) {
    if (from->empty() || to->empty() || !exists(f.path(*from))) continue;
    noteDiskChange();
    if (::rename(osPath(f.path(*from)).c_str(), osPath(f.path(*to)).c_str()) != 0) ok = false;
  }
  // The new files stand under the table's names before the work copy goes.
  if (!syncFolder(f.folder)) ok = false;
  if (!ok) return false;
  erase(f.folder, f.work);
  erase(f.folder, f.workMemo);
  return syncFolder(f.folder);
}

void rollBack(const SaveFiles& f) {
  for (const std::string* name : {&f.fresh, &f.freshMemo, &f.freshIndex, &f.work, &f.workMemo})
    erase(f.folder, *name);
  syncFolder(f.folder);
}

bool sameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Every name in the journal is one that a save of `table` gives its files, so that a
// journal can never make the recovery erase or replace anything else.
bool namesOwnFiles(const SaveFiles& f, const std::string& table) {
  auto optional = [](const std::string& got, const std::string& want) {
    return got.empty() || got == want;
  };
  auto target = [](const std::string& got, const std::string& want) {
    return got.empty() || sameNoCase(got, want);
  };
  return f.table == table && f.work == "_" + table && optional(f.workMemo, memoNameFor(f.work)) &&
         f.fresh == kFreshPrefix + table && optional(f.freshMemo, memoNameFor(f.fresh)) &&
         optional(f.freshIndex, replaceExtension(f.fresh, ".cdx")) &&
         target(f.memoTarget, replaceExtension(table, ".fpt")) &&
         target(f.indexTarget, replaceExtension(table, ".cdx")) &&
         f.freshMemo.empty() == f.memoTarget.empty() &&
         f.freshIndex.empty() == f.indexTarget.empty();
}

// A journal being written (before it takes its name) that its save left behind.
void eraseUnnamedJournal(const std::string& journal) {
  const std::string tmp = journal + ".tmp";
  int fd = ::open(osPath(tmp).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::string text;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && readAll(fd, text) &&
      std::string(kMagic).compare(0, std::min(text.size(), std::string(kMagic).size()),
                                  text.substr(0, std::string(kMagic).size())) == 0)
    ::unlink(osPath(tmp).c_str());
  ::close(fd);
}

}  // namespace

std::string journalPathFor(const std::string& tableFile) {
  auto [folder, name] = splitPath(tableFile);
  return folder + kJournalPrefix + name;
}

SaveFiles saveFilesFor(const std::string& tableFile, bool oldMemo, bool newMemo, bool index) {
  SaveFiles f;
  std::tie(f.folder, f.table) = splitPath(tableFile);
  f.work = "_" + f.table;
  // The memo names the engine gives new tables (matching the table's letter case).
  if (oldMemo) f.workMemo = memoNameFor(f.work);
  f.fresh = kFreshPrefix + f.table;
  if (newMemo) {
    f.freshMemo = memoNameFor(f.fresh);
    f.memoTarget = onDisk(f.folder, memoNameFor(f.table));
  }
  if (index) {
    f.freshIndex = replaceExtension(f.fresh, ".cdx");
    f.indexTarget = onDisk(f.folder, replaceExtension(f.table, ".cdx"));
  }
  f.journal = kJournalPrefix + f.table;
  return f;
}

SaveJournal::~SaveJournal() {
  file_.close();
}

int SaveJournal::begin(const SaveFiles& files) {
  files_ = files;
  for (const Line& l : kLines)
    if ((files.*l.field).find('\n') != std::string::npos) return EINVAL;
  // Written whole under a name of its own, locked, forced to disk, then renamed: the
  // journal's name never shows a partial journal, and the lock goes with the file.
  const std::string tmp = files.path(files.journal + ".tmp");
  if (int e = file_.create(tmp)) return e;
  const std::string text = journalText(files);
  if (!file_.pwrite(text.data(), text.size(), 0) || !file_.sync()) {
    int e = file_.lastError() ? file_.lastError() : EIO;
    file_.close();
    ::unlink(osPath(tmp).c_str());
    return e;
  }
  noteDiskChange();
  if (::rename(osPath(tmp).c_str(), osPath(files.path(files.journal)).c_str()) != 0) {
    int e = errno;
    file_.close();
    ::unlink(osPath(tmp).c_str());
    return e;
  }
  if (!syncFolder(files.folder)) {
    int e = errno ? errno : EIO;
    abandon();
    return e;
  }
  return 0;
}

bool SaveJournal::commit() {
  if (!file_.isOpen()) return false;
  const std::string mark = "commit\n";
  return file_.pwrite(mark.data(), mark.size(), file_.size()) && file_.sync();
}

bool SaveJournal::finish() {
  if (!rollForward(files_)) return false;
  noteDiskChange();
  ::unlink(osPath(files_.path(files_.journal)).c_str());
  file_.close();
  syncFolder(files_.folder);
  return true;
}

void SaveJournal::abandon() {
  if (!file_.isOpen()) return;
  rollBack(files_);
  noteDiskChange();
  ::unlink(osPath(files_.path(files_.journal)).c_str());
  file_.close();
  syncFolder(files_.folder);
}

Recovery recoverSave(const std::string& tableFile) {
  const std::string journal = journalPathFor(tableFile);
  eraseUnnamedJournal(journal);
  int fd;
  do {
    fd = ::open(osPath(journal).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Recovery::None;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return Recovery::Busy;
  }
  std::string text;
  SaveFiles f;
  bool committed = false;
  const auto [folder, table] = splitPath(tableFile);
  f.folder = folder;
  // The journal must name this very table: a copied or renamed journal acts on nothing.
  if (!readAll(fd, text) || !parseJournal(text, f, committed) || !namesOwnFiles(f, table)) {
    ::close(fd);
    return Recovery::Foreign;
  }
  f.journal = splitPath(journal).second;
  Recovery r = Recovery::RolledBack;
  if (committed) {
    if (!rollForward(f)) {
      ::close(fd);
      return Recovery::Busy;
    }
    r = Recovery::RolledForward;
  } else {
    rollBack(f);
  }
  ::unlink(osPath(journal).c_str());
  ::close(fd);
  syncFolder(f.folder);
  return r;
}

bool syncFile(const std::string& path) {
  noteDiskChange();
  int fd = ::open(osPath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool syncFolder(const std::string& folder) {
  noteDiskChange();
  int fd =
      ::open(folder.empty() ? "." : osPath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool copyWholeFile(const std::string& from, const std::string& to, int* error) {
  File in, out;
  auto failed = [&](const File& f) {
    if (error) *error = f.lastError() ? f.lastError() : EIO;
    return false;
  };
  if (in.open(from, false, File::Lock::None)) return failed(in);
  if (out.create(to)) return failed(out);
  std::vector<char> buf(1 << 20);
  uint64_t off = 0;
  for (;;) {
    long long got = in.pread(buf.data(), buf.size(), off);
    if (got < 0) return failed(in);
    if (got == 0) return true;
    if (!out.pwrite(buf.data(), size_t(got), off)) return failed(out);
    off += uint64_t(got);
  }
}

}  // namespace engine
