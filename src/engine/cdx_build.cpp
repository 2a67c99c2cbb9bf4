#include "engine/cdx_build.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/cdx_format.h"
#include "engine/cdx_pages.h"
#include "engine/dbf_table.h"
#include "rt/codepage.h"

namespace engine::cdx {

// ---- in-place MSD radix sort of fixed-width entries ---------------------------------

namespace {

constexpr size_t kSmall = 40;  // buckets this small are finished by insertion sort

class RadixSorter {
 public:
  explicit RadixSorter(size_t width) : w_(width), tmp_(width), hold_(width) {}

  void sort(unsigned char* a, size_t n, size_t depth) {
    while (true) {
      if (n < 2 || depth >= w_) return;
      if (n < kSmall) {
        insertion(a, n, depth);
        return;
      }
      size_t cnt[256] = {};
      for (size_t i = 0; i < n; ++i) ++cnt[a[i * w_ + depth]];
      // One bucket only: go straight to the next byte.
      if (cnt[a[depth]] == n) {
        ++depth;
        continue;
      }
      size_t start[257];
      permute(a, n, depth, cnt, start);
      for (int b = 0; b < 256; ++b) {
        const size_t m = start[b + 1] - start[b];
        if (m > 1) sort(a + start[b] * w_, m, depth + 1);
      }
      return;
    }
  }

  // Distributes the entries into 256 buckets by byte `depth`; start[b] is the first
  // entry of bucket b afterwards.
  void permute(unsigned char* a, size_t n, size_t depth, const size_t cnt[256], size_t start[257]) {
    size_t next[256], end[256];
    size_t pos = 0;
    for (int b = 0; b < 256; ++b) {
      start[b] = next[b] = pos;
      pos += cnt[b];
      end[b] = pos;
    }
    start[256] = n;
    // Two buffers that trade roles: the entry being carried and the one taken.
    unsigned char* hold = hold_.data();
    unsigned char* spare = tmp_.data();
    for (int b = 0; b < 256; ++b) {
      while (next[b] < end[b]) {
        unsigned char* e = a + next[b] * w_;
        unsigned v = e[depth];
        if (v == unsigned(b)) {
          ++next[b];
          continue;
        }
        // Carry the entry to its bucket, taking the one found there, until an entry
        // of bucket b comes back to this slot.
        std::memcpy(hold, e, w_);
        do {
          unsigned char* t = a + next[v] * w_;
          ++next[v];
          std::memcpy(spare, t, w_);
          std::memcpy(t, hold, w_);
          std::swap(hold, spare);
          v = hold[depth];
        } while (v != unsigned(b));
        std::memcpy(e, hold, w_);
        ++next[b];
      }
    }
  }

 private:
  void insertion(unsigned char* a, size_t n, size_t depth) {
    unsigned char* t = tmp_.data();
    const size_t rest = w_ - depth;
    for (size_t i = 1; i < n; ++i) {
      if (std::memcmp(a + (i - 1) * w_ + depth, a + i * w_ + depth, rest) <= 0) continue;
      std::memcpy(t, a + i * w_, w_);
      size_t j = i;
      while (j > 0 && std::memcmp(a + (j - 1) * w_ + depth, t + depth, rest) > 0) {
        std::memcpy(a + j * w_, a + (j - 1) * w_, w_);
        --j;
      }
      std::memcpy(a + j * w_, t, w_);
    }
  }

  size_t w_;
  std::vector<unsigned char> tmp_, hold_;
};

}  // namespace

void sortEntries(unsigned char* data, size_t n, size_t width, int threads) {
  if (n < 2) return;
  RadixSorter top(width);
  if (threads <= 1 || n < 100000) {
    top.sort(data, n, 0);
    return;
  }
  // First byte on this thread, then the buckets shared among the workers.
  size_t depth = 0;
  size_t cnt[256] = {};
  while (depth < width) {
    std::fill(cnt, cnt + 256, 0);
    for (size_t i = 0; i < n; ++i) ++cnt[data[i * width + depth]];
    if (cnt[data[depth]] != n) break;
    ++depth;
  }
  if (depth >= width) return;
  size_t start[257];
  top.permute(data, n, depth, cnt, start);
  std::vector<int> order(256);
  for (int b = 0; b < 256; ++b) order[size_t(b)] = b;
  std::sort(order.begin(), order.end(), [&](int x, int y) { return cnt[x] > cnt[y]; });
  std::atomic<size_t> nextBucket{0};
  auto work = [&] {
    RadixSorter s(width);
    for (size_t k; (k = nextBucket.fetch_add(1)) < 256;) {
      const int b = order[k];
      const size_t m = start[b + 1] - start[b];
      if (m > 1) s.sort(data + start[b] * width, m, depth + 1);
    }
  };
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
}

// ---- page writing ----------------------------------------------------------------------

namespace {

constexpr uint32_t kDirRootOff = kHeaderSize;                  // 1024
constexpr uint32_t kFirstTagHeader = kHeaderSize + kPageSize;  // 1536

// Sequential page output in 1 MiB writes.
class PageOut {
 public:
  PageOut(File& f, uint32_t start) : f_(f), base_(start), next_(start) {}
  uint32_t nextOffset() const { return next_; }
  unsigned char* add() {
    if (buf_.size() + kPageSize > kBuf && !drain()) failed_ = true;
    buf_.resize(buf_.size() + kPageSize);
    next_ += kPageSize;
    return buf_.data() + buf_.size() - kPageSize;
  }
  bool finish() { return drain() && !failed_; }

