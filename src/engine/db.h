// The table engine's command layer: xBase-style operations on the current work area.
// Every operation that fails raises an error record through rt::raise and, when the
// handler answers Default, returns its default outcome (false / no change).
// Entry points take the caller's source location for the procedure lines.
//
// This header is the contract between the engine and the windows above it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include "rt/proc.h"
#include <string>
#include <string_view>
#include <vector>

#include "rt/value.h"

namespace engine {

// The caller's source line (see rt::SourceLocation); every entry point takes one.
using Loc = rt::SourceLocation;

// One field of a table structure.
struct FieldDesc {
  std::string name;  // as stored (upper case for tables this engine creates)
  std::string type;  // type letter as text ("C", "N", "D", "L", "M", ...)
  int len = 0;
  int dec = 0;
  int flags = 0;  // descriptor flags as stored (nullable 0x02, binary 0x04); 0 for new fields
  // The auto-increment counter of a field flagged so (flags 0x0C): next value and step.
  uint32_t autoNext = 0;
  int autoStep = 0;
};
using Structure = std::vector<FieldDesc>;

// A field name as a created table stores it: leading blanks, tabs, CR and LF dropped,
// trailing blanks dropped, a to z upper-cased, the first 10 characters.
std::string storedFieldName(std::string_view name);
// Fields paired by name for a record transfer: for each name of `from`, the index in
// `to` of the field with the same stored name (storedFieldName of both), or -1. When
// several names of `from` store alike, the first of them takes the first field of `to`
// of that name, the second the second, and so on.
std::vector<int> pairFieldNames(const std::vector<std::string>& from,
                                const std::vector<std::string>& to);

// What a copy or a rewrite of a table keeps besides its fields: the code-page mark
// (header byte 29; 0 for a new table), whether it is a Visual FoxPro table, and the
// 263-byte area after such a table's descriptors, which names the database the table
// belongs to ("" for none: a free table gets zeros there).
struct TableFormat {
  uint8_t codePage = 0;
  bool foxPro = false;
  std::string backlink;
};

// A condition or key bound directly to code (never pasted into expression text).
using Condition = std::function<bool()>;

// What a tag is, as a bag is written anew from it.
struct TagDef {
  std::string name;
  std::string keyText;
  std::string forText;  // "" for none
  bool descending = false;
  bool unique = false;
  int keyLen = 0;  // the tag's key length; 0: the length of the key on a blank record
  // With keyLen 0, the length of a key that is an empty text on a blank record (a key of
  // trimmed text keeps the length it had); 0 refuses such a key.
  int lenIfEmpty = 0;
};

// ---- work areas -------------------------------------------------------------------
// Opens a table in the lowest free work area (newArea) or the current one; the
// area becomes current. ".dbf" is appended when the name has no extension; the
// structural ".cdx" next to the table is opened with it. Returns false when the open
// failed and the handler answered Default (no table opened).
bool DBUSEAREA(bool newArea, const std::string& driver, const std::string& path,
               const std::string& alias = {}, bool shared = false, bool readOnly = false,
               Loc loc = Loc::current());
void DBCLOSEAREA(Loc loc = Loc::current());
void DBCLOSEALL(Loc loc = Loc::current());
// Selects the area holding the alias (case-insensitive); false when none.
bool DBSELECTAREA(const std::string& alias, Loc loc = Loc::current());
bool USED();
std::string ALIAS();
int SELECT();  // current area number, 1-based

// Creates a table (and its memo file); true on success.
bool DBCREATE(const std::string& path, const Structure& s, const std::string& driver = "DBFCDX",
              Loc loc = Loc::current());
// The same, for the rewrite of an existing table: the new table keeps `format`.
bool DBCREATE(const std::string& path, const Structure& s, const TableFormat& format,
              Loc loc = Loc::current());
// The format of the current table ({} when none), and the path of its open memo file
// ("" when it has none).
TableFormat tableFormat();
std::string memoFilePath();
// The tags of the current table's structural index, in order ({} without one).
std::vector<TagDef> structuralTags();
// Writes the current table's structural index (the ".cdx" of the table's own name
// beside it, replaced when it exists) anew with `tags`, built in bulk from the records,
// and opens it as orders 1 to k in place of the one open; the table header's flag then
// records a structural index, and no order is controlling. Raises like the opening of
// an index for a key the table cannot compute (before the file is touched) and "Error
// de creación" / "Error de escritura" for the file; false when it failed.
bool buildStructuralIndex(const std::vector<TagDef>& tags, Loc loc = Loc::current());
// The fields of the current table (1-based, ascending) that a tag's key or FOR condition
// names. Raises as compiling the texts raises.
std::vector<int> fieldsOfTag(const TagDef& tag);
Structure DBSTRUCT(Loc loc = Loc::current());
int FCOUNT();
std::string FIELDNAME(int pos);            // 1-based; "" out of range
int FIELDPOS(const std::string& name);     // 0 when unknown
std::string FIELDTYPE(int pos);
int FIELDLEN(int pos);
int FIELDDEC(int pos);
rt::Value FIELDGET(int pos, Loc loc = Loc::current());
// Raw bytes of the field in the current record buffer (no memo lookup).
std::string FIELDRAW(int pos);
void FIELDPUT(int pos, const rt::Value& v, Loc loc = Loc::current());
// Whether field `pos` of the current record is null (Visual FoxPro tables: its bit in
// the hidden "_NullFlags" field is set); false for fields that cannot be null.
bool fieldIsNull(int pos);
// True when the current table's memo fields can be written: its memo file is of the FPT
// kind. Memo files of the older DBT kind are only read.
bool memoWritable();
// Whether FIELDPUT of `v` into field `pos` would be written whole: a number must fit the
// field's width with its decimals, sign counted. Other values always fit here (their type
// is checked by FIELDPUT itself).
bool FIELDFITS(int pos, const rt::Value& v);
// Whether the number `v` fits a numeric field of `len` places with `dec` decimals as the
// table writes it (rounded to `dec` decimals, right-aligned, a minus sign taking a place).
bool numberFits(double v, int len, int dec);
// The text the table writes for `v` with `dec` decimals, without its padding.
std::string numberText(double v, int dec);

// ---- navigation (controlling order, filter honoured) ------------------------------
void DBGOTOP(Loc loc = Loc::current());
void DBGOBOTTOM(Loc loc = Loc::current());
void DBSKIP(long n = 1, Loc loc = Loc::current());
void DBGOTO(uint32_t recno, Loc loc = Loc::current());
bool EOF_();   // EOF is a C macro; the xBase EOF()
bool BOF();
bool FOUND();
uint32_t RECNO();
uint32_t RECCOUNT();
bool DELETED();

// ---- record changes ----------------------------------------------------------------
// Appends a blank record and makes it current; false when the append lock failed.
bool DBAPPEND(Loc loc = Loc::current());
void DBDELETE(Loc loc = Loc::current());
void DBRECALL(Loc loc = Loc::current());
void __DBZAP(Loc loc = Loc::current());
void DBCOMMIT(Loc loc = Loc::current());

// Copies the records of the current area (all, in the current order and filter) into
// a new table with the same structure; false when nothing could be copied.
bool __DBCOPY(const std::string& path, Loc loc = Loc::current());
// Appends the records of another table, fields matched by name; false when the two
// tables have no field name in common.
bool __DBAPP(const std::string& path, Loc loc = Loc::current());
// The same with the fields paired by the caller: toField[i] is the field of the current
// table (1-based) that field i + 1 of the other table goes to, 0 for none. (Added for the
// designer, whose rows remember the field they were loaded from.)
bool appendPaired(const std::string& path, const std::vector<int>& toField,
                  Loc loc = Loc::current());

// ---- orders, seek and filter -------------------------------------------------------
// The key of an index: either a field of the table (bound by position) or an
// expression text compiled by the engine. `text` is what the CDX stores.
struct IndexKey {
  std::string text;   // the key expression text written to the index
  int fieldPos = 0;   // when > 0 the key is this field's value, bound directly
};
// Builds an index bag with one tag in the current directory; it becomes the
// controlling order and the table stands on its first record that passes the filter.
bool DBCREATEINDEX(const std::string& bagName, const IndexKey& key, Loc loc = Loc::current());
void DBSETORDER(int order, Loc loc = Loc::current());
int INDEXORD();
int ORDCOUNT();
std::string ORDKEY(int order = 0);
// Soft seek when rt::settings().softSeek; returns FOUND().
bool DBSEEK(const rt::Value& key, Loc loc = Loc::current());
// Key count and position of the current record in the controlling order
// (natural order: record count and record number), honouring no filter.
uint32_t ORDKEYCOUNT();
uint32_t ORDKEYNO();
// Goes to the record whose key is at position n (1-based) of the controlling order
// (natural order: record n), honouring no filter, without stepping over the keys before
// it; false, at the end-of-file position, when there is no such key.
bool ORDKEYGOTO(uint32_t n, Loc loc = Loc::current());
// Sets a filter bound to code; `text` is kept as the filter's expression text.
void DBSETFILTER(Condition cond, const std::string& text, Loc loc = Loc::current());
void DBCLEARFILTER(Loc loc = Loc::current());
std::string DBFILTER();
// True when the current record passes the active filter of the current area (true when
// no filter is set, and at the end-of-file position). The record grid tests one record
// with it before it shows a record that a "Value" write names. (Added for the editor.)
bool recordPassesFilter();

// Clears the deletion flag of every record that a walk from the first record of the
// controlling order under the filter would visit (DBGOTOP, then DBRECALL and DBSKIP(1)
// until the end of file), and leaves the table at the end-of-file position as that walk
// does. Runs as one sequential pass over the table file with the changed records
// written in blocks; the open indexes keep their keys, which no deletion flag changes.
// (Added for the editor.)
void recallAll(Loc loc = Loc::current());

// Turns a field's value into the text a filter searches (for fields that are not text).
using ShownText = std::function<std::string(const rt::Value&)>;

// The editor's filter, as a condition the engine knows: the text held by the variable
// `varName` (read at every evaluation) occurs in the field of the table `alias`, as a
// contiguous run of bytes, letter case counting. A character field is searched as
// stored, trailing blanks included; a memo field in its memo text; with `shown` given,
// the text it makes of the field's value. An empty text occurs in every field.
// Because its answer depends on the record's own bytes and on that one variable, the
// work area keeps the answer for every record, from one sequential pass over the table,
// and brings it up to date as records are written, appended and removed, and when the
// variable's value changes.
struct FieldContains {
  std::string alias;
  int fieldPos = 0;
  std::string varName;
  ShownText shown;
  // On the current record of the table `alias`.
  bool operator()() const;
  // On a record as stored in `rec`, with the text sought already read.
  bool test(const class Table& t, const char* rec, const std::string& needle) const;
};
// A FieldContains condition on field `fieldPos` of the current area's table.
Condition fieldContainsVar(int fieldPos, const std::string& varName, ShownText shown = {});

// ---- files -------------------------------------------------------------------------
// Finds a file by exact name first, then by a case-insensitive match in its folder;
// returns the path found or "" when none.
std::string findFileNoCase(const std::string& path);
// Paths are held in the working code page (Windows-1252) like every other text; this is
// the same path in the file system's encoding (UTF-8), used only where the OS is called.
std::string osPath(const std::string& path);
bool FILE(const std::string& path);
bool FERASE(const std::string& path);
// Removes, with its files, the scratch folder of this process that holds a work index
// which could not lie beside its table (one named like the table's structural index).
// Runs by itself at a normal exit; the window kit calls it before it ends the process.
void removeScratchFolder();

}  // namespace engine
