// CdxTag maintenance: keys out before a record changes and in after it, leaf and branch
// updates with their splits and merges, freed pages, zap and flush.
#include "engine/cdx_index.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/cdx_tag_internal.h"
#include "engine/dbf_table.h"

namespace engine::cdx {

// Keeps the key and FOR result of the record as readRaw reads it, under its record number, so
// afterChange can remove the old entry. A record that readRaw cannot read leaves no capture, and a
// second call for the same record replaces the first capture.
void CdxTag::beforeChange(uint32_t recno) {
  guarded([&]() -> int {
    Before b;
    if (table_.readRaw(recno, rec_.data())) {
      b.in = keyOfBuffer(rec_.data(), recno, b.key);
      before_[recno] = std::move(b);
    }
    return 0;
  }, 0);
}

// When membership and key are unchanged nothing is written. Otherwise the old entry is deleted, a
// unique tag passes the freed key to the next record that has it, and then the new key goes in.
// With no capture the key is only inserted, and insertKey skips an exact duplicate.
void CdxTag::afterChange(uint32_t recno) {
  guarded([&]() -> int {
    std::string key;
    const bool in = storedKey(recno, key);
    auto it = before_.find(recno);
    if (it != before_.end()) {
      Before b = std::move(it->second);
      before_.erase(it);
      if (b.in == in && (!in || b.key == key)) return 0;
      if (b.in && deleteKey(b.key, recno) && unique_) refillUnique(b.key);
    }
    if (in) insertKey(key, recno);
    return 0;
  }, 0);
}

// count_ moves only while it is valid, and only branch pages that already have a cached count are
// adjusted; pages with no cache entry are counted later by subtreeCount.
void CdxTag::adjustCounts(const Path& path, int delta) {
  if (countValid_) count_ = uint32_t(int64_t(count_) + delta);
  for (const Step& st : path) {
    auto it = branchCount_.find(st.page);
    if (it != branchCount_.end()) it->second = uint32_t(int64_t(it->second) + delta);
  }
}

uint32_t CdxTag::leafFor(const std::string& key, uint32_t recno, Path& path, LeafNode& node) {
  // normalizeForward moves the cursor to the next leaf when the place falls past the end of a
  // leaf, so the target leaf is taken from the path's last step. An empty path means the root is
  // itself a leaf.
  lowerBound(key.data(), recno, &path);
  // The cursor may have moved on past the leaf of the descent; the key belongs to the
  // leaf that the path leads to.
  const uint32_t off = path.empty() ? hdr_.root
                                    : branchChild(file_->page(path.back().page),
                                                  size_t(path.back().idx), keyLen_);
  const unsigned char* lp = file_->page(off);
  if (!isLeafPage(lp) || !decodeLeaf(lp, keyLen_, pad_, node)) throw Corrupt("leaf page");
  return off;
}

void CdxTag::insertKey(const std::string& key, uint32_t recno) {
  // Record number 0 sorts before every real record of the same key, so the cursor lands on the
  // lowest record holding these key bytes (compared with memcmp). If that record is not above
  // recno the new one is dropped; otherwise it is removed, e.g. a key held by record 7 passes to
  // record 3.
  if (unique_) {
    // A unique tag keeps the first record of each key.
    if (lowerBound(key.data(), 0, nullptr) &&
        std::memcmp(curNode_.key(size_t(curIdx_), keyLen_).data(), key.data(), size_t(keyLen_)) == 0) {
      const uint32_t have = curRecno();
      if (have <= recno) return;
      deleteKey(key, have);
    }
  }
  Path path;
  LeafNode node;
  const uint32_t off = leafFor(key, recno, path, node);
  const size_t lo = leafPlace(node, key.data(), recno);
  if (lo < node.size() && node.recnos[lo] == recno &&
      std::memcmp(node.key(lo, keyLen_).data(), key.data(), size_t(keyLen_)) == 0)
    return;  // already there
  node.recnos.insert(node.recnos.begin() + long(lo), recno);
  node.keys.insert(lo * size_t(keyLen_), key);
  // Counts are adjusted along the path as it was before storeLeaf, whose splits can drop cached
  // counts of the pages they split.
  adjustCounts(path, +1);
  storeLeaf(off, node, path);
  // The cursor's decoded leaf no longer matches the page that was written.
  invalidate();
}

bool CdxTag::deleteKey(const std::string& key, uint32_t recno) {
  Path path;
  LeafNode node;
  uint32_t off = leafFor(key, recno, path, node);
  size_t at = node.size();
  // The entry is matched by record number alone, because a record has at most one entry in a tag.
  for (size_t i = 0; i < node.size(); ++i) {
    if (node.recnos[i] == recno) {
      at = i;
      break;
    }
  }
  // The fallback walks every entry in stored order, so it costs a full scan of the leaves.
  if (at == node.size()) {
    // Not where its key says (a file ordered by another collation, or a key that
    // another program evaluated differently): find the record's stored key and retry.
    if (!storedFirst()) return false;
    bool found = false;
    do {
      if (curRecno() == recno) {
        found = true;
        break;
      }
    } while (stepForward());
    if (!found) return false;
    const std::string stored(curNode_.key(size_t(curIdx_), keyLen_));
    // A different stored key gets a normal delete through its own descent.
    if (stored != key) return deleteKey(stored, recno);
    // Same key but not where this collation puts it: find the leaf's path by search.
    off = curLeaf_;
    invalidate();
    // findPath rebuilds the path that lowerBound could not give, so counts and parent entries are
    // updated correctly.
    if (!findPath(hdr_.root, off, path, 0)) return false;
    if (!decodeLeaf(file_->page(off), keyLen_, pad_, node)) throw Corrupt("leaf page");
    at = size_t(std::find(node.recnos.begin(), node.recnos.end(), recno) - node.recnos.begin());
    if (at == node.size()) return false;
  }
  node.recnos.erase(node.recnos.begin() + long(at));
  node.keys.erase(at * size_t(keyLen_), size_t(keyLen_));
  adjustCounts(path, -1);
  // An emptied leaf under a branch is spliced out of its sibling chain, freed, and dropped from
  // its parent. An emptied root leaf stays in place and is stored empty.
  if (node.size() == 0 && !path.empty()) {
    unlink(node.left, node.right);
    file_->freePage(off);
    replaceChild(path, int(path.size()) - 1, {});
  } else {
    storeLeaf(off, node, path);
  }
  invalidate();
  return true;
}

// Depth-first search over every branch; on success path holds each (page, index) from the root to
// the leaf, and on failure pushed steps are popped again.
bool CdxTag::findPath(uint32_t from, uint32_t leaf, Path& path, int depth) {
  if (depth == 0) path.clear();
  if (depth >= kMaxDepth) throw Corrupt("tree depth");
  if (from == leaf) return true;
  const unsigned char* p = file_->page(from);
  if (isLeafPage(p)) return false;
  BranchNode b;
  if (!decodeBranch(p, keyLen_, b)) throw Corrupt("branch page");
  for (size_t i = 0; i < b.size(); ++i) {
    path.push_back({from, int(i)});
    if (findPath(b.children[i], leaf, path, depth + 1)) return true;
    path.pop_back();
  }
  return false;
}

void CdxTag::refillUnique(const std::string& key) {
  // The next record with this key, in record order, takes the freed place.
  const uint32_t n = table_.recCount();
  std::string k;
  // Scans records from 1 in order and stops at the first record readRaw cannot read. insertKey
  // still applies the unique rule to the record it finds.
  for (uint32_t r = 1; r <= n; ++r) {
    if (!table_.readRaw(r, rec_.data())) break;
    if (keyOfBuffer(rec_.data(), r, k) && k == key) {
      insertKey(k, r);
      return;
    }
  }
}

LeafShape CdxTag::shapeForWrite(const LeafNode& node) const {
  uint32_t maxRec = 0;
  for (uint32_t r : node.recnos) maxRec = std::max(maxRec, r);
  // leafShapeFor sizes entries for the largest record number. The old, wider shape is kept when
  // its extra entry bytes all went to record bits, e.g. 6-byte entries with 16 more record bits
  // than a new 4-byte shape.
  LeafShape s = leafShapeFor(keyLen_, maxRec);
  const LeafShape& old = node.shape;
  if (old.dupBits == s.dupBits && old.trailBits == s.trailBits && old.entryBytes > s.entryBytes &&
      old.recBits == s.recBits + 8 * (old.entryBytes - s.entryBytes))
    s = old;  // entries never shrink
  return s;
}

// Halves the node until every piece fits in the leaf area. The first piece keeps the page, the
// others get new pages chained between it and the old right sibling, and the parent gets one entry
// per non-empty piece holding that piece's last key and record.
void CdxTag::storeLeaf(uint32_t off, LeafNode& node, Path& path) {
  const bool isRoot = path.empty();
  node.shape = shapeForWrite(node);
  std::vector<LeafNode> pieces;
  // Split into halves until every piece fits.
  std::vector<LeafNode> work{std::move(node)};
  while (!work.empty()) {
    LeafNode n = std::move(work.back());
    work.pop_back();
    if (leafBytes(n, keyLen_, pad_, n.shape) <= kLfAreaSize) {
      pieces.push_back(std::move(n));
      continue;
    }
    const size_t half = n.size() / 2;
    LeafNode a, b;
    a.shape = b.shape = n.shape;
    a.recnos.assign(n.recnos.begin(), n.recnos.begin() + long(half));
    b.recnos.assign(n.recnos.begin() + long(half), n.recnos.end());
    a.keys = n.keys.substr(0, half * size_t(keyLen_));
    b.keys = n.keys.substr(half * size_t(keyLen_));
    a.left = n.left;
    b.right = n.right;
    work.push_back(std::move(b));
    work.push_back(std::move(a));
  }
  // pieces are in key order; pieces[0] keeps the page.
  const uint32_t oldRight = pieces.back().right;
  std::vector<uint32_t> offs{off};
  for (size_t i = 1; i < pieces.size(); ++i) offs.push_back(file_->allocPage());
  const uint32_t leftOfFirst = pieces.front().left;
  for (size_t i = 0; i < pieces.size(); ++i) {
    LeafNode& pc = pieces[i];
    // The root bit stays only when a root leaf did not split; after a split, replaceChild at level
    // -1 calls growRoot.
    pc.attr = uint16_t(kAttrLeaf | (isRoot && pieces.size() == 1 ? kAttrRoot : 0));
    pc.left = i == 0 ? leftOfFirst : offs[i - 1];
    pc.right = i + 1 < pieces.size() ? offs[i + 1] : oldRight;
    if (!encodeLeaf(pc, keyLen_, pad_, file_->pageForWrite(offs[i]))) throw Corrupt("leaf encode");
  }
  if (pieces.size() > 1 && oldRight != kNoPage && oldRight != 0)
    patchLink(oldRight, kPgLeft, offs.back());
  std::vector<Ent> repl;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].size() == 0) continue;
    const size_t last = pieces[i].size() - 1;
    repl.push_back({std::string(pieces[i].key(last, keyLen_)), pieces[i].recnos[last], offs[i]});
  }
  if (repl.empty()) return;  // an empty root leaf
  replaceChild(path, int(path.size()) - 1, std::move(repl));
}

