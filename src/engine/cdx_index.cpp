#include "engine/cdx_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/dbf_table.h"
#include "rt/codepage.h"
#include "rt/dates.h"
#include "rt/errors.h"

namespace engine::cdx {

namespace {

constexpr int kMaxDepth = 32;  // far deeper than any real tree: a loop of child links

const unsigned char* collationTable() {
  static const std::array<unsigned char, 256> t = [] {
    std::array<unsigned char, 256> w{};
    for (int c = 0; c < 256; ++c) w[size_t(c)] = rt::collationWeight(static_cast<unsigned char>(c));
    return w;
  }();
  return t.data();
}

// The first of n ordered entries for which before(i) is false (n when there is none).
template <class Before>
size_t firstNotBefore(size_t n, Before before) {
  size_t lo = 0, hi = n;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (before(mid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// The child page of entry i of a branch page (entries: key, record number, child).
uint32_t branchChild(const unsigned char* p, size_t i, int keyLen) {
  return getBE32(p + kBranchEntries + i * size_t(keyLen + 8) + size_t(keyLen) + 4);
}

}  // namespace

CdxTag::CdxTag(std::shared_ptr<CdxFile> file, Table& table, uint32_t headerOff,
               const TagHeader& hdr, std::unique_ptr<KeyMaker> key, std::string bag,
               std::string tag, bool structural)
    : file_(std::move(file)),
      table_(table),
      hdrOff_(headerOff),
      hdr_(hdr),
      key_(std::move(key)),
      bag_(std::move(bag)),
      tag_(std::move(tag)),
      structural_(structural),
      keyLen_(hdr.keyLen),
      type_(key_->type()),
      pad_(padByte(key_->type())),
      desc_(hdr.descending),
      unique_((hdr.options & kOptUnique) != 0) {
  key_->setShape(type_, keyLen_);
  if (type_ == 'C') weights_ = collationTable();
  rec_.resize(size_t(std::max(1, table_.recordLen())));
}

CdxTag::~CdxTag() {
  try {
    file_->flush();
  } catch (...) {
  }
}

// ---- errors -------------------------------------------------------------------------

void CdxTag::raiseCorrupt() {
  invalidate();
  countValid_ = false;
  branchCount_.clear();
  rt::raise(rt::EG_CORRUPTION, "DBFCDX", 1012, file_->path());
}

template <class F, class R>
R CdxTag::guarded(F&& f, R dflt) {
  try {
    return f();
  } catch (const Corrupt&) {
    raiseCorrupt();
  } catch (const IoFailure& e) {
    invalidate();
    rt::raise(e.write ? rt::EG_WRITE : rt::EG_READ, "DBFCDX", e.write ? 1011 : 1010,
              file_->path());
  }
  return dflt;
}

// ---- comparison and keys -------------------------------------------------------------

int CdxTag::cmpBytes(const char* a, const char* b, size_t n) const {
  if (!weights_) return std::memcmp(a, b, n);
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return int(weights_[x[i]]) - int(weights_[y[i]]);
  }
  return 0;
}

int CdxTag::cmpFull(const char* ka, uint32_t ra, const char* kb, uint32_t rb) const {
  const int c = cmpBytes(ka, kb, size_t(keyLen_));
  if (c) return c;
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

bool CdxTag::keyOfBuffer(const char* rec, uint32_t recno, std::string& key) {
  key.resize(size_t(keyLen_));
  key_->key(rec, recno, key.data());
  return key_->passes(rec, recno);
}

bool CdxTag::storedKey(uint32_t recno, std::string& key) {
  // The current record of a table no other process writes, with no change pending, is
  // the record as stored: its key comes from the buffer without reading the file.
  if (!table_.isShared() && !table_.pending() && !table_.atEof() && table_.recno() == recno)
    return keyOfBuffer(table_.record(), recno, key);
  if (!table_.readRaw(recno, rec_.data())) {
    // Not on disk yet (an append still pending): the current buffer, else a blank one.
    if (table_.recno() == recno)
      std::memcpy(rec_.data(), table_.record(), rec_.size());
    else
      table_.blankRecord(rec_.data());
  }
  return keyOfBuffer(rec_.data(), recno, key);
}

// ---- cursor --------------------------------------------------------------------------

bool CdxTag::cursorValid() const {
  return curLeaf_ != 0 && curVersion_ == file_->version() && curIdx_ >= 0 &&
         size_t(curIdx_) < curNode_.size();
}

bool CdxTag::loadLeaf(uint32_t off) {
  // The cursor's leaf is decoded already while the file is unchanged since.
  if (off == curLeaf_ && curVersion_ == file_->version()) return true;
  const unsigned char* p = file_->page(off);
  if (!isLeafPage(p)) throw Corrupt("branch page on the leaf level");
  if (!decodeLeaf(p, keyLen_, pad_, curNode_)) throw Corrupt("leaf page");
  curLeaf_ = off;
  curVersion_ = file_->version();
  return true;
}

void CdxTag::guardCross() {
  if (++crossings_ > file_->pageLimit() + 1) throw Corrupt("loop of sibling links");
}

bool CdxTag::normalizeForward() {
  while (size_t(curIdx_) >= curNode_.size()) {
    const uint32_t right = curNode_.right;
    if (right == kNoPage || right == 0) {
      invalidate();
      return false;
    }
    if (crossDir_ != 1) crossings_ = 0, crossDir_ = 1;
    guardCross();
    loadLeaf(right);
    curIdx_ = 0;
  }
  return true;
}

bool CdxTag::normalizeBackward() {
  while (curIdx_ < 0) {
    const uint32_t left = curNode_.left;
    if (left == kNoPage || left == 0) {
      invalidate();
      return false;
    }
    if (crossDir_ != -1) crossings_ = 0, crossDir_ = -1;
    guardCross();
    loadLeaf(left);
    curIdx_ = int(curNode_.size()) - 1;
  }
  return true;
}

bool CdxTag::stepForward() {
  ++curIdx_;
  return normalizeForward();
}

bool CdxTag::stepBackward() {
  --curIdx_;
  return normalizeBackward();
}

uint32_t CdxTag::edgeLeaf(bool last) {
  uint32_t off = hdr_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const unsigned char* p = file_->page(off);
    if (isLeafPage(p)) return off;
    const int n = getLE16(p + kPgCount);
    if (n < 1 || n > branchCapacity(keyLen_)) throw Corrupt("branch count");
    off = branchChild(p, last ? size_t(n - 1) : 0, keyLen_);
  }
  throw Corrupt("tree depth");
}

bool CdxTag::storedFirst() {
  crossings_ = 0;
  crossDir_ = 0;
  loadLeaf(edgeLeaf(false));
  curIdx_ = 0;
  return normalizeForward();
}

bool CdxTag::storedLast() {
  crossings_ = 0;
  crossDir_ = 0;
  loadLeaf(edgeLeaf(true));
  curIdx_ = int(curNode_.size()) - 1;
  return normalizeBackward();
}

size_t CdxTag::leafPlace(const LeafNode& node, const char* key, uint32_t recno) const {
  return firstNotBefore(node.size(), [&](size_t mid) {
    return cmpFull(node.key(mid, keyLen_).data(), node.recnos[mid], key, recno) < 0;
  });
}

bool CdxTag::lowerBound(const char* key, uint32_t recno, Path* path) {
  crossings_ = 0;
  crossDir_ = 0;
  if (path) path->clear();
  uint32_t off = hdr_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const unsigned char* p = file_->page(off);
    if (isLeafPage(p)) {
      loadLeaf(off);
      curIdx_ = int(leafPlace(curNode_, key, recno));
      return normalizeForward();
    }
    const int n = getLE16(p + kPgCount);
    if (n < 1 || n > branchCapacity(keyLen_)) throw Corrupt("branch count");
    const size_t w = size_t(keyLen_) + 8;
    // The first entry >= (key, recno), or the last one.
    const size_t lo = firstNotBefore(size_t(n), [&](size_t mid) {
      const unsigned char* e = p + kBranchEntries + mid * w;
      return cmpFull(reinterpret_cast<const char*>(e), getBE32(e + keyLen_), key, recno) < 0;
    });
    const int i = std::min(int(lo), n - 1);
    if (path) path->push_back({off, i});
    off = branchChild(p, size_t(i), keyLen_);
  }
  throw Corrupt("tree depth");
}

bool CdxTag::lowerBoundPrefix(const std::string& s, bool strict) {
  crossings_ = 0;
  crossDir_ = 0;
  const size_t n = std::min(s.size(), size_t(keyLen_));
  auto before = [&](const char* k) {
    const int c = cmpBytes(k, s.data(), n);
    return strict ? c <= 0 : c < 0;
  };
  uint32_t off = hdr_.root;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    const unsigned char* p = file_->page(off);
    if (isLeafPage(p)) {
      loadLeaf(off);
      curIdx_ = int(firstNotBefore(curNode_.size(), [&](size_t mid) {
        return before(curNode_.key(mid, keyLen_).data());
      }));
      // Keys ordered by another collation may leave a smaller key after the place
      // found; the walk forward settles on the first key that is not before s.
      while (normalizeForward()) {
        if (!before(curNode_.key(size_t(curIdx_), keyLen_).data())) return true;
        ++curIdx_;
      }
      return false;
    }
    const int cnt = getLE16(p + kPgCount);
    if (cnt < 1 || cnt > branchCapacity(keyLen_)) throw Corrupt("branch count");
    const size_t w = size_t(keyLen_) + 8;
    const size_t lo = firstNotBefore(size_t(cnt), [&](size_t mid) {
      return before(reinterpret_cast<const char*>(p + kBranchEntries + mid * w));
    });
    const int i = std::min(int(lo), cnt - 1);
    off = branchChild(p, size_t(i), keyLen_);
  }
  throw Corrupt("tree depth");
}

CdxTag::At CdxTag::positionAt(uint32_t recno) {
  if (cursorValid() && curRecno() == recno) return At::Found;
  // A record near the cursor (a grid page lies in one or two leaves) is found in the
  // leaf decoded already, without a descent; a record has one entry in a tag at most.
  if (curLeaf_ != 0 && curVersion_ == file_->version()) {
    for (size_t i = 0; i < curNode_.size(); ++i) {
      if (curNode_.recnos[i] == recno) {
        curIdx_ = int(i);
        return At::Found;
      }
    }
  }
  const bool in = storedKey(recno, scratchKey_);
  if (!lowerBound(scratchKey_.data(), recno, nullptr)) return At::End;
  if (in && curRecno() == recno) return At::Found;
  if (in) {
    // Keys written by another program may not follow this collation: look for the
    // record in the leaf reached before giving up on it.
    for (size_t i = 0; i < curNode_.size(); ++i) {
      if (curNode_.recnos[i] == recno) {
        curIdx_ = int(i);
        return At::Found;
      }
    }
  }
  return At::After;
}

// ---- navigation ------------------------------------------------------------------------

uint32_t CdxTag::first() {
  return guarded([&]() -> uint32_t {
    const bool ok = desc_ ? storedLast() : storedFirst();
    return ok ? curRecno() : 0;
  }, uint32_t(0));
}

uint32_t CdxTag::last() {
  return guarded([&]() -> uint32_t {
    const bool ok = desc_ ? storedFirst() : storedLast();
    return ok ? curRecno() : 0;
  }, uint32_t(0));
}

uint32_t CdxTag::next(uint32_t recno) { return neighbour(recno, true); }

uint32_t CdxTag::prev(uint32_t recno) { return neighbour(recno, false); }

uint32_t CdxTag::neighbour(uint32_t recno, bool forward) {
  return guarded([&]() -> uint32_t {
    const At at = positionAt(recno);
    if (forward != desc_) {  // forward in stored order
      if (at == At::End) return 0;
      if (at == At::After) return curRecno();
      return stepForward() ? curRecno() : 0;
    }
    if (at == At::End) return storedLast() ? curRecno() : 0;
    return stepBackward() ? curRecno() : 0;
  }, uint32_t(0));
}

// Walks the leaves' record numbers alone (no keys rebuilt); only the leaf where an
// accepted record stands is decoded, and the cursor is left on it.
uint32_t CdxTag::nextWhere(uint32_t recno, bool forward,
                           const std::function<bool(uint32_t)>& accept) {
  return guarded([&]() -> uint32_t {
    const bool up = forward != desc_;  // forward in stored order
    int i;
    if (recno == 0) {
      if (!(up ? storedFirst() : storedLast())) return 0;
      i = curIdx_;
    } else {
      const At at = positionAt(recno);
      if (at == At::End) {
        if (up) return 0;
        if (!storedLast()) return 0;
        i = curIdx_;
      } else {
        i = up ? (at == At::After ? curIdx_ : curIdx_ + 1) : curIdx_ - 1;
      }
    }
    for (; i >= 0 && size_t(i) < curNode_.size(); i += up ? 1 : -1) {
      if (accept(curNode_.recnos[size_t(i)])) {
        curIdx_ = i;
        return curRecno();
      }
    }
    uint32_t off = up ? curNode_.right : curNode_.left;
    std::vector<uint32_t> recs;
    uint32_t steps = 0;
    while (off != kNoPage && off != 0) {
      if (++steps > file_->pageLimit() + 1) throw Corrupt("loop of sibling links");
      const unsigned char* p = file_->page(off);
      if (!isLeafPage(p)) throw Corrupt("branch page on the leaf level");
      if (!leafRecnos(p, recs)) throw Corrupt("leaf page");
      const uint32_t sibling = getLE32(p + (up ? kPgRight : kPgLeft));
      for (size_t k = 0; k < recs.size(); ++k) {
        const size_t j = up ? k : recs.size() - 1 - k;
        if (accept(recs[j])) {
          crossings_ = 0;
          crossDir_ = 0;
          loadLeaf(off);
          curIdx_ = int(j);
          return curRecno();
        }
      }
      off = sibling;
    }
    return 0;
  }, uint32_t(0));
}

namespace {

// The text form of a value sought in a character key.
std::string textOf(const rt::Value& v) {
  if (const auto* t = std::get_if<std::string>(&v)) return *t;
  if (const auto* d = std::get_if<double>(&v)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%10.0f", *d);
    return buf;
  }
  if (const auto* dt = std::get_if<rt::Date>(&v)) return rt::dtos(*dt);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "T" : "F";
  return {};
}

bool blankText(const std::string& t) {
  return t.find_first_not_of(' ') == std::string::npos;
}

// The number a text begins with, by VAL's rules (leading blanks, sign, digits, point).
double leadingNumber(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  std::string s;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) s += t[i++];
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') s += c;
    else if (c == '.' && !point) { point = true; s += c; }
    else break;
  }
  return s.empty() ? 0 : std::atof(s.c_str());
}

}  // namespace