 private:
  bool drain() {
    if (buf_.empty()) return true;
    const bool ok = f_.pwrite(buf_.data(), buf_.size(), base_);
    base_ += buf_.size();
    buf_.clear();
    return ok;
  }
  static constexpr size_t kBuf = 1u << 20;
  File& f_;
  uint64_t base_;
  uint32_t next_;
  std::vector<unsigned char> buf_;
  bool failed_ = false;
};

// Pages kept in memory (the directory's), placed from `start` once written out.
class MemOut {
 public:
  explicit MemOut(uint32_t start) : start_(start) {}
  uint32_t nextOffset() const { return start_ + uint32_t(bytes_.size()); }
  unsigned char* add() {
    bytes_.resize(bytes_.size() + kPageSize);
    return bytes_.data() + bytes_.size() - kPageSize;
  }
  size_t pages() const { return bytes_.size() / kPageSize; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  uint32_t start_;
  std::vector<unsigned char> bytes_;
};

// Writes the B-tree of n sorted entries through `po`: full leaves left to right, then
// each branch level until one page remains. get(i, key) puts entry i's key bytes in
// key (keyLen of them) and returns its record number. Each level is remembered only as
// the index of the last entry below each page (pages of a level lie one after
// another), so the build needs no memory beyond 4 bytes per page. `recLimit` is the
// highest record number the leaves must be able to hold.
template <class Out, class Get>
void writeTree(Out& po, size_t n, int keyLen, char pad, uint32_t recLimit, Get get,
               BuildResult& out) {
  std::string k(size_t(keyLen), pad);
  const uint32_t firstLeaf = po.nextOffset();
  std::vector<uint32_t> level;  // per page: index of its last entry + 1
  const LeafShape shape = leafShapeFor(keyLen, recLimit);
  LeafNode cur;
  cur.shape = shape;
  size_t used = 0;
  int prevTrail = 0;  // trailing count of the leaf's last key
  auto finishLeaf = [&](bool lastLeaf, size_t end) {
    const uint32_t off = po.nextOffset();
    cur.attr = uint16_t(kAttrLeaf | (lastLeaf && level.empty() ? kAttrRoot : 0));
    cur.left = level.empty() ? kNoPage : off - kPageSize;
    cur.right = lastLeaf ? kNoPage : off + kPageSize;
    encodeLeaf(cur, keyLen, pad, po.add());
    level.push_back(uint32_t(end));
    cur.clear();
    used = 0;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint32_t recno = get(i, k);
    const char* prev = cur.size() ? cur.keys.data() + (cur.size() - 1) * size_t(keyLen) : nullptr;
    KeyPacking p = packKey(k, prev, prevTrail, pad);
    if (used + size_t(shape.entryBytes) + size_t(p.stored()) > kLfAreaSize) {
      finishLeaf(false, i);
      p = packKey(k, nullptr, 0, pad);
    }
    cur.recnos.push_back(recno);
    cur.keys.append(k);
    used += size_t(shape.entryBytes) + size_t(p.stored());
    prevTrail = p.trail;
  }
  finishLeaf(true, n);

  out.branchCounts.clear();
  const size_t cap = size_t(branchCapacity(keyLen));
  uint32_t levelFirst = firstLeaf;
  while (level.size() > 1) {
    std::vector<uint32_t> up;
    const size_t parts = (level.size() + cap - 1) / cap;
    const size_t per = (level.size() + parts - 1) / parts;
    const uint32_t upFirst = po.nextOffset();
    for (size_t pi = 0; pi < parts; ++pi) {
      const size_t from = pi * per, to = std::min(level.size(), from + per);
      BranchNode b;
      b.attr = parts == 1 ? kAttrRoot : 0;
      b.left = pi == 0 ? kNoPage : upFirst + uint32_t(pi - 1) * kPageSize;
      b.right = pi + 1 < parts ? upFirst + uint32_t(pi + 1) * kPageSize : kNoPage;
      for (size_t i = from; i < to; ++i) {
        // A child without keys (the empty root leaf) never has a parent.
        b.recnos.push_back(get(level[i] - 1, k));
        b.keys += k;
        b.children.push_back(levelFirst + uint32_t(i) * kPageSize);
      }
      const uint32_t off = po.nextOffset();
      encodeBranch(b, keyLen, pad, po.add());
      const uint32_t below = level[to - 1] - (from ? level[from - 1] : 0);
      out.branchCounts.emplace_back(off, below);
      up.push_back(level[to - 1]);
    }
    level = std::move(up);
    levelFirst = upFirst;
  }
  out.root = levelFirst;
  out.keys = uint32_t(n);
}

// The sorted entries of one tag: collation weights of the key (character keys) or its
// bytes, then the record number big-endian.
struct KeyArray {
  std::unique_ptr<unsigned char[]> data;
  size_t n = 0;
  size_t width = 0;
};

// Keys of every record that passes the tag's condition, read in blocks of about 1 MiB,
// sorted; a unique tag keeps the first record of each key.
KeyArray gatherKeys(const Table& table, KeyMaker& key, bool unique, const unsigned char* toW) {
  const int keyLen = key.len();
  KeyArray a;
  a.width = size_t(keyLen) + 4;
  const uint32_t total = table.recCount();
  // Left uninitialised: every entry used is written below.
  a.data.reset(new unsigned char[std::max<size_t>(1, size_t(total) * a.width)]);
  const size_t recLen = size_t(std::max(1, table.recordLen()));
  // A small table is read in one block of its own size.
  const uint32_t perBlock =
      std::min(std::max(1u, total), uint32_t(std::max<size_t>(1, (size_t(1) << 20) / recLen)));
  std::vector<char> block(size_t(perBlock) * recLen);
  for (uint32_t first = 1; first <= total;) {
    const uint32_t want = std::min(perBlock, total - first + 1);
    const uint32_t got = table.readRawBlock(first, want, block.data());
    for (uint32_t i = 0; i < got; ++i) {
      const char* rec = block.data() + size_t(i) * recLen;
      const uint32_t recno = first + i;
      if (!key.passes(rec, recno)) continue;
      unsigned char* e = a.data.get() + a.n * a.width;
      key.key(rec, recno, reinterpret_cast<char*>(e));
      if (toW)
        for (int j = 0; j < keyLen; ++j) e[j] = toW[e[j]];
      putBE32(e + keyLen, recno);
      ++a.n;
    }
    if (got < want) break;
    first += got;
  }

  // Byte order of the entries is key order, then record order.
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  sortEntries(a.data.get(), a.n, a.width, int(std::min(4u, hw)));

  if (unique && a.n > 1) {
    size_t kept = 1;
    for (size_t i = 1; i < a.n; ++i) {
      const unsigned char* e = a.data.get() + i * a.width;
      if (std::memcmp(e, a.data.get() + (kept - 1) * a.width, size_t(keyLen)) == 0) continue;
      if (kept != i) std::memcpy(a.data.get() + kept * a.width, e, a.width);
      ++kept;
    }
    a.n = kept;
  }
  return a;
}

}  // namespace

bool buildCdxTags(File& file, const Table& table, const std::vector<TagSource>& tags,
                  std::vector<BuildResult>& out) {
  unsigned char toW[256], fromW[256];
  for (int c = 0; c < 256; ++c) {
    toW[c] = rt::collationWeight(static_cast<unsigned char>(c));
    fromW[c] = rt::byteOfWeight(static_cast<unsigned char>(c));
  }
  out.assign(tags.size(), BuildResult{});

  // The directory's keys: tag names blank-padded, sorted by the collation of character
  // keys; each points at its tag's header. Headers follow one another from 1536 when
  // the directory fits its one leaf at 1024 (always, but for very many tags).
  std::vector<std::string> names;
  for (const TagSource& t : tags) {
    std::string name = t.plan.tagName.substr(0, kMaxTagName);
    name.resize(kDirKeyLen, ' ');
    names.push_back(std::move(name));
  }
  auto dirEntries = [&](const std::vector<uint32_t>& headers) {
    std::vector<std::pair<std::string, uint32_t>> e;
    for (size_t i = 0; i < tags.size(); ++i) {
      std::string w = names[i];
      for (char& c : w) c = char(toW[static_cast<unsigned char>(c)]);
      e.emplace_back(std::move(w), headers[i]);
    }
    std::stable_sort(e.begin(), e.end());
    return e;
  };
  auto writeDir = [&](MemOut& mo, const std::vector<std::pair<std::string, uint32_t>>& e,
                      BuildResult& res) {
    uint32_t highest = 0;
    for (const auto& x : e) highest = std::max(highest, x.second);
    writeTree(
        mo, e.size(), kDirKeyLen, ' ', highest,
        [&](size_t i, std::string& k) {
          for (int j = 0; j < kDirKeyLen; ++j)
            k[size_t(j)] = char(fromW[static_cast<unsigned char>(e[i].first[size_t(j)])]);
          return e[i].second;
        },
        res);
  };
  // Whether the directory fits one leaf: tried with header offsets as large as they
  // can get (wider entries never fit more keys).
  bool dirAtFront;
  {
    MemOut probe(kDirRootOff);
    BuildResult r;
    writeDir(probe, dirEntries(std::vector<uint32_t>(tags.size(), 0xFFFFFE00u)), r);
    dirAtFront = probe.pages() == 1;
  }

  PageOut po(file, dirAtFront ? kFirstTagHeader : kDirRootOff);
  std::vector<uint32_t> headers;
  std::vector<unsigned char> tagHeads;
  for (size_t t = 0; t < tags.size(); ++t) {
    const TagPlan& plan = tags[t].plan;
    KeyMaker& key = *tags[t].key;
    const int keyLen = key.len();
    const char pad = padByte(key.type());
    const bool weighted = key.type() == 'C';
    // The header's place: two pages, written once the tag's root is known.
    headers.push_back(po.nextOffset());
    po.add();
    po.add();
    KeyArray a = gatherKeys(table, key, plan.unique, weighted ? toW : nullptr);
    writeTree(
        po, a.n, keyLen, pad, table.recCount(),
        [&](size_t i, std::string& k) {
          const unsigned char* e = a.data.get() + i * a.width;
          for (int j = 0; j < keyLen; ++j) k[size_t(j)] = char(weighted ? fromW[e[j]] : e[j]);
          return getBE32(e + keyLen);
        },
        out[t]);
    out[t].tagHeader = headers.back();
    TagHeader th;
    th.root = out[t].root;
    th.keyLen = keyLen;
    th.options = uint8_t(kOptCompact | kOptCompound | (plan.unique ? kOptUnique : 0) |
                         (plan.forText.empty() ? 0 : kOptFor));
    th.descending = plan.descending;
    th.keyText = plan.keyText;
    th.forText = plan.forText;
    tagHeads.resize(tagHeads.size() + kHeaderSize);
    encodeHeader(th, tagHeads.data() + tagHeads.size() - kHeaderSize);
  }

  BuildResult dirRes;
  MemOut dir(dirAtFront ? kDirRootOff : po.nextOffset());
  writeDir(dir, dirEntries(headers), dirRes);
  if (!dirAtFront)
    for (size_t i = 0; i < dir.pages(); ++i)
      std::memcpy(po.add(), dir.bytes().data() + i * kPageSize, kPageSize);
  if (!po.finish()) return false;

  for (size_t t = 0; t < tags.size(); ++t)
    if (!file.pwrite(tagHeads.data() + t * kHeaderSize, kHeaderSize, headers[t])) return false;
  std::vector<unsigned char> head(dirAtFront ? kHeaderSize + kPageSize : kHeaderSize, 0);
  TagHeader dh;
  dh.root = dirRes.root;
  dh.keyLen = kDirKeyLen;
  dh.options = kOptCompact | kOptCompound | kOptDirectory;
  encodeHeader(dh, head.data());
  if (dirAtFront) std::memcpy(head.data() + kDirRootOff, dir.bytes().data(), kPageSize);
  return file.pwrite(head.data(), head.size(), 0);
}

bool buildCdx(File& file, const Table& table, KeyMaker& key, const TagPlan& plan,
              BuildResult& out) {
  std::vector<BuildResult> res;
  if (!buildCdxTags(file, table, {TagSource{plan, &key}}, res)) return false;
  out = std::move(res[0]);
  return true;
}

}  // namespace engine::cdx
