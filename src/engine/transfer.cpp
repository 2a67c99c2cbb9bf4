#include "engine/transfer.h"

#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "rt/proc.h"

namespace engine {

namespace {

constexpr size_t kBlockBytes = 1 << 20;
// Fewer records than this always enter the open orders key by key.
constexpr uint32_t kBulkKeysMin = 1000;

// A field of the source written into a field of the target.
struct Pair {
  enum Kind {
    Raw,    // same letter, length and decimals, no memo: the bytes are copied
    Memo,   // the same memo letter: the memo block is copied as stored
    Value,  // read as a value and written by the value-writing rules
  };
  int from;
  int to;
  Kind kind;
};

std::vector<std::string> fieldNames(const Table& t) {
  std::vector<std::string> names;
  for (int i = 0; i < t.fieldCount(); ++i) names.push_back(t.fields()[size_t(i)].name);
  return names;
}

// `map`, when given, names the target field of each source field (-1 for none) in place
// of the pairing by name.
std::vector<Pair> pairFields(const Table& src, const Table& dst,
                             const std::vector<int>* map = nullptr) {
  std::vector<Pair> pairs;
  // Stored names as other programs write them ("  CANT", "\tok", all 11 bytes used)
  // pair with the names a created table gives them.
  const std::vector<int> to = map ? *map : pairFieldNames(fieldNames(src), fieldNames(dst));
  for (int i = 0; i < src.fieldCount(); ++i) {
    const FieldInfo& f = src.fields()[size_t(i)];
    int j = size_t(i) < to.size() ? to[size_t(i)] : -1;
    if (j < 0 || j >= dst.fieldCount()) continue;
    const FieldInfo& g = dst.fields()[size_t(j)];
    Pair::Kind kind = Pair::Value;
    if (isMemoType(f.type)) {
      if (f.type == g.type) kind = Pair::Memo;
    } else if (f.type == g.type && f.len == g.len && f.dec == g.dec) {
      kind = Pair::Raw;
    }
    pairs.push_back({i, j, kind});
  }
  // Tables of one layout keep their hidden fields (the null flags) byte for byte.
  if (sameLayout(src, dst)) {
    for (int i = src.fieldCount(); i < int(src.fields().size()); ++i) pairs.push_back({i, i, Pair::Raw});
  }
  return pairs;
}

// Writes one source record (as stored in `rec`) into the target's current record.
bool writeFields(const Table& src, const char* rec, Table& dst, const std::vector<Pair>& pairs) {
  for (const Pair& p : pairs) {
    switch (p.kind) {
      case Pair::Raw:
        dst.putRaw(p.to, src.rawField(rec, p.from));
        break;
      case Pair::Memo:
        if (!dst.copyMemo(p.to, src, rec, p.from)) return false;
        break;
      case Pair::Value:
        dst.put(p.to, src.valueOf(rec, p.from));
        break;
    }
    dst.carryFieldBits(p.to, src, rec, p.from, p.kind == Pair::Raw);
  }
  if (rec[0] == '*') dst.setDeleted(true);
  return true;
}

// Tables of the same layout: the records as stored, with each memo copied into the
// target's memo file and its field pointing there, in `out` (n records).
bool sameLayoutBlock(const Table& src, const char* recs, uint32_t n, Table& dst,
                     std::vector<char>& out) {
  const size_t rl = size_t(src.recordLen());
  out.assign(recs, recs + size_t(n) * rl);
  std::vector<int> memoFields;
  for (int f = 0; f < src.fieldCount(); ++f)
    if (isMemoType(src.fields()[size_t(f)].type)) memoFields.push_back(f);
  for (uint32_t i = 0; i < n; ++i) {
    for (int f : memoFields)
      if (!dst.copyMemo(f, src, recs + i * rl, f, out.data() + i * rl)) return false;
  }
  return true;
}

// Whether target records can be built in blocks: every pair moves bytes or memo blocks,
// and the target has no field that the engine sets itself at each record write, nor an
// auto-increment field that no pair fills (the engine numbers it at each append).
bool blockable(const Table& dst, const std::vector<Pair>& pairs) {
  std::vector<bool> filled(dst.fields().size(), false);
  for (const Pair& p : pairs) {
    if (p.kind == Pair::Value) return false;
    filled[size_t(p.to)] = true;
  }
  for (size_t i = 0; i < dst.fields().size(); ++i) {
    const FieldInfo& f = dst.fields()[i];
    if (f.type == '=' || (isAutoIncrement(f) && !filled[i])) return false;
  }
  return true;
}

// Byte ranges that move unchanged from a source record to a target record: the Raw
// pairs, those that lie side by side in both tables merged into one range.
struct ByteRun {
  size_t from, to, len;
};

std::vector<ByteRun> byteRuns(const Table& src, const Table& dst, const std::vector<Pair>& pairs) {
  std::vector<ByteRun> runs;
  for (const Pair& p : pairs) {
    if (p.kind != Pair::Raw) continue;
    const FieldInfo& f = src.fields()[size_t(p.from)];
    const size_t from = size_t(f.offset), to = size_t(dst.fields()[size_t(p.to)].offset);
    if (!runs.empty() && runs.back().from + runs.back().len == from &&
        runs.back().to + runs.back().len == to)
      runs.back().len += size_t(f.len);
    else
      runs.push_back({from, to, size_t(f.len)});
  }
  return runs;
}

// Target records for n source records, in `out`: a blank record with each pair's bytes
// or memo copied in and the deletion mark carried over.
bool mappedBlock(const Table& src, const char* recs, uint32_t n, Table& dst,
                 const std::vector<Pair>& pairs, const std::vector<char>& blank,
                 std::vector<char>& out) {
  const size_t sl = size_t(src.recordLen()), dl = size_t(dst.recordLen());
  const std::vector<ByteRun> runs = byteRuns(src, dst, pairs);
  std::vector<const Pair*> memos;
  for (const Pair& p : pairs)
    if (p.kind != Pair::Raw) memos.push_back(&p);
  // Only a target with null flags has bits to carry.
  const bool bits = dst.fields().size() > size_t(dst.fieldCount());
  out.resize(size_t(n) * dl);
  for (uint32_t i = 0; i < n; ++i) {
    char* o = out.data() + i * dl;
    const char* r = recs + i * sl;
    std::memcpy(o, blank.data(), dl);
    for (const ByteRun& b : runs) std::memcpy(o + b.to, r + b.from, b.len);
    for (const Pair* p : memos)
      if (!dst.copyMemo(p->to, src, r, p->from, o)) return false;
    if (bits)
      for (const Pair& p : pairs) dst.carryFieldBits(p.to, src, r, p.from, p.kind == Pair::Raw, o);
    if (r[0] == '*') o[0] = '*';
  }
  return true;
}

// Bulk memo I/O for the length of a transfer: the source's memos read ahead, the
// target's gathered; both back to normal (the gathered memos written) at the end.
class BulkMemos {
 public:
  BulkMemos(const Table& src, Table& dst) : src_(src), dst_(dst) {
    src_.setMemoReadAhead(true);
    dst_.setMemoGathering(true);
  }
  ~BulkMemos() {
    src_.setMemoReadAhead(false);
    try {
      if (!ended_) dst_.setMemoGathering(false);
    } catch (...) {
      // A handler that throws (tests) must not escape a destructor: the transfer is
      // already leaving on the first error.
    }
  }
  bool end() {
    ended_ = true;
    return dst_.setMemoGathering(false);
  }