uint32_t CdxTag::seek(const rt::Value& v, bool& exact) {
  exact = false;
  // The sought bytes, or "first key" when the value says nothing.
  std::string s;
  bool toFirst = false;
  unsigned char num[8];
  if (type_ == 'C') {
    s = textOf(v);
    if (s.size() > size_t(keyLen_)) s.resize(size_t(keyLen_));
    toFirst = s.empty();
  } else if (type_ == 'L') {
    if (const auto* b = std::get_if<bool>(&v)) {
      s = *b ? "T" : "F";
    } else {
      const std::string t = textOf(v);
      const size_t p = t.find_first_not_of(' ');
      const char c = p == std::string::npos ? ' ' : char(rt::upperByte(static_cast<unsigned char>(t[p])));
      if (c == 'T' || c == 'Y' || c == 'S') s = "T";
      else if (c == 'F' || c == 'N') s = "F";
      else toFirst = true;
    }
  } else {
    double d = 0;
    if (const auto* n = std::get_if<double>(&v)) {
      d = *n;
    } else if (const auto* dt = std::get_if<rt::Date>(&v)) {
      d = dt->jd;
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      if (blankText(*t)) {
        toFirst = true;
      } else if (type_ == 'N') {
        d = leadingNumber(*t);
      } else {
        rt::Date dt = rt::parseDate(*t);
        if (dt.empty()) dt = rt::stod(*t);
        d = dt.jd;
      }
    } else {
      toFirst = true;
    }
    encodeNumber(d, num);
    s.assign(reinterpret_cast<const char*>(num), std::min<size_t>(8, size_t(keyLen_)));
  }
  return guarded([&]() -> uint32_t {
    if (toFirst) {
      const bool ok = desc_ ? storedLast() : storedFirst();
      exact = ok;
      return ok ? curRecno() : 0;
    }
    if (!desc_) {
      if (!lowerBoundPrefix(s, false)) return 0;
      exact = cmpBytes(curNode_.key(size_t(curIdx_), keyLen_).data(), s.data(), s.size()) == 0;
      return curRecno();
    }
    // Descending: the last stored key whose start is not after s.
    bool ok = lowerBoundPrefix(s, true) ? stepBackward() : storedLast();
    if (!ok) return 0;
    exact = cmpBytes(curNode_.key(size_t(curIdx_), keyLen_).data(), s.data(), s.size()) == 0;
    return curRecno();
  }, uint32_t(0));
}

