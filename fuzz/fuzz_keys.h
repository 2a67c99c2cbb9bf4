// The entries an index tag must hold for the records of a table, computed with the
// engine's key code from the records as stored: every record whose FOR condition holds,
// ordered by key (collation for character keys, bytes otherwise) then record number,
// only the first record of each key in a unique tag. The CDX targets compare what the
// CDX checker reads from a file with these; the seed maker writes them as foreign files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cdx_checker.h"
#include "engine/cdx_key.h"
#include "engine/dbf_table.h"
#include "engine/order.h"
#include "engine/workarea.h"
#include "rt/codepage.h"

namespace fuzz {

using Entries = std::vector<std::pair<std::string, uint32_t>>;

inline void sortEntries(Entries& es, char type, bool unique) {
  std::stable_sort(es.begin(), es.end(), [type](const auto& a, const auto& b) {
    const int c = type == 'C' ? rt::collate(a.first, b.first) : a.first.compare(b.first);
    return c != 0 ? c < 0 : a.second < b.second;
  });
  if (!unique) return;
  Entries u;
  for (auto& e : es)
    if (u.empty() || u.back().first != e.first) u.push_back(std::move(e));
  es = std::move(u);
}

// Entries of a key made by `key` (its shape already set) over every record of `table`.
inline Entries expectedEntries(const engine::Table& table, engine::cdx::KeyMaker& key,
                               bool unique) {
  Entries es;
  std::vector<char> rec(size_t(table.recordLen()));
  std::string k(size_t(key.len()), '\0');
  for (uint32_t r = 1; r <= table.recCount(); ++r) {
    if (!table.readRaw(r, rec.data())) break;
    if (!key.passes(rec.data(), r)) continue;
    key.key(rec.data(), r, k.data());
    es.emplace_back(k, r);
  }
  sortEntries(es, key.type(), unique);
  return es;
}

// The current work area's open orders, their key types for the checker, and whether
// the file's tags hold exactly the keys of the table's records (ascending, as stored).
inline engine::WorkArea* currentArea() {
  return engine::Areas::instance().current();
}

inline cdxcheck::Options checkerOptions(engine::WorkArea& area, bool ownWriter) {
  cdxcheck::Options o;
  o.ownWriter = ownWriter;
  // Indexes from the input may count shared prefixes as some writers elsewhere do.
  o.acceptPadCounts = !ownWriter;
  for (auto& ord : area.orders()) o.keyTypes[ord->tagName()] = ord->keyType();
  return o;
}

// True when every tag of the report has an open order of that name whose entries are
// those the records give. Orders from other bags than `bag` are left out.
inline bool keysMatchTable(engine::WorkArea& area, const cdxcheck::Report& rep,
                           const std::string& bag) {
  for (const cdxcheck::Tag& t : rep.tags) {
    engine::Order* ord = nullptr;
    for (auto& o : area.orders())
      if (o->tagName() == t.name && rt::upper(o->bagName()) == rt::upper(bag)) ord = o.get();
    if (!ord) return false;
    std::unique_ptr<engine::cdx::KeyMaker> key =
        engine::cdx::KeyMaker::forExpression(area.table(), ord->keyText(), ord->forText());
    if (!key) return false;
    key->setShape(ord->keyType(), ord->keyLength());
    if (expectedEntries(area.table(), *key, ord->unique()) != t.entries) return false;
  }
  return true;
}

}  // namespace fuzz
