// CdxTag key counts and positions: counts per subtree cached once per index state, a
// record's key number and the key at a position.
#include "engine/cdx_index.h"

#include "engine/cdx_tag_internal.h"

namespace engine::cdx {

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
        return heldRecord(table_, curRecno());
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

}  // namespace engine::cdx
