// The command layer: each entry point notes the caller's line, opens its frame and
// works on the current work area.
#include "engine/db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/cdx_key.h"
#include "engine/dbf_table.h"
#include "engine/file.h"
#include "engine/save_journal.h"
#include "engine/errors.h"
#include "engine/workarea.h"
#include "rt/codepage.h"
#include "rt/proc.h"
#include "rt/settings.h"
#include "rt/vars.h"

namespace engine {

namespace {

// Every entry point reaches the work areas through this one shared instance, so the current area
// and its selection carry over from one call to the next.
Areas& areas() {
  return Areas::instance();
}

// An alias begins with a letter A to Z or an underscore and goes on with such letters,
// digits and underscores.
bool validAlias(const std::string& a) {
  // The check is on raw bytes, so lower-case letters fail; callers upper-case with asciiUpper
  // first. Example: "_A1" passes, "1A" fails because a digit is allowed only after the first
  // character, and "" fails at once.
  if (a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char c = (unsigned char)a[i];
    bool letter = (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && digit))) return false;
  }
  return true;
}

// Only the bytes a to z change, by subtracting 32; bytes above 127 stay as they are, so an alias
// holding one then fails validAlias.
std::string asciiUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  return s;
}

// Turns a 1-based position into the field's descriptor, or null when there is no area or the
// position lies outside 1..fieldCount (pos 0, or pos 5 on a 4-field table); callers treat null as
// their out-of-range case.
const FieldInfo* fieldAt(WorkArea* a, int pos) {
  if (!a || pos < 1 || pos > a->table().fieldCount()) return nullptr;
  return &a->table().fields()[size_t(pos) - 1];
}

}  // namespace

// ---- work areas -------------------------------------------------------------------

bool DBUSEAREA(bool newArea, const std::string& driver, const std::string& pathIn,
               const std::string& aliasIn, bool shared, bool readOnly, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBUSEAREA", 0);
  (void)driver;  // DBFCDX is the only driver
  // The area is chosen before any check: with newArea the lowest free area is selected, otherwise
  // the current table is closed. A later failure leaves that selection or closure in place.
  if (newArea) {
    areas().select(areas().lowestFree());
  } else {
    areas().currentSlot().close();
  }
  std::string path = hasExtension(pathIn) ? pathIn : pathIn + ".dbf";
  // Both a given alias and one taken from the path are upper-cased before validation and lookup,
  // so "cust" and "CUST" collide in findAlias.
  std::string alias = asciiUpper(aliasIn.empty() ? baseName(path) : aliasIn);
  if (!validAlias(alias)) {
    raiseCommand(rt::EG_BADALIAS, kSubBadAlias, alias);
    return false;
  }
  if (areas().findAlias(alias)) {
    raiseCommand(rt::EG_DUPALIAS, kSubDupAlias, alias);
    return false;
  }
  // An empty result means no file matched under any letter case; the path as written is then used
  // for the open.
  std::string found = findFileNoCase(path);
  // An exclusive open first finishes or undoes a structure save that was interrupted,
  // so that it finds the old table or the new one whole.
  if (!shared) recoverSave(found.empty() ? path : found);
  // The search is repeated only when the first one found nothing, since the recovery step may
  // leave the table under the name searched.
  if (!shared && found.empty()) found = findFileNoCase(path);
  std::unique_ptr<Table> t = Table::open(found.empty() ? path : found, shared, readOnly);
  // A failed open leaves the area empty, already selected or closed above.
  if (!t) return false;
  // The structural index is looked up beside the path the table was actually opened with; an empty
  // result is passed on when none exists.
  std::string cdx = findFileNoCase(replaceExtension(t->path(), ".cdx"));
  areas().currentSlot().attach(std::move(t), alias, cdx);
  return true;
}

void DBCLOSEAREA(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCLOSEAREA", 0);
  areas().currentSlot().close();
}

void DBCLOSEALL(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCLOSEALL", 0);
  areas().closeAll();
}

bool DBSELECTAREA(const std::string& alias, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBSELECTAREA", 0);
  // Upper-cased to match the aliases DBUSEAREA stores, which makes the lookup case-insensitive.
  WorkArea* a = areas().findAlias(asciiUpper(alias));
  if (!a) return false;
  areas().select(a->number());
  return true;
}

bool USED() {
  return areas().current() != nullptr;
}

std::string ALIAS() {
  WorkArea* a = areas().current();
  return a ? a->alias() : std::string();
}

