// Writes the committed seeds of the fuzz targets: make_fuzz_seeds SEEDS_FOLDER
// (scripts/make-fuzz-seeds.sh builds and runs it). Every file is made by the engine or
// by the foreign CDX writer of the engine tests from keys the engine computes, then
// varied byte-wise where other programs lay files out otherwise, so that each fuzz run
// starts past the first checks of every reader:
//   dbf_fuzz, table_ops_fuzz: tables of every accepted version byte and field type,
//     FPT memos of several block sizes (with a stored free-block list), DBT memos,
//     FoxPro layouts (backlink area, short terminator, stored offsets, flags, counts);
//   cdx_fuzz: indexes of the fixed table of fuzz_common.h: the engine's own work index
//     on each field and on expressions, foreign files with one and several tags, FOR,
//     descending and unique tags, several branch levels, 2-byte and wider leaf entries;
//   cdx_maint_fuzz: a maintenance script before each of those indexes;
//   expr_fuzz: expressions calling every function and using every operator.
// The output is the same on every run (header dates are fixed).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cdx_foreign_writer.h"
#include "engine/db.h"
#include "expr/functions.h"
#include "fuzz_common.h"
#include "fuzz_keys.h"

namespace {

std::string out;   // seeds folder, ends with '/'
std::string work;  // scratch folder, ends with '/'

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "make_fuzz_seeds: %s\n", why.c_str());
  std::exit(1);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  const std::string dir = out + target;
  ::mkdir(dir.c_str(), 0755);
  fuzz::put(dir + "/" + name, bytes);
}

void put16(std::string& b, size_t off, uint32_t v) {
  b[off] = char(v);
  b[off + 1] = char(v >> 8);
}
void put32(std::string& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + size_t(i)] = char(v >> (8 * i));
}
void putB32(std::string& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + size_t(i)] = char(v >> (24 - 8 * i));
}
uint32_t le16(const std::string& b, size_t off) {
  return uint8_t(b[off]) | uint32_t(uint8_t(b[off + 1])) << 8;
}

// ---- tables --------------------------------------------------------------------------

// Fixes what the engine stamps with the time of writing: the header date and the
// modification stamps ("=") of every record, so the seeds are the same on every run.
void fixDates(std::string& dbf) {
  dbf[1] = char(126), dbf[2] = 1, dbf[3] = 1;
  const size_t hlen = le16(dbf, 8), rlen = le16(dbf, 10);
  size_t off = 1;
  for (size_t d = 32; d + 32 <= hlen && uint8_t(dbf[d]) != 0x0D; d += 32) {
    size_t len = uint8_t(dbf[d + 16]);
    if (dbf[d + 11] == 'C' || dbf[d + 11] == 'V') len += 256u * uint8_t(dbf[d + 17]);
    if (dbf[d + 11] == '=' || dbf[d + 11] == '^')
      for (size_t r = hlen; r + rlen <= dbf.size(); r += rlen)
        for (size_t i = 0; i < len; ++i) dbf[r + off + i] = char(i + 1);
    off += len;
  }
}

// A table made by the engine: structure, rows of values, deleted rows; memo block size
// other than the engine's 64 when `blockSize` is given (the fresh memo file is
// replaced by one with that block size before any memo is written).
struct Made {
  std::string dbf, memo;
};
// Rows are {deleted?, field 1, field 2, ...}.
using Rows = std::vector<std::vector<rt::Value>>;

Made makeTable(const engine::Structure& s, const Rows& rows, uint32_t blockSize = 64,
               bool flexHeader = true) {
  const std::string path = work + "s.dbf";
  ::unlink((work + "s.fpt").c_str());
  if (!engine::DBCREATE(path, s)) die("DBCREATE");
  const bool memo = ::access((work + "s.fpt").c_str(), F_OK) == 0;
  if (memo && (blockSize != 64 || !flexHeader)) {
    // A memo header of another block size: 1024 bytes with the FlexFile mark, or the
    // 512-byte FoxPro header without it.
    std::string h = slurp(work + "s.fpt");
    const size_t hdr = flexHeader ? 1024 : 512;
    h.resize(hdr);
    if (!flexHeader) std::fill(h.begin() + 8, h.end(), '\0');
    putB32(h, 0, uint32_t((hdr + blockSize - 1) / blockSize));
    putB32(h, 4, blockSize);
    if (blockSize <= 0xFFFF) {
      putB32(h, 4, 0);
      h[6] = char(blockSize >> 8);
      h[7] = char(blockSize);
    }
    fuzz::put(work + "s.fpt", h);
  }
  if (!engine::DBUSEAREA(true, "DBFCDX", path)) die("DBUSEAREA");
  for (const auto& row : rows) {
    engine::DBAPPEND();
    // Index 0 of a row is its deletion mark, index i the value of field i.
    for (size_t i = 1; i < row.size(); ++i)
      if (!rt::isNil(row[i])) engine::FIELDPUT(int(i), row[i]);
    if (!row.empty() && std::get<bool>(row[0])) engine::DBDELETE();
  }
  engine::DBCLOSEALL();
  Made m;
  m.dbf = slurp(path);
  fixDates(m.dbf);
  if (memo) m.memo = slurp(work + "s.fpt");
  return m;
}