// Replaces entry idx at level lvl with repl, where an empty repl removes it, and carries changes
// up while the page's last key changes, the page empties or it splits. Level -1 is above the root:
// one entry keeps the root, more build a new root.
void CdxTag::replaceChild(Path& path, int lvl, std::vector<Ent> repl) {
  if (lvl < 0) {
    if (repl.size() <= 1) return;  // the root stays the root
    growRoot(std::move(repl));
    return;
  }
  const uint32_t off = path[size_t(lvl)].page;
  const int idx = path[size_t(lvl)].idx;
  BranchNode node;
  if (!decodeBranch(file_->page(off), keyLen_, node) || idx >= int(node.size()))
    throw Corrupt("branch page");
  // A replacement equal to the current entry stops the upward walk.
  if (repl.size() == 1 && node.children[size_t(idx)] == repl[0].child &&
      node.recnos[size_t(idx)] == repl[0].rec &&
      node.key(size_t(idx), keyLen_) == std::string_view(repl[0].key))
    return;  // nothing changed above
  const bool lastChanged = size_t(idx) + 1 == node.size();
  node.children.erase(node.children.begin() + idx);
  node.recnos.erase(node.recnos.begin() + idx);
  node.keys.erase(size_t(idx) * size_t(keyLen_), size_t(keyLen_));
  for (size_t i = 0; i < repl.size(); ++i) {
    node.children.insert(node.children.begin() + idx + long(i), repl[i].child);
    node.recnos.insert(node.recnos.begin() + idx + long(i), repl[i].rec);
    node.keys.insert(size_t(idx + long(i)) * size_t(keyLen_), repl[i].key);
  }
  const bool isRoot = lvl == 0;
  // An emptied root becomes an empty root leaf. Any other emptied branch is spliced out, freed,
  // and removed from its own parent.
  if (node.size() == 0) {
    if (isRoot) {
      makeEmptyRoot(off);
      return;
    }
    unlink(node.left, node.right);
    branchCount_.erase(off);
    file_->freePage(off);
    replaceChild(path, lvl - 1, {});
    return;
  }
  const size_t cap = size_t(branchCapacity(keyLen_));
  if (node.size() <= cap) {
    node.attr = isRoot ? kAttrRoot : 0;
    encodeBranch(node, keyLen_, pad_, file_->pageForWrite(off));
    // The parent's entry holds this page's last key, so it is rewritten when the last entry
    // changed or an entry was removed.
    if (lastChanged || repl.empty() || size_t(idx) + repl.size() == node.size()) {
      const size_t last = node.size() - 1;
      replaceChild(path, lvl - 1, {Ent{std::string(node.key(last, keyLen_)), node.recnos[last], off}});
    }
    return;
  }
  // Split into pieces of at most cap entries, spread evenly.
  const size_t parts = (node.size() + cap - 1) / cap;
  const size_t per = (node.size() + parts - 1) / parts;
  std::vector<uint32_t> offs{off};
  for (size_t i = 1; i < parts; ++i) offs.push_back(file_->allocPage());
  const uint32_t oldRight = node.right;
  std::vector<Ent> up;
  for (size_t pi = 0; pi < parts; ++pi) {
    BranchNode pc;
    const size_t from = pi * per, to = std::min(node.size(), from + per);
    pc.attr = 0;
    pc.left = pi == 0 ? node.left : offs[pi - 1];
    pc.right = pi + 1 < parts ? offs[pi + 1] : oldRight;
    pc.children.assign(node.children.begin() + long(from), node.children.begin() + long(to));
    pc.recnos.assign(node.recnos.begin() + long(from), node.recnos.begin() + long(to));
    pc.keys = node.keys.substr(from * size_t(keyLen_), (to - from) * size_t(keyLen_));
    encodeBranch(pc, keyLen_, pad_, file_->pageForWrite(offs[pi]));
    const size_t last = pc.size() - 1;
    up.push_back({std::string(pc.key(last, keyLen_)), pc.recnos[last], offs[pi]});
  }
  if (oldRight != kNoPage && oldRight != 0) patchLink(oldRight, kPgLeft, offs.back());
  branchCount_.erase(off);  // its keys are spread over the pieces now
  replaceChild(path, lvl - 1, std::move(up));
}