 private:
  const Table& src_;
  Table& dst_;
  bool ended_ = false;
};

// For the length of a transfer, the target's auto-increment fields that take a source
// field keep the values carried, and the target's counters end past them; the others
// are stamped with the target's next values.
class CarriedAuto {
 public:
  CarriedAuto(Table& dst, const std::vector<Pair>& pairs) : dst_(dst) {
    std::vector<int> fields;
    for (const Pair& p : pairs)
      if (p.to < dst.fieldCount() && isAutoIncrement(dst.fields()[size_t(p.to)]))
        fields.push_back(p.to);
    dst_.setCarriedAuto(std::move(fields));
  }
  ~CarriedAuto() { dst_.setCarriedAuto({}); }

 private:
  Table& dst_;
};

// Runs `fn` over every record of `t` in record-number order, read in large blocks.
template <class Fn>
bool forEachBlock(const Table& t, Fn fn) {
  size_t per = std::min<size_t>(std::max<uint32_t>(1, t.recCount()),
                                std::max<size_t>(1, kBlockBytes / size_t(t.recordLen())));
  std::vector<char> buf(per * size_t(t.recordLen()));
  for (uint32_t r = 1; r <= t.recCount();) {
    uint32_t got = t.readRawBlock(r, uint32_t(per), buf.data());
    if (got == 0) {
      raiseError(rt::EG_READ, kSubRead, t.path());
      return false;
    }
    if (!fn(buf.data(), got)) return false;
    r += got;
  }
  return true;
}

// Whether an append of `incoming` records costs less as one bulk build of every open
// bag afterwards than as a key per record and tag: from a tenth of the table on (a
// bulk build keys every record of the table, each at a small fraction of the cost of
// one key entered into the tree). Only a table no other program has open may have its
// bags rewritten.
bool bulkKeysPay(WorkArea& area, uint32_t incoming) {
  const Table& t = area.table();
  return !t.isShared() && incoming >= kBulkKeysMin && uint64_t(incoming) * 10 >= t.recCount();
}

// The record changes of an append go unseen by the open orders while it lives.
class KeysHeld {
 public:
  explicit KeysHeld(WorkArea& area) : area_(area) { area_.table().setListener(nullptr); }
  ~KeysHeld() { area_.table().setListener(&area_); }