// ---- key counts ------------------------------------------------------------------------

void CdxTag::seedCounts(uint32_t keys, std::vector<std::pair<uint32_t, uint32_t>> counts) {
  count_ = keys;
  countValid_ = true;
  branchCount_.clear();
  for (auto& [off, n] : counts) branchCount_[off] = n;
}

void CdxTag::computeCount() {
  if (countValid_) return;
  // Leftmost leaf, then the sibling chain.
  uint32_t off = edgeLeaf(false);
  uint64_t total = 0;
  uint32_t steps = 0;
  while (off != kNoPage && off != 0) {
    if (++steps > file_->pageLimit() + 1) throw Corrupt("loop of sibling links");
    const unsigned char* p = file_->page(off);
    if (!isLeafPage(p)) throw Corrupt("branch page on the leaf level");
    total += getLE16(p + kPgCount);
    off = getLE32(p + kPgRight);
  }
  if (total > 0xFFFFFFFFull) throw Corrupt("key count");
  count_ = uint32_t(total);
  countValid_ = true;
}

uint32_t CdxTag::keyCount() {
  return guarded([&]() -> uint32_t {
    computeCount();
    return count_;
  }, uint32_t(0));
}

uint32_t CdxTag::subtreeCount(uint32_t off, int depth) {
  if (depth >= kMaxDepth) throw Corrupt("tree depth");
  const unsigned char* p = file_->page(off);
  if (isLeafPage(p)) return getLE16(p + kPgCount);
  auto it = branchCount_.find(off);
  if (it != branchCount_.end()) return it->second;
  BranchNode b;
  if (!decodeBranch(p, keyLen_, b)) throw Corrupt("branch page");
  uint64_t total = 0;
  for (uint32_t child : b.children) total += subtreeCount(child, depth + 1);
  if (total > 0xFFFFFFFFull) throw Corrupt("key count");
  branchCount_[off] = uint32_t(total);
  return uint32_t(total);
}