// Other programs' DBF layouts, from an engine-made table.
struct Layout {
  int version = -1;       // replaces the version byte
  int flags = -1;         // byte 28
  int codePage = -1;      // byte 29
  bool backlink = false;  // 263 bytes after the terminator (Visual FoxPro)
  bool shortEnd = false;  // terminator 0x0D alone (header 32n+33)
  bool offsets = false;   // field offsets in descriptor bytes 12-15
  int countDelta = 0;     // header record count off by this
  bool noEof = false;     // no end-of-file mark
};

std::string relayout(const std::string& dbf, const Layout& l) {
  const size_t hlen = le16(dbf, 8), rlen = le16(dbf, 10);
  size_t nFields = 0;
  while (32 + 32 * (nFields + 1) <= hlen && uint8_t(dbf[32 + 32 * nFields]) != 0x0D) ++nFields;
  std::string head = dbf.substr(0, 32 + 32 * nFields);
  if (l.version >= 0) head[0] = char(l.version);
  if (l.flags >= 0) head[28] = char(l.flags);
  if (l.codePage >= 0) head[29] = char(l.codePage);
  if (l.offsets) {
    uint32_t off = 1;
    for (size_t i = 0; i < nFields; ++i) {
      const size_t d = 32 + 32 * i;
      put32(head, d + 12, off);
      uint32_t len = uint8_t(head[d + 16]);
      if (head[d + 11] == 'C' || head[d + 11] == 'V') len += 256u * uint8_t(head[d + 17]);
      off += len;
    }
  }
  head += char(0x0D);
  if (!l.shortEnd) head += char(0);
  if (l.backlink) head.append(263, '\0');
  put16(head, 8, uint32_t(head.size()));
  std::string records = dbf.substr(hlen, dbf.size() - hlen);
  if (!records.empty() && records.back() == 0x1A) records.pop_back();
  const uint32_t count = uint32_t(records.size() / rlen);
  put32(head, 4, uint32_t(int64_t(count) + l.countDelta));
  std::string res = head + records;
  if (!l.noEof) res += char(0x1A);
  return res;
}

// A dBase III memo file: 512-byte blocks, the next free block first, texts ended by
// two 0x1A bytes. Returns the file and each text's first block.
std::string dbtFile(const std::vector<std::string>& texts, std::vector<uint32_t>& blocks) {
  std::string f(512, '\0');
  for (const std::string& t : texts) {
    blocks.push_back(uint32_t(f.size() / 512));
    std::string b = t + "\x1a\x1a";
    b.resize((b.size() + 511) / 512 * 512, '\0');
    f += b;
  }
  put32(f, 0, uint32_t(f.size() / 512));
  return f;
}

