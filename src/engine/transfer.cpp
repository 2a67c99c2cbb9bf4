#include "engine/transfer.h"

#include <vector>

#include "engine/errors.h"
#include "rt/proc.h"

namespace engine {

namespace {

constexpr size_t kBlockBytes = 1 << 20;

// A field of the source written into a field of the target.
struct Pair {
  int from;
  int to;
  bool raw;  // same letter, length and decimals, no memo: the bytes are copied
};

std::vector<Pair> pairFields(const Table& src, const Table& dst) {
  std::vector<Pair> pairs;
  for (int i = 0; i < src.fieldCount(); ++i) {
    const FieldInfo& f = src.fields()[size_t(i)];
    int j = dst.fieldIndex(f.name);
    if (j < 0) continue;
    const FieldInfo& g = dst.fields()[size_t(j)];
    bool raw = f.type == g.type && f.len == g.len && f.dec == g.dec && !isMemoType(f.type);
    pairs.push_back({i, j, raw});
  }
  return pairs;
}

// Writes one source record (as stored in `rec`) into the target's current record.
void writeFields(const Table& src, const char* rec, Table& dst, const std::vector<Pair>& pairs) {
  for (const Pair& p : pairs) {
    if (p.raw) {
      dst.putRaw(p.to, src.rawField(rec, p.from));
    } else {
      dst.put(p.to, src.valueOf(rec, p.from));
    }
  }
  if (rec[0] == '*') dst.setDeleted(true);
}

// Runs `fn` over every record of `t` in record-number order, read in large blocks.
template <class Fn>
bool forEachBlock(const Table& t, Fn fn) {
  size_t per = std::max<size_t>(1, kBlockBytes / size_t(t.recordLen()));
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

}  // namespace

bool sameLayout(const Table& a, const Table& b) {
  if (a.recordLen() != b.recordLen() || a.fields().size() != b.fields().size()) return false;
  for (size_t i = 0; i < a.fields().size(); ++i) {
    const FieldInfo &f = a.fields()[i], &g = b.fields()[i];
    if (f.name != g.name || f.type != g.type || f.len != g.len || f.dec != g.dec) return false;
  }
  return true;
}

bool copyArea(WorkArea& area, const std::string& pathIn) {
  Table& src = area.table();
  src.writePending();
  std::string path = hasExtension(pathIn) ? pathIn : pathIn + ".dbf";
  if (!Table::create(path, src.structure())) return false;
  std::unique_ptr<Table> dst = Table::open(path, false, false);
  if (!dst) return false;
  bool bytes = sameLayout(src, *dst) && !src.hasMemoFields();
  std::vector<Pair> pairs = pairFields(src, *dst);
  bool ok = true;
  if (area.controlling() == 0 && !area.hasFilter()) {
    // Record-number order without a filter: read the source in large blocks.
    ok = forEachBlock(src, [&](const char* recs, uint32_t n) {
      if (bytes) return dst->appendRawBlock(recs, n);
      for (uint32_t i = 0; i < n; ++i) {
        if (!dst->append()) return false;
        writeFields(src, recs + size_t(i) * size_t(src.recordLen()), *dst, pairs);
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
      if (bytes) {
        dst->putRecord(src.record());
      } else {
        writeFields(src, src.record(), *dst, pairs);
      }
    }
  }
  return dst->close() && ok;
}

bool appendFrom(WorkArea& area, const std::string& pathIn) {
  std::string path = hasExtension(pathIn) ? pathIn : pathIn + ".dbf";
  std::string found = findFileNoCase(path);
  std::unique_ptr<Table> src = Table::open(found.empty() ? path : found, true, true);
  if (!src) return false;
  Table& dst = area.table();
  std::vector<Pair> pairs = pairFields(*src, dst);
  if (pairs.empty()) return false;
  bool bytes = sameLayout(*src, dst) && !src->hasMemoFields();
  bool indexed = !area.orders().empty();
  dst.writePending();
  bool ok = forEachBlock(*src, [&](const char* recs, uint32_t n) {
    if (bytes && !indexed) return dst.appendRawBlock(recs, n);
    for (uint32_t i = 0; i < n; ++i) {
      const char* rec = recs + size_t(i) * size_t(src->recordLen());
      if (!dst.append()) return false;
      if (bytes) {
        dst.putRecord(rec);
      } else {
        writeFields(*src, rec, dst, pairs);
      }
      // Each record's keys enter the open orders when it is stored.
      if (indexed && !dst.writePending()) return false;
    }
    return true;
  });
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

}  // namespace engine