uint32_t CdxTag::keyNo(uint32_t recno) {
  return guarded([&]() -> uint32_t {
    if (recno == 0) return 0;
    if (positionAt(recno) != At::Found) return 0;
    // Descend again by the stored entry to learn the path, then add the keys of every
    // subtree left of it.
    const std::string key(curNode_.key(size_t(curIdx_), keyLen_));
    Path path;
    if (!lowerBound(key.data(), recno, &path) || curRecno() != recno) return 0;
    if (!path.empty()) {
      const uint32_t leaf =
          branchChild(file_->page(path.back().page), size_t(path.back().idx), keyLen_);
      if (leaf != curLeaf_) return 0;
    }
    uint64_t rank = uint64_t(curIdx_);
    for (const Step& st : path) {
      const unsigned char* p = file_->page(st.page);
      std::vector<uint32_t> left;
      for (int i = 0; i < st.idx; ++i)
        left.push_back(branchChild(p, size_t(i), keyLen_));
      for (uint32_t c : left) rank += subtreeCount(c, 0);
    }
    // Rank within the stored order; the cursor is back on the record.
    lowerBound(key.data(), recno, nullptr);
    if (!desc_) return uint32_t(rank + 1);
    computeCount();
    return rank < count_ ? uint32_t(count_ - rank) : 0;
  }, uint32_t(0));
}

