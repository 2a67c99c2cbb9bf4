// CdxTag: construction, comparison of keys, the cursor on the current leaf and the
// descent through branch pages that navigation, counts and maintenance share.
#include "engine/cdx_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cdx_tag_internal.h"
#include "engine/dbf_table.h"
#include "rt/codepage.h"
#include "rt/errors.h"

namespace engine::cdx {

namespace {

const unsigned char* collationTable() {
  static const std::array<unsigned char, 256> t = [] {
    std::array<unsigned char, 256> w{};
    for (int c = 0; c < 256; ++c) w[size_t(c)] = rt::collationWeight(static_cast<unsigned char>(c));
    return w;
  }();
  return t.data();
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

}  // namespace engine::cdx