// Adds levels until one entry remains, and only a level of a single page gets the root bit. E.g.
// 25 entries with cap 10 make three pages, then one root above them.
void CdxTag::growRoot(std::vector<Ent> ents) {
  // The old root page lost its root bit when its pieces were written (attr 0 / 2).
  const size_t cap = size_t(branchCapacity(keyLen_));
  while (ents.size() > 1) {
    const size_t parts = (ents.size() + cap - 1) / cap;
    const size_t per = (ents.size() + parts - 1) / parts;
    std::vector<uint32_t> offs;
    for (size_t i = 0; i < parts; ++i) offs.push_back(file_->allocPage());
    std::vector<Ent> up;
    for (size_t pi = 0; pi < parts; ++pi) {
      BranchNode pc;
      const size_t from = pi * per, to = std::min(ents.size(), from + per);
      pc.attr = parts == 1 ? kAttrRoot : 0;
      pc.left = pi == 0 ? kNoPage : offs[pi - 1];
      pc.right = pi + 1 < parts ? offs[pi + 1] : kNoPage;
      for (size_t i = from; i < to; ++i) {
        pc.children.push_back(ents[i].child);
        pc.recnos.push_back(ents[i].rec);
        pc.keys += ents[i].key;
      }
      encodeBranch(pc, keyLen_, pad_, file_->pageForWrite(offs[pi]));
      up.push_back({ents[to - 1].key, ents[to - 1].rec, offs[pi]});
    }
    ents = std::move(up);
  }
  setRoot(ents[0].child);
}