uint32_t CdxTag::keyAt(uint32_t n) {
  return guarded([&]() -> uint32_t {
    computeCount();
    if (n == 0 || n > count_) return 0;
    // The rank in stored order; a descending tag counts from the other end.
    uint64_t rank = desc_ ? uint64_t(count_ - n) : uint64_t(n - 1);
    uint32_t off = hdr_.root;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
      const unsigned char* p = file_->page(off);
      if (isLeafPage(p)) {
        crossings_ = 0;
        crossDir_ = 0;
        loadLeaf(off);
        if (rank >= curNode_.size()) throw Corrupt("key count");
        curIdx_ = int(rank);
        return curRecno();
      }
      const int cnt = getLE16(p + kPgCount);
      if (cnt < 1 || cnt > branchCapacity(keyLen_)) throw Corrupt("branch count");
      std::vector<uint32_t> children;
      for (int i = 0; i < cnt; ++i) children.push_back(branchChild(p, size_t(i), keyLen_));
      size_t i = 0;
      for (; i < children.size(); ++i) {
        const uint32_t c = subtreeCount(children[i], depth + 1);
        if (rank < c) break;
        rank -= c;
      }
      if (i == children.size()) throw Corrupt("key count");
      off = children[i];
    }
    throw Corrupt("tree depth");
  }, uint32_t(0));
}