 private:
  WorkArea& area_;
};

}  // namespace

std::vector<int> pairFieldNames(const std::vector<std::string>& from,
                                const std::vector<std::string>& to) {
  // The fields of `to` under each stored name, in field order, and how many of them
  // earlier names of `from` have taken.
  std::unordered_map<std::string, std::pair<std::vector<int>, size_t>> byName;
  for (size_t k = 0; k < to.size(); ++k) byName[storedFieldName(to[k])].first.push_back(int(k));
  std::vector<int> pairs;
  for (const std::string& n : from) {
    auto it = byName.find(storedFieldName(n));
    int j = -1;
    if (it != byName.end() && it->second.second < it->second.first.size())
      j = it->second.first[it->second.second++];
    pairs.push_back(j);
  }
  return pairs;
}

bool sameLayout(const Table& a, const Table& b) {
  if (a.recordLen() != b.recordLen() || a.fields().size() != b.fields().size()) return false;
  for (size_t i = 0; i < a.fields().size(); ++i) {
    const FieldInfo &f = a.fields()[i], &g = b.fields()[i];
    if (storedFieldName(f.name) != storedFieldName(g.name) || f.type != g.type || f.len != g.len ||
        f.dec != g.dec)
      return false;
  }
  return true;
}

bool copyArea(WorkArea& area, const std::string& pathIn) {
  Table& src = area.table();
  src.writePending();
  std::string path = hasExtension(pathIn) ? pathIn : pathIn + ".dbf";
  // A copy is a free table: it keeps the source's format but not its database link.
  TableFormat format = src.format();
  format.backlink.clear();
  if (!Table::create(path, src.structure(), format)) return false;
  std::unique_ptr<Table> dst = Table::open(path, false, false);
  if (!dst) return false;
  const bool same = sameLayout(src, *dst);
  const bool memos = src.hasMemoFields();
  std::vector<Pair> pairs = pairFields(src, *dst);
  const bool blocks = blockable(*dst, pairs);
  std::vector<char> blank(size_t(dst->recordLen()));
  dst->blankRecord(blank.data());
  bool ok = true;
  BulkMemos bulk(src, *dst);
  CarriedAuto carried(*dst, pairs);
  if (area.controlling() == 0 && !area.hasFilter()) {
    // Record-number order without a filter: read the source in large blocks.
    std::vector<char> out;
    ok = forEachBlock(src, [&](const char* recs, uint32_t n) {
      if (same && !memos) return dst->appendRawBlock(recs, n);
      if (same) return sameLayoutBlock(src, recs, n, *dst, out) && dst->appendRawBlock(out.data(), n);
      if (blocks)
        return mappedBlock(src, recs, n, *dst, pairs, blank, out) &&
               dst->appendRawBlock(out.data(), n);
      for (uint32_t i = 0; i < n; ++i) {
        if (!dst->append()) return false;
        if (!writeFields(src, recs + size_t(i) * size_t(src.recordLen()), *dst, pairs)) return false;
      }
      return true;
    });
    src.goTo(0);
  } else {
    for (area.goTop(); ok && !src.atEof(); area.skip(1)) {
      if (!dst->append()) {
        ok = false;
        break;
      }
      if (same && !memos) {
        dst->putRecord(src.record());
      } else {
        ok = writeFields(src, src.record(), *dst, pairs);
      }
    }
  }
  ok = bulk.end() && ok;
  return dst->close() && ok;
}

bool appendFrom(WorkArea& area, const std::string& pathIn, const std::vector<int>* map) {
  std::string path = hasExtension(pathIn) ? pathIn : pathIn + ".dbf";
  std::string found = findFileNoCase(path);
  std::unique_ptr<Table> src = Table::open(found.empty() ? path : found, true, true);
  if (!src) return false;
  Table& dst = area.table();
  std::vector<Pair> pairs = pairFields(*src, dst, map);
  if (pairs.empty()) return false;
  const bool same = sameLayout(*src, dst);
  const bool memos = src->hasMemoFields();
  bool indexed = !area.orders().empty();
  const bool blocks = blockable(dst, pairs);
  std::vector<char> blank(size_t(dst.recordLen()));
  dst.blankRecord(blank.data());
  dst.writePending();
  // A large append goes in as if the table had no orders; every open bag is then
  // written anew from all the records.
  const bool rebuild = indexed && bulkKeysPay(area, src->recCount());
  std::optional<KeysHeld> held;
  if (rebuild) {
    indexed = false;
    held.emplace(area);
  }
  BulkMemos bulk(*src, dst);
  CarriedAuto carried(dst, pairs);
  std::vector<char> out;
  bool ok = forEachBlock(*src, [&](const char* recs, uint32_t n) {
    if (same && !indexed) {
      if (!memos) return dst.appendRawBlock(recs, n);
      return sameLayoutBlock(*src, recs, n, dst, out) && dst.appendRawBlock(out.data(), n);
    }
    if (blocks && !indexed)
      return mappedBlock(*src, recs, n, dst, pairs, blank, out) && dst.appendRawBlock(out.data(), n);
    for (uint32_t i = 0; i < n; ++i) {
      const char* rec = recs + size_t(i) * size_t(src->recordLen());
      if (!dst.append()) return false;
      if (same && !memos) {
        dst.putRecord(rec);
      } else if (!writeFields(*src, rec, dst, pairs)) {
        return false;
      }
      // Each record's keys enter the open orders when it is stored.
      if (indexed && !dst.writePending()) return false;
    }
    return true;
  });
  ok = bulk.end() && ok;
  if (rebuild) {
    // The records appended so far are in the table: their keys go in even after a
    // failure, so that the bags hold every record.
    ok = dst.writePending() && ok;
    held.reset();
    ok = area.rebuildOrders() && ok;
  }
  return src->close() && ok;
}

bool __DBCOPY(const std::string& path, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("__DBCOPY", 0);
  WorkArea* a = requireArea();
  return a && copyArea(*a, path);
}

bool __DBAPP(const std::string& path, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("__DBAPP", 0);
  WorkArea* a = requireArea();
  return a && appendFrom(*a, path);
}

bool appendPaired(const std::string& path, const std::vector<int>& toField, Loc loc) {
  rt::noteLine(loc);
  rt::Proc frame("__DBAPP", 0);
  WorkArea* a = requireArea();
  std::vector<int> map;
  for (int f : toField) map.push_back(f - 1);
  return a && appendFrom(*a, path, &map);
}

}  // namespace engine