void CdxTag::makeEmptyRoot(uint32_t off) {
  LeafNode empty;
  empty.attr = kAttrLeaf | kAttrRoot;
  // The empty root's shape is sized for the current record count, and every cached branch count is
  // cleared.
  empty.shape = leafShapeFor(keyLen_, table_.recCount());
  encodeLeaf(empty, keyLen_, pad_, file_->pageForWrite(off));
  branchCount_.clear();
  setRoot(off);
}

void CdxTag::setRoot(uint32_t off) {
  // The tag header page is written only when the root really moves.
  if (hdr_.root == off) return;
  hdr_.root = off;
  putLE32(file_->pageForWrite(hdrOff_) + kHdrRoot, off);
}

void CdxTag::patchLink(uint32_t off, size_t field, uint32_t value) {
  putLE32(file_->pageForWrite(off) + field, value);
}

// Joins the two neighbours of a removed page; a missing side gets kNoPage.
void CdxTag::unlink(uint32_t left, uint32_t right) {
  const bool hasLeft = left != kNoPage && left != 0;
  const bool hasRight = right != kNoPage && right != 0;
  if (hasLeft) patchLink(left, kPgRight, hasRight ? right : kNoPage);
  if (hasRight) patchLink(right, kPgLeft, hasLeft ? left : kNoPage);
}