void tableSeeds() {
  const rt::Date d1{2451545}, d2{2460000};
  // Plain types.
  const engine::Structure plain = {{"NAME", "C", 12, 0},
                                   {"PRICE", "N", 10, 2},
                                   {"WHEN", "D", 8, 0},
                                   {"OK", "L", 1, 0},
                                   {"QTY", "F", 6, 1}};
  const Rows plainRows = {{false, std::string("ANA"), 12.5, d1, true, 3.0},
                          {true, std::string("Jos\xc9"), -0.25, rt::Date{}, false, -1.5},
                          {false, std::string(""), 99999.99, d2, rt::Value{}, 0.0},
                          {false, std::string("ZOE  x"), 0.0, d1, true, 100.0}};
  Made p = makeTable(plain, plainRows);
  std::vector<std::pair<std::string, std::string>> tables;  // name, input
  tables.push_back({"plain", fuzz::joinTable(p.dbf, "")});
  tables.push_back({"empty", fuzz::joinTable(makeTable(plain, {}).dbf, "")});
  tables.push_back({"nofields", fuzz::joinTable(makeTable({}, {{false}, {true}}).dbf, "")});

  // Every binary type, dates of 3 and 4 bytes, a wide C field (high length byte),
  // V and Q fields (the hidden null flags).
  const engine::Structure binary = {{"I1", "I", 1, 0}, {"I2", "I", 2, 0},    {"I3", "I", 3, 0},
                                    {"I4", "I", 4, 2}, {"I8", "I", 8, 0},    {"B", "B", 8, 3},
                                    {"Y", "Y", 8, 4},  {"T4", "T", 4, 0},    {"AT", "@", 8, 0},
                                    {"EQ", "=", 8, 0}, {"UP", "^", 8, 0},    {"AUTO", "+", 4, 0},
                                    {"Q", "Q", 20, 0}, {"V", "V", 10, 0},    {"D3", "D", 3, 0},
                                    {"D4", "D", 4, 0}, {"WIDE", "C", 300, 0}};
  const Rows binRows = {
      {false, 5.0, -300.0, 70000.0, 12.34, 1e12, 3.25, 12.3456, d1, d2, rt::Value{}, rt::Value{},
       rt::Value{}, std::string("q"), std::string("v"), d1, d2, std::string(290, 'w')},
      {true, -5.0, 300.0, -70000.0, -12.34, -1e12, -3.25, -1.0, rt::Date{}, d1, rt::Value{},
       rt::Value{}, rt::Value{}, std::string(""), std::string("vvvvvvvvvv"), rt::Date{}, d1,
       std::string("x")}};
  Made b = makeTable(binary, binRows);
  // The engine stores Y as I(8,4): the descriptor gets the letter other programs write.
  for (size_t d = 32; d + 32 <= size_t(le16(b.dbf, 8)); d += 32)
    if (b.dbf.compare(d, 2, "Y\0", 2) == 0) b.dbf[d + 11] = 'Y';
  tables.push_back({"binary", fuzz::joinTable(b.dbf, "")});
  tables.push_back(
      {"binary_vfp", fuzz::joinTable(relayout(b.dbf, {.version = 0x30, .backlink = true}), "")});
  tables.push_back({"binary_vfp_auto",
                    fuzz::joinTable(relayout(b.dbf, {.version = 0x31, .backlink = true}), "")});

  // Memo tables: texts of several lengths (one block exactly, two blocks, long), other
  // memo kinds, a memo rewritten and cleared so the free-block list is stored.
  const engine::Structure memo = {
      {"NAME", "C", 8, 0}, {"NOTE", "M", 10, 0}, {"PIC", "P", 10, 0}, {"NUM", "N", 5, 0}};
  const Rows memoRows = {{false, std::string("A"), std::string(56, 'a'), std::string("pic"), 1.0},
                         {false, std::string("B"), std::string(57, 'b'), rt::Value{}, 2.0},
                         {true, std::string("C"), std::string(700, 'c'), 42.0, 3.0},
                         {false, std::string("D"), true, rt::Date{2451545}, 4.0},
                         {false, std::string("E"), std::string("short"), 1.5e300, 5.0}};
  for (uint32_t bs : {64u, 512u, 32u, 1u, 1024u}) {
    for (bool flex : {true, false}) {
      if (!flex && bs != 64 && bs != 512) continue;
      Made m = makeTable(memo, memoRows, bs, flex);
      const std::string name = "memo_bs" + std::to_string(bs) + (flex ? "" : "_foxhdr");
      tables.push_back({name, fuzz::joinTable(m.dbf, m.memo)});
    }
  }
  {
    // Free runs: memos rewritten shorter, cleared and regrown.
    Made m = makeTable(memo, memoRows);
    fuzz::put(work + "s.dbf", m.dbf);
    fuzz::put(work + "s.fpt", m.memo);
    if (!engine::DBUSEAREA(true, "DBFCDX", work + "s.dbf")) die("reopen memo table");
    engine::DBGOTO(3);
    engine::FIELDPUT(2, std::string("now short"));
    engine::DBGOTO(1);
    engine::FIELDPUT(2, std::string());
    engine::DBGOTO(2);
    engine::FIELDPUT(2, std::string(200, 'r'));
    engine::DBCLOSEALL();
    m.dbf = slurp(work + "s.dbf");
    fixDates(m.dbf);
    m.memo = slurp(work + "s.fpt");
    tables.push_back({"memo_freelist", fuzz::joinTable(m.dbf, m.memo)});
  }
  const engine::Structure memo4 = {{"NOTE", "M", 4, 0}, {"G", "G", 10, 0}, {"W", "W", 4, 0}};
  Made m4 = makeTable(memo4, {{false, std::string("four"), std::string("gen"), std::string("w")},
                              {false, rt::Value{}, 7.0, false}});
  tables.push_back({"memo_len4", fuzz::joinTable(m4.dbf, m4.memo)});

  // Every accepted version byte, on the table it fits; FoxPro layouts.
  Made mm = makeTable(memo, memoRows);
  for (int v : {0x03, 0x07, 0x06}) {
    char n[32];
    std::snprintf(n, sizeof n, "version_%02x", v);
    tables.push_back({n, fuzz::joinTable(relayout(p.dbf, {.version = v}), "")});
  }
  for (int v : {0xF5, 0xE5, 0xF6, 0xE6}) {
    char n[32];
    std::snprintf(n, sizeof n, "version_%02x", v);
    tables.push_back({n, fuzz::joinTable(relayout(mm.dbf, {.version = v}), mm.memo)});
  }
  for (int v : {0x30, 0x31, 0x32}) {
    char n[32];
    std::snprintf(n, sizeof n, "version_%02x_memo", v);
    tables.push_back(
        {n,
         fuzz::joinTable(relayout(mm.dbf, {.version = v, .flags = 2, .backlink = true}), mm.memo)});
    std::snprintf(n, sizeof n, "version_%02x_plain", v);
    tables.push_back(
        {n, fuzz::joinTable(relayout(p.dbf, {.version = v, .codePage = 3, .backlink = true}), "")});
  }
  {
    // dBase III with a DBT memo file.
    std::vector<uint32_t> blocks;
    std::string dbt = dbtFile({"first memo", std::string(600, 'd'), ""}, blocks);
    const engine::Structure s3 = {{"NAME", "C", 6, 0}, {"NOTE", "C", 10, 0}};
    Rows r3;
    for (size_t i = 0; i < blocks.size(); ++i) {
      char num[16];
      std::snprintf(num, sizeof num, "%10u", blocks[i]);
      r3.push_back({false, std::string("R") + char('1' + i), std::string(num)});
    }
    std::string t3 = makeTable(s3, r3).dbf;
    t3[32 + 32 + 11] = 'M';  // the text column holds the block numbers: make it the memo field
    for (int v : {0x83, 0x87, 0x86}) {
      char n[32];
      std::snprintf(n, sizeof n, "version_%02x_dbt", v);
      tables.push_back({n, fuzz::joinTable(relayout(t3, {.version = v}), dbt)});
    }
  }
  tables.push_back({"layout_short_end",
                    fuzz::joinTable(relayout(p.dbf, {.shortEnd = true, .offsets = true}), "")});
  tables.push_back(
      {"layout_count_off",
       fuzz::joinTable(relayout(p.dbf, {.flags = 1, .countDelta = 7, .noEof = true}), "")});
  tables.push_back(
      {"layout_count_low",
       fuzz::joinTable(relayout(mm.dbf, {.codePage = 0x57, .countDelta = -2}), mm.memo)});
  for (auto& [name, bytes] : tables) {
    // Each table opens and reads without an error (the handler ends the maker).
    const std::string check = work + "check/";
    ::mkdir(check.c_str(), 0700);
    const std::string dbf = fuzz::putTable(
        check, fuzz::splitTable(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!engine::DBUSEAREA(true, "", dbf)) die("seed " + name + " does not open");
    for (engine::DBGOTOP(); !engine::EOF_(); engine::DBSKIP())
      for (int f = 1; f <= engine::FCOUNT(); ++f) (void)engine::FIELDGET(f);
    engine::DBCLOSEALL();
    seed("dbf_fuzz", name, bytes);
    seed("table_ops_fuzz", name, bytes);
  }
}

// ---- indexes of the fixed table ------------------------------------------------------

struct TagDef {
  std::string name, key, cond;
  bool desc = false, unique = false;
  size_t leafMax = 1000, branchMax = 1000;
};

// A foreign file whose tags hold the keys the engine computes for the fixed table.
std::string foreignCdx(const std::vector<TagDef>& defs) {
  engine::WorkArea* a = fuzz::currentArea();
  std::vector<cdxtest::ForeignTag> tags;
  for (const TagDef& d : defs) {
    auto key = engine::cdx::KeyMaker::forExpression(a->table(), d.key, d.cond);
    if (!key) die("key " + d.key);
    const engine::cdx::KeyShape shape = key->blankShape();
    if (shape.type == 0) die("key type " + d.key);
    key->setShape(shape.type, shape.len);
    cdxtest::ForeignTag t(d.name, d.key, d.cond, shape.len, shape.type);
    t.desc = d.desc;
    t.unique = d.unique;
    t.leafMax = d.leafMax;
    t.branchMax = d.branchMax;
    t.entries = fuzz::expectedEntries(a->table(), *key, d.unique);
    tags.push_back(std::move(t));
  }
  return cdxtest::Foreign().build(tags);
}

void cdxSeeds() {
  const std::string table = work + "t.dbf";
  if (!fuzz::makeFixedTable(table)) die("fixed table");
  std::vector<std::pair<std::string, std::string>> files;
  // The engine's own work index on each field and on key expressions.
  if (!engine::DBUSEAREA(true, "DBFCDX", table)) die("open fixed table");
  const std::vector<engine::IndexKey> own = {
      {"NAME", 1},       {"N", 2}, {"D", 3}, {"L", 4}, {"W", 5}, {"UPPER(NAME)+DTOS(D)", 0},
      {"STR(N,12,2)", 0}};
  for (size_t i = 0; i < own.size(); ++i) {
    if (!engine::DBCREATEINDEX(work + "own", own[i])) die("build " + own[i].text);
    engine::DBCOMMIT();
    files.push_back({"own_" + std::to_string(i), slurp(work + "own.cdx")});
  }
  engine::DBCLOSEALL();
  if (!engine::DBUSEAREA(true, "DBFCDX", table)) die("open fixed table");
  const std::vector<std::pair<std::string, std::vector<TagDef>>> foreign = {
      {"one_name", {{"NAME", "NAME", ""}}},
      {"one_upper_for", {{"UP", "UPPER(NAME)", "N > 0"}}},
      {"one_num_desc", {{"NUM", "N", "", true}}},
      {"one_date", {{"DAY", "D", ""}}},
      {"one_logical", {{"FLAG", "L", ""}}},
      {"one_unique", {{"PFX", "LEFT(NAME,4)", "", false, true}}},
      {"one_deep", {{"DEEP", "W", "", false, false, 2, 2}}},
      {"one_small_leaves", {{"DN", "DTOS(D)+NAME", "", false, false, 3, 3}}},
      {"one_not_deleted", {{"LIVE", "STR(N,12,2)", ".NOT. DELETED()"}}},
      {"one_desc_unique_for", {{"DU", "UPPER(NAME)", "L", true, true, 4, 1000}}},
      {"several",
       {{"ZETA", "UPPER(NAME)", "N > 0", false, false, 7, 1000},
        {"ALPHA", "N", "", true},
        {"MID", "LEFT(NAME,4)", "", false, true},
        {"DEEP", "PADR(W,120)", "", false, false, 3, 2},
        {"DAY", "D", "YEAR(D) > 1970"},
        {"FLAG", "L", ""}}},
      {"several_small",
       {{"B", "RECNO()", ""},
        {"A", "IIF(L, NAME, SPACE(10))", "", true},
        {"C", "DTOC(D)", "", false, true, 5, 2}}},
  };
  for (auto& [name, defs] : foreign) files.push_back({name, foreignCdx(defs)});
  engine::DBCLOSEALL();
  // Maintenance scripts: edits of every kind; the same ending in a zap and appends.
  std::string edits, zap;
  const uint8_t e[] = {0, 1, 1, 9, 2, 200, 3, 10, 4, 5, 5, 5, 6, 3, 7, 9,
                       1, 2, 0, 7, 4, 1,   2, 0,  3, 3, 6, 0, 5, 1, 7, 20};
  const uint8_t z[] = {1, 4, 4, 2, 7, 1,  0, 1, 0, 2, 0, 2, 1, 0, 4, 0,
                       6, 1, 5, 0, 7, 10, 2, 9, 3, 8, 0, 6, 0, 5, 7, 30};
  edits.assign(reinterpret_cast<const char*>(e), sizeof e);
  zap.assign(reinterpret_cast<const char*>(z), sizeof z);
  for (auto& [name, bytes] : files) {
    seed("cdx_fuzz", name, bytes);
    seed("cdx_maint_fuzz", name + "_edits", edits + bytes);
    seed("cdx_maint_fuzz", name + "_zap", zap + bytes);
  }
}

// ---- expressions ---------------------------------------------------------------------

void exprSeeds() {
  // Fields of expr_fuzz's record: C, N, D, L, M; variables V (text), W (number); alias T.
  const std::vector<std::string> texts = {
      "UPPER(C)", "LOWER('Ab\xd1')", "STR(N)", "STR(N,10)", "STR(N,12,3)", "STR(-1e20,5)",
      "STRZERO(N,8,2)", "STRZERO(5)", "DTOS(D)", "DTOS({})", "DTOC(D)", "SUBSTR(C,2)",
      "SUBSTR(C,-3,2)", "SUBS(C,2,100)", "LEFT(C,3)", "LEFT(C,-1)", "RIGHT(C,4)", "LTRIM('  a')",
      "RTRIM(C)", "TRIM(C)", "ALLTRIM(C)", "ALLT(' x ')", "PADL(C,20)", "PADL(C,3,'*')",
      "PADR(N,5)", "PADC('ab',9,'-')", "IIF(L,1,2)", "IF(.F.,'a','b')", "VAL('12.5')",
      "VAL(' -3.25abc')", "CTOD('01-02-2003')", "CTOD('31/02/2001')", "YEAR(D)", "MONTH(D)",
      "DAY(D)", "DELETED()", "RECNO()", "EMPTY(C)", "EMPTY(0)", "EMPTY({})", "EMPTY(.F.)", "LEN(M)",
      "LEN(C)", "AT('x',M)", "SPACE(5)", "SPACE(-1)", "REPLICATE('ab',3)", "REPLICATE('a',2000000)",
      "CHR(65)", "CHR(300)", "ASC('A')", "ASC('')", "INT(-2.5)", "ROUND(N,1)", "ROUND(2.345,-1)",
      "ABS(N)", "MAX(1,2)", "MAX(D,{^2020-1-1})", "MIN('a','b')", "DATE()", "DTOS(DATE())",
      "UPPER(T->C)+LOWER(FIELD->C)",
      // Operators and literals.
      "1+2-3*4/5%6", "2**10+2^0.5", "'a'+\"b\"+[c]", "'a  '-'b'", "D+1", "D-D", "D-1", "7/0", "7%0",
      "-N", "+N", "--N", "N=N", "C=='x'", "C!='y'", "C#'z'", "C<>'y'", "1<2", "1<=2", "'b'>'a'",
      "D>=D", "'ab'$C", ".T..AND..F.", ".T..OR.L", ".NOT.L", "!L", "(1+(2*(3)))", "M->V+V",
      "MEMVAR->W*W", ".Y..AND..N.", "{^2024-02-29}", "{//}", "{ ^ 2001 / 1 / 2 }", ".5+1.25",
      "123456789012345678901234567890", "IIF(N>0,'pos',IIF(N<0,'neg','zero'))",
      "STR(VAL(SUBSTR(DTOS(D),1,4))+1,4)+RIGHT(UPPER(C),3)", "DTOS(CTOD(DTOC(D)))=DTOS(D)",
      "EMPTY(TRIM(C)) .OR. LEN(ALLTRIM(M))>10 .AND. !DELETED()",
      // Texts that must be refused.
      "{^2023-02-29}", "'abc", "1 +", "UNKNOWNF(1)", "UPPER()", "UPPER(1,2)", "X->C", "T->Q",
      "NOVAR", "@", "1 2", "UPPER('a'", "'a'+1", "D+D", ".AND.", "{^2020-13-01}", "CHR('a')",
      std::string(300, '(') + "1" + std::string(300, ')'), std::string(300, '-') + "1"};
  for (size_t i = 0; i < texts.size(); ++i) {
    // The first byte picks the error handler's answer (throw, default, substitute).
    seed("expr_fuzz", "e" + std::to_string(i), std::string(1, char(i % 3)) + texts[i]);
  }
  // Every function is called by some seed.
  for (int f = int(expr::Fn::UPPER); f <= int(expr::Fn::DATE); ++f) {
    const std::string name = std::string(expr::functionInfo(expr::Fn(f)).name) + "(";
    bool used = false;
    for (const std::string& t : texts) used = used || t.find(name) != std::string::npos;
    if (!used) die("no seed calls " + name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) die("usage: make_fuzz_seeds SEEDS_FOLDER");
  out = std::string(argv[1]) + "/";
  ::mkdir(out.c_str(), 0755);
  work = fuzz::folder("seeds");
  rt::setErrorHandler([](const rt::ErrorRecord& e) -> rt::Answer {
    die("engine error " + e.description.value_or("") + " " + e.fileName);
  });
  tableSeeds();
  cdxSeeds();
  exprSeeds();
  return 0;
}