// ---- maintenance -----------------------------------------------------------------------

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

void CdxTag::adjustCounts(const Path& path, int delta) {
  if (countValid_) count_ = uint32_t(int64_t(count_) + delta);
  for (const Step& st : path) {
    auto it = branchCount_.find(st.page);
    if (it != branchCount_.end()) it->second = uint32_t(int64_t(it->second) + delta);
  }
}

uint32_t CdxTag::leafFor(const std::string& key, uint32_t recno, Path& path, LeafNode& node) {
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
  adjustCounts(path, +1);
  storeLeaf(off, node, path);
  invalidate();
}

bool CdxTag::deleteKey(const std::string& key, uint32_t recno) {
  Path path;
  LeafNode node;
  uint32_t off = leafFor(key, recno, path, node);
  size_t at = node.size();
  for (size_t i = 0; i < node.size(); ++i) {
    if (node.recnos[i] == recno) {
      at = i;
      break;
    }
  }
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
    if (stored != key) return deleteKey(stored, recno);
    // Same key but not where this collation puts it: find the leaf's path by search.
    off = curLeaf_;
    invalidate();
    if (!findPath(hdr_.root, off, path, 0)) return false;
    if (!decodeLeaf(file_->page(off), keyLen_, pad_, node)) throw Corrupt("leaf page");
    at = size_t(std::find(node.recnos.begin(), node.recnos.end(), recno) - node.recnos.begin());
    if (at == node.size()) return false;
  }
  node.recnos.erase(node.recnos.begin() + long(at));
  node.keys.erase(at * size_t(keyLen_), size_t(keyLen_));
  adjustCounts(path, -1);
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
  LeafShape s = leafShapeFor(keyLen_, maxRec);
  const LeafShape& old = node.shape;
  if (old.dupBits == s.dupBits && old.trailBits == s.trailBits && old.entryBytes > s.entryBytes &&
      old.recBits == s.recBits + 8 * (old.entryBytes - s.entryBytes))
    s = old;  // entries never shrink
  return s;
}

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
  empty.shape = leafShapeFor(keyLen_, table_.recCount());
  encodeLeaf(empty, keyLen_, pad_, file_->pageForWrite(off));
  branchCount_.clear();
  setRoot(off);
}

void CdxTag::setRoot(uint32_t off) {
  if (hdr_.root == off) return;
  hdr_.root = off;
  putLE32(file_->pageForWrite(hdrOff_) + kHdrRoot, off);
}

void CdxTag::patchLink(uint32_t off, size_t field, uint32_t value) {
  putLE32(file_->pageForWrite(off) + field, value);
}

void CdxTag::unlink(uint32_t left, uint32_t right) {
  const bool hasLeft = left != kNoPage && left != 0;
  const bool hasRight = right != kNoPage && right != 0;
  if (hasLeft) patchLink(left, kPgRight, hasRight ? right : kNoPage);
  if (hasRight) patchLink(right, kPgLeft, hasLeft ? left : kNoPage);
}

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

void CdxTag::flush() {
  guarded([&]() -> int {
    file_->flush();
    return 0;
  }, 0);
}

}  // namespace engine::cdx