// Collects every page below the root depth-first, checked against the depth and page limits,
// removes duplicates, and frees them from the highest offset down. The root page is reused as an
// empty leaf, the count becomes a valid 0, and pending captures are dropped.
void CdxTag::zap() {
  guarded([&]() -> int {
    // Every page of the tree but the root goes to the free list.
    std::vector<uint32_t> pages, todo{hdr_.root};
    std::vector<int> depth{0};
    while (!todo.empty()) {
      const uint32_t off = todo.back();
      const int d = depth.back();
      todo.pop_back();
      depth.pop_back();
      if (d >= kMaxDepth) throw Corrupt("tree depth");
      const unsigned char* p = file_->page(off);
      if (off != hdr_.root) pages.push_back(off);
      if (isLeafPage(p)) continue;
      BranchNode b;
      if (!decodeBranch(p, keyLen_, b)) throw Corrupt("branch page");
      for (uint32_t c : b.children) {
        todo.push_back(c);
        depth.push_back(d + 1);
      }
      if (pages.size() > file_->pageLimit()) throw Corrupt("page count");
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) file_->freePage(*it);
    makeEmptyRoot(hdr_.root);
    before_.clear();
    count_ = 0;
    countValid_ = true;
    invalidate();
    return 0;
  }, 0);
}

// Errors from flushing the file go through guarded like those of the other entry points.
void CdxTag::flush() {
  guarded([&]() -> int {
    file_->flush();
    return 0;
  }, 0);
}

}  // namespace engine::cdx