int SELECT() {
  return areas().currentNumber();
}

bool DBCREATE(const std::string& path, const Structure& s, const std::string& driver, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCREATE", 0);
  (void)driver;
  return Table::create(path, s);
}

bool DBCREATE(const std::string& path, const Structure& s, const TableFormat& format, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCREATE", 0);
  return Table::create(path, s, format);
}

TableFormat tableFormat() {
  WorkArea* a = areas().current();
  return a ? a->table().format() : TableFormat{};
}

std::string memoFilePath() {
  WorkArea* a = areas().current();
  return a ? a->table().memoPath() : std::string();
}

std::vector<TagDef> structuralTags() {
  std::vector<TagDef> tags;
  WorkArea* a = areas().current();
  if (!a) return tags;
  // Only the first structuralCount() entries of orders() are described; any further orders are
  // left out.
  for (int i = 0; i < a->structuralCount(); ++i) tags.push_back(tagDefOf(*a->orders()[size_t(i)]));
  return tags;
}

bool buildStructuralIndex(const std::vector<TagDef>& tags, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCREATEINDEX", 0);
  WorkArea* a = requireArea();
  if (!a) return false;
  // The open structural index is closed before its file is written anew.
  a->replaceStructural({});
  std::string path = findFileNoCase(replaceExtension(a->table().path(), ".cdx"));
  // When no index exists under any letter case, the new file takes the table's path with the
  // ".cdx" extension.
  if (path.empty()) path = replaceExtension(a->table().path(), ".cdx");
  std::vector<std::unique_ptr<Order>> orders = writeCdx(a->table(), path, tags, true);
  // writeCdx hands back one order per tag written, so a shorter list means the build failed; the
  // area is then left with no structural index, the old one having been closed above.
  if (orders.size() != tags.size()) return false;
  a->replaceStructural(std::move(orders));
  return true;
}

std::vector<int> fieldsOfTag(const TagDef& tag) {
  std::vector<int> out;
  WorkArea* a = areas().current();
  if (!a) return out;
  // Both the key and the FOR text are scanned. fieldsNamed gives 0-based indexes, made 1-based
  // here; sort and unique then drop repeats, so {2, 0} from the key and {0} from FOR give 1, 3.
  for (const std::string* text : {&tag.keyText, &tag.forText})
    for (int f : cdx::KeyMaker::fieldsNamed(a->table(), *text)) out.push_back(f + 1);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Structure DBSTRUCT(Loc loc) {
  rt::noteLine(loc);
  WorkArea* a = areas().current();
  return a ? a->table().structure() : Structure();
}

int FCOUNT() {
  WorkArea* a = areas().current();
  return a ? a->table().fieldCount() : 0;
}

std::string FIELDNAME(int pos) {
  const FieldInfo* f = fieldAt(areas().current(), pos);
  return f ? f->name : std::string();
}

int FIELDPOS(const std::string& name) {
  WorkArea* a = areas().current();
  return a ? a->table().fieldIndex(name) + 1 : 0;
}

std::string FIELDTYPE(int pos) {
  const FieldInfo* f = fieldAt(areas().current(), pos);
  return f ? std::string(1, f->type) : std::string();
}

int FIELDLEN(int pos) {
  const FieldInfo* f = fieldAt(areas().current(), pos);
  return f ? f->len : 0;
}

int FIELDDEC(int pos) {
  const FieldInfo* f = fieldAt(areas().current(), pos);
  return f ? f->dec : 0;
}

rt::Value FIELDGET(int pos, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("FIELDGET", 0);
  WorkArea* a = requireArea();
  // An out-of-range position gives an empty value without raising; only a missing area raises,
  // through requireArea.
  if (!fieldAt(a, pos)) return {};
  return a->table().get(pos - 1);
}

std::string FIELDRAW(int pos) {
  WorkArea* a = areas().current();
  if (!fieldAt(a, pos)) return {};
  // Reads the table's current record buffer, so pending, unwritten changes are included.
  return std::string(a->table().rawField(a->table().record(), pos - 1));
}

bool fieldIsNull(int pos) {
  WorkArea* a = areas().current();
  if (!fieldAt(a, pos)) return false;
  return a->table().isNull(a->table().record(), pos - 1);
}

void FIELDPUT(int pos, const rt::Value& v, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("FIELDPUT", 0);
  WorkArea* a = requireArea();
  if (!fieldAt(a, pos)) return;
  a->table().put(pos - 1, v);
}

bool memoWritable() {
  WorkArea* a = areas().current();
  return a && a->table().memoWritable();
}

bool FIELDFITS(int pos, const rt::Value& v) {
  WorkArea* a = areas().current();
  // With no area or a bad position nothing can be refused, so the answer is true and FIELDPUT
  // decides.
  if (!a || pos < 1 || pos > a->table().fieldCount()) return true;
  return a->table().fits(pos - 1, v);
}

// ---- navigation -------------------------------------------------------------------

void DBGOTOP(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBGOTOP", 0);
  if (WorkArea* a = requireArea()) a->goTop();
}

void DBGOBOTTOM(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBGOBOTTOM", 0);
  if (WorkArea* a = requireArea()) a->goBottom();
}

void DBSKIP(long n, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBSKIP", 0);
  if (WorkArea* a = requireArea()) a->skip(n);
}

void DBGOTO(uint32_t recno, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBGOTO", 0);
  if (WorkArea* a = requireArea()) a->goTo(recno);
}

bool EOF_() {
  WorkArea* a = areas().current();
  // With no area both EOF_ and BOF answer true, while FOUND and DELETED answer false.
  return !a || a->table().atEof();
}

bool BOF() {
  WorkArea* a = areas().current();
  return !a || a->bof();
}

bool FOUND() {
  WorkArea* a = areas().current();
  return a && a->found();
}

uint32_t RECNO() {
  WorkArea* a = areas().current();
  return a ? a->table().recno() : 0;
}

uint32_t RECCOUNT() {
  WorkArea* a = areas().current();
  return a ? a->table().recCount() : 0;
}

bool DELETED() {
  WorkArea* a = areas().current();
  // The end-of-file test comes first so that the deletion flag of the phantom record is never
  // read.
  return a && !a->table().atEof() && a->table().deleted();
}

// ---- record changes ---------------------------------------------------------------

bool DBAPPEND(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBAPPEND", 0);
  WorkArea* a = requireArea();
  return a && a->append();
}

void DBDELETE(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBDELETE", 0);
  if (WorkArea* a = requireArea()) a->table().setDeleted(true);
}

void DBRECALL(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBRECALL", 0);
  if (WorkArea* a = requireArea()) a->table().setDeleted(false);
}

void __DBZAP(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("__DBZAP", 0);
  if (WorkArea* a = requireArea()) a->zap();
}

void DBCOMMIT(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCOMMIT", 0);
  if (WorkArea* a = requireArea()) a->commit();
}

// ---- orders, seek and filter ------------------------------------------------------

bool DBCREATEINDEX(const std::string& bagName, const IndexKey& key, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCREATEINDEX", 0);
  WorkArea* a = requireArea();
  if (!a) return false;
  // Pending record changes are written first so that the index build reads the table as it stands.
  a->table().writePending();
  std::string file = hasExtension(bagName) ? bagName : bagName + ".cdx";
  std::string existing = findFileNoCase(file);
  std::string tag = rt::upper(baseName(file));
  // The tag name is the upper-cased base name cut to 10 characters: "transactions.cdx" gives
  // "TRANSACTIO".
  if (tag.size() > 10) tag.resize(10);
  // The orders of a former work index are closed before its file is replaced.
  a->closeWorkOrders();
  std::unique_ptr<Order> o = createCdx(a->table(), existing.empty() ? file : existing, tag, key);
  if (!o) return false;
  // addOrder returns the new order's number, which becomes controlling; goTop then positions on
  // the first record that passes the filter.
  a->setControlling(a->addOrder(std::move(o)));
  a->goTop();
  return true;
}

void DBSETORDER(int order, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBSETORDER", 0);
  WorkArea* a = requireArea();
  // Order 0 selects natural order; any number outside 0..count is ignored without an error.
  if (!a || order < 0 || order > int(a->orders().size())) return;
  a->table().writePending();
  a->setControlling(order);
}

int INDEXORD() {
  WorkArea* a = areas().current();
  return a ? a->controlling() : 0;
}

int ORDCOUNT() {
  WorkArea* a = areas().current();
  return a ? int(a->orders().size()) : 0;
}

std::string ORDKEY(int order) {
  WorkArea* a = areas().current();
  if (!a) return {};
  // 0 stands for the controlling order; in natural order that is still 0, which fails the range
  // check and gives "".
  if (order == 0) order = a->controlling();
  if (order < 1 || order > int(a->orders().size())) return {};
  return a->orders()[size_t(order) - 1]->keyText();
}

bool DBSEEK(const rt::Value& key, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBSEEK", 0);
  WorkArea* a = requireArea();
  if (!a) return false;
  if (!a->order()) {
    raiseCommand(rt::EG_NOORDER, kSubNoOrder);
    return false;
  }
  // The soft-seek setting is read at each call, so a change takes effect at the next seek.
  return a->seek(key, rt::settings().softSeek);
}

uint32_t ORDKEYCOUNT() {
  WorkArea* a = areas().current();
  if (!a) return 0;
  a->table().writePending();
  // Without a controlling order the count is the table's record count, deleted records included,
  // since no filter applies.
  if (Order* o = a->order()) return o->keyCount();
  return a->table().recCount();
}

uint32_t ORDKEYNO() {
  WorkArea* a = areas().current();
  if (!a || a->table().atEof()) return 0;
  a->table().writePending();
  // The key position is found from the current record number; in natural order it is that number
  // itself.
  if (Order* o = a->order()) return o->keyNo(a->table().recno());
  return a->table().recno();
}

void DBSETFILTER(Condition cond, const std::string& text, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBSETFILTER", 0);
  if (WorkArea* a = requireArea()) a->setFilter(std::move(cond), text);
}

void DBCLEARFILTER(Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("DBCLEARFILTER", 0);
  if (WorkArea* a = requireArea()) a->setFilter(nullptr, {});
}

std::string DBFILTER() {
  WorkArea* a = areas().current();
  return a ? a->filterText() : std::string();
}

bool recordPassesFilter() {
  WorkArea* a = areas().current();
  // True with no area or at end of file, so a caller never rejects the phantom record.
  if (!a || EOF_()) return true;
  return a->passes();
}

bool FieldContains::test(const Table& t, const char* rec, const std::string& needle) const {
  if (fieldPos < 1 || fieldPos > t.fieldCount()) return false;
  const FieldInfo& f = t.fields()[size_t(fieldPos) - 1];
  // A display function takes precedence over both the memo and the raw-byte search.
  if (shown) return shown(t.valueOf(rec, fieldPos - 1)).find(needle) != std::string::npos;
  if (isMemoType(f.type)) {
    rt::Value v = t.valueOf(rec, fieldPos - 1);
    auto* s = std::get_if<std::string>(&v);
    // A memo value that is not text counts as no match.
    return s && s->find(needle) != std::string::npos;
  }
  // A byte search over the field as stored, trailing blanks included.
  std::string_view hay = t.rawField(rec, fieldPos - 1);
  // An empty needle matches every field, as the header promises.
  if (needle.empty()) return true;
  // The first byte found by memchr and the rest compared: on a field's few bytes this
  // beats the set-up of a general substring search.
  return hay.find(needle) != std::string_view::npos;
}

bool FieldContains::operator()() const {
  WorkArea* a = areas().current();
  // The condition is bound to an alias, not an area: when the current area holds another table,
  // the area with that alias is looked up, and fieldAt rejects the case where none is found.
  if (!a || a->alias() != alias) a = areas().findAlias(alias);
  if (!fieldAt(a, fieldPos)) return false;
  // The variable is read at every evaluation, so a new search text takes effect at the next record
  // tested.
  return test(a->table(), a->table().record(), rt::getText(varName));
}

Condition fieldContainsVar(int fieldPos, const std::string& varName, ShownText shown) {
  // The alias is captured when the condition is made; with no area open it is empty.
  WorkArea* bound = areas().current();
  return FieldContains{bound ? bound->alias() : std::string(), fieldPos, varName,
                       std::move(shown)};
}

void recallAll(Loc loc) {
  rt::noteLine(loc);
  // The frame carries the DBRECALL name, so errors raised here are reported as coming from
  // DBRECALL.
  rt::Proc frame("DBRECALL", 0);
  if (WorkArea* a = requireArea()) a->recallAll();
}

bool ORDKEYGOTO(uint32_t n, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("ORDKEYGOTO", 0);
  WorkArea* a = requireArea();
  return a && a->goToKey(n);
}

// ---- files ------------------------------------------------------------------------

bool FILE(const std::string& path) {
  struct stat st;
  // False both for a missing path and for a directory; osPath converts the name to the file
  // system's encoding first.
  return ::stat(osPath(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool FERASE(const std::string& path) {
  // The disk change is noted before the unlink, whether or not the removal then succeeds.
  noteDiskChange();
  return ::unlink(osPath(path).c_str()) == 0;
}

}  // namespace engine
