// Opening index bags (every tag of a CDX file) and creating the work index.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/cdx_build.h"
#include "engine/cdx_index.h"
#include "engine/db.h"
#include "engine/dbf_table.h"
#include "engine/errors.h"
#include "engine/file.h"
#include "rt/codepage.h"

namespace engine {

namespace {

using namespace cdx;

constexpr int kSubIndexOpen = 1003;   // index file cannot be opened
constexpr int kSubKey = 1026;         // key of a kind or width an index cannot hold

// Tag names and header offsets of the directory, walking its leaves left to right.
std::vector<std::pair<std::string, uint32_t>> readDirectory(CdxFile& f, const TagHeader& dir) {
  std::vector<std::pair<std::string, uint32_t>> tags;
  uint32_t off = dir.root;
  for (int depth = 0;; ++depth) {
    if (depth > 32) throw Corrupt("directory depth");
    const unsigned char* p = f.page(off);
    if (isLeafPage(p)) break;
    BranchNode b;
    if (!decodeBranch(p, dir.keyLen, b) || b.size() == 0) throw Corrupt("directory branch");
    off = b.children[0];
  }
  uint32_t steps = 0;
  while (off != kNoPage && off != 0) {
    if (++steps > f.pageLimit() + 1) throw Corrupt("directory sibling loop");
    LeafNode n;
    const unsigned char* p = f.page(off);
    if (!isLeafPage(p) || !decodeLeaf(p, dir.keyLen, ' ', n)) throw Corrupt("directory leaf");
    for (size_t i = 0; i < n.size(); ++i) {
      std::string name(n.key(i, dir.keyLen));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
      tags.emplace_back(rt::upper(name), n.recnos[i]);
    }
    off = n.right;
  }
  return tags;
}

// The key of a tag of key length keyLen over the table's records; nullptr when a text
// did not compile and the handler answered Default. Throws Corrupt when the key's kind
// cannot have that length.
std::unique_ptr<KeyMaker> tagKey(const Table& table, const std::string& keyText,
                                 const std::string& forText, int keyLen) {
  auto key = KeyMaker::forExpression(table, keyText, forText);
  if (!key) return nullptr;
  char type = key->blankShape().type;
  if (type == 0) throw Corrupt("key type");
  if (type != 'C' && type != 'L' && keyLen != 8) throw Corrupt("key length");
  if (type == 'L' && keyLen != 1) throw Corrupt("key length");
  key->setShape(type, keyLen);
  return key;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The scratch folder made by this process (file-system encoding), "" while none.
std::string g_scratch;

// The work index must not overwrite, or become, the structural index of a table that
// lies beside it: then it goes to a scratch folder of this process instead.
std::string workIndexPath(const std::string& cdxPath) {
  const std::string dir = folderOf(cdxPath);
  const std::string table = dir + baseName(cdxPath) + ".dbf";
  if (findFileNoCase(table).empty()) return cdxPath;
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch =
      rt::utf8ToCp1252(tmp && *tmp ? tmp : "/tmp") + "/kelvo-" + std::to_string(getpid());
  ::mkdir(osPath(scratch).c_str(), 0700);
  static const bool atExit = std::atexit(removeScratchFolder) == 0;
  (void)atExit;
  g_scratch = osPath(scratch);
  return scratch + "/" + fileName(cdxPath);
}

}  // namespace

void removeScratchFolder() {
  if (g_scratch.empty()) return;
  if (DIR* d = ::opendir(g_scratch.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((g_scratch + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(g_scratch.c_str());
  g_scratch.clear();
}

std::vector<std::unique_ptr<Order>> openCdx(Table& table, const std::string& cdxPath,
                                            bool structural) {
  std::vector<std::unique_ptr<Order>> orders;
  File file;
  const bool writable = !table.isReadOnly();
  if (int err = file.open(cdxPath, writable, table.isShared() ? File::Lock::Shared : File::Lock::Exclusive)) {
    raiseError(rt::EG_OPEN, kSubIndexOpen, cdxPath, osCodeOf(err));
    return orders;
  }
  auto f = std::make_shared<CdxFile>(std::move(file));
  try {
    if (f->size() < kHeaderSize + kPageSize) throw Corrupt("short file");
    unsigned char hdr[kHeaderSize];
    f->readHeader(0, hdr);
    TagHeader dir;
    if (!decodeHeader(hdr, dir)) throw Corrupt("directory header");
    auto tags = readDirectory(*f, dir);
    // Tags in the order of their headers in the file (the order they were created).
    std::stable_sort(tags.begin(), tags.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    for (auto& [name, off] : tags) {
      f->readHeader(off, hdr);
      TagHeader th;
      if (!decodeHeader(hdr, th)) throw Corrupt("tag header");
      auto key = tagKey(table, th.keyText, th.forText, th.keyLen);
      if (!key) return {};
      orders.push_back(std::make_unique<CdxTag>(f, table, off, th, std::move(key),
                                                baseName(cdxPath), name, structural));
    }
  } catch (const Corrupt&) {
    raiseError(rt::EG_CORRUPTION, kSubCorruption, cdxPath);
    return {};
  } catch (const IoFailure&) {
    raiseError(rt::EG_READ, kSubRead, cdxPath);
    return {};
  }
  return orders;
}

std::unique_ptr<Order> createCdx(Table& table, const std::string& cdxPath,
                                 const std::string& tagName, const IndexKey& key) {
  if (!table.flush()) return nullptr;
  // Checks that touch no file: the texts' length, then the key's kind and width.
  if (key.text.size() > size_t(kMaxExprText)) {
    raiseError(rt::EG_DATAWIDTH, kSubKey, cdxPath);
    return nullptr;
  }
  std::unique_ptr<KeyMaker> maker;
  if (key.fieldPos > 0) {
    if (key.fieldPos > table.fieldCount()) {
      raiseError(rt::EG_ARG, kSubKey, cdxPath);
      return nullptr;
    }
    maker = KeyMaker::forField(table, key.fieldPos - 1);
  } else {
    maker = KeyMaker::forExpression(table, key.text, {});
    if (!maker) return nullptr;
  }
  const KeyShape shape = maker->blankShape();
  if (shape.widthError) {
    raiseError(rt::EG_DATAWIDTH, kSubKey, cdxPath);
    return nullptr;
  }
  if (shape.type == 0) {
    raiseError(rt::EG_DATATYPE, kSubKey, cdxPath);
    return nullptr;
  }

  const std::string path = workIndexPath(cdxPath);
  File file;
  if (int err = file.create(path)) {
    raiseError(rt::EG_CREATE, kSubCreate, path, osCodeOf(err));
    return nullptr;
  }
  TagPlan plan;
  plan.tagName = rt::upper(tagName).substr(0, kMaxTagName);
  plan.keyText = key.text;
  BuildResult res;
  bool ok;
  try {
    ok = buildCdx(file, table, *maker, plan, res);
  } catch (const std::bad_alloc&) {
    raiseError(rt::EG_MEM, kSubCreate, path);
    return nullptr;
  }
  if (!ok) {
    raiseError(rt::EG_WRITE, kSubWrite, path, osCodeOf(file.lastError()));
    return nullptr;
  }
  auto f = std::make_shared<CdxFile>(std::move(file));
  unsigned char hdr[kHeaderSize];
  TagHeader th;
  try {
    f->readHeader(res.tagHeader, hdr);
  } catch (...) {
    raiseError(rt::EG_READ, kSubRead, path);
    return nullptr;
  }
  decodeHeader(hdr, th);
  auto tag = std::make_unique<CdxTag>(f, table, res.tagHeader, th, std::move(maker),
                                      baseName(cdxPath), plan.tagName, false);
  tag->seedCounts(res.keys, std::move(res.branchCounts));
  return tag;
}

}  // namespace engine

namespace engine {

TagDef tagDefOf(const Order& o) {
  return {o.tagName(), o.keyText(), o.forText(), o.descending(), o.unique(), o.keyLength(), 0};
}

std::vector<std::unique_ptr<Order>> writeCdx(Table& table, const std::string& cdxPath,
                                             const std::vector<TagDef>& tags, bool structural) {
  if (!table.flush()) return {};
  // Every key first, so that a key the table cannot compute touches no file.
  std::vector<std::unique_ptr<KeyMaker>> keys;
  try {
    for (const TagDef& d : tags) {
      if (d.keyLen > 0) {
        keys.push_back(tagKey(table, d.keyText, d.forText, d.keyLen));
        if (!keys.back()) return {};
        continue;
      }
      if (d.keyText.size() + d.forText.size() > size_t(kMaxExprText)) {
        raiseError(rt::EG_DATAWIDTH, kSubKey, cdxPath);
        return {};
      }
      auto key = KeyMaker::forExpression(table, d.keyText, d.forText);
      if (!key) return {};
      const KeyShape shape = key->blankShape();
      // A memo field itself is no key, whatever length it is given.
      if (shape.widthError && d.lenIfEmpty > 0 && !isMemoType(key->boundFieldType())) {
        key->setShape('C', std::min(d.lenIfEmpty, kMaxKeyLen));
        keys.push_back(std::move(key));
        continue;
      }
      if (shape.widthError || shape.type == 0) {
        raiseError(shape.widthError ? rt::EG_DATAWIDTH : rt::EG_DATATYPE, kSubKey, cdxPath);
        return {};
      }
      keys.push_back(std::move(key));
    }
  } catch (const Corrupt&) {
    raiseError(rt::EG_CORRUPTION, kSubCorruption, cdxPath);
    return {};
  }

  File file;
  if (int err = file.create(cdxPath)) {
    raiseError(rt::EG_CREATE, kSubCreate, cdxPath, osCodeOf(err));
    return {};
  }
  std::vector<TagSource> sources;
  for (size_t i = 0; i < tags.size(); ++i) {
    TagPlan plan;
    plan.tagName = rt::upper(tags[i].name).substr(0, kMaxTagName);
    plan.keyText = tags[i].keyText;
    plan.forText = tags[i].forText;
    plan.unique = tags[i].unique;
    plan.descending = tags[i].descending;
    sources.push_back({std::move(plan), keys[i].get()});
  }
  std::vector<BuildResult> res;
  bool ok;
  try {
    ok = buildCdxTags(file, table, sources, res);
  } catch (const std::bad_alloc&) {
    raiseError(rt::EG_MEM, kSubCreate, cdxPath);
    return {};
  }
  if (!ok) {
    raiseError(rt::EG_WRITE, kSubWrite, cdxPath, osCodeOf(file.lastError()));
    return {};
  }
  auto f = std::make_shared<CdxFile>(std::move(file));
  std::vector<std::unique_ptr<Order>> orders;
  for (size_t i = 0; i < tags.size(); ++i) {
    unsigned char hdr[kHeaderSize];
    TagHeader th;
    try {
      f->readHeader(res[i].tagHeader, hdr);
    } catch (...) {
      raiseError(rt::EG_READ, kSubRead, cdxPath);
      return {};
    }
    decodeHeader(hdr, th);
    auto tag = std::make_unique<CdxTag>(f, table, res[i].tagHeader, th, std::move(keys[i]),
                                        baseName(cdxPath), sources[i].plan.tagName, structural);
    tag->seedCounts(res[i].keys, std::move(res[i].branchCounts));
    orders.push_back(std::move(tag));
  }
  return orders;
}

bool rebuildBags(Table& table, std::vector<std::unique_ptr<Order>>& orders) {
  // Each run of orders from one file is one bag; its tags keep their places.
  for (size_t from = 0; from < orders.size();) {
    auto* first = dynamic_cast<CdxTag*>(orders[from].get());
    if (!first) return false;
    const std::string path = first->filePath();
    const bool structural = first->structural();
    size_t to = from;
    std::vector<TagDef> defs;
    for (; to < orders.size(); ++to) {
      auto* t = dynamic_cast<CdxTag*>(orders[to].get());
      if (!t || t->filePath() != path) break;
      defs.push_back(tagDefOf(*t));
    }
    // The bag's file is closed before it is written anew under the same name; its
    // orders are out of the list until the new ones take their places.
    orders.erase(orders.begin() + long(from), orders.begin() + long(to));
    std::vector<std::unique_ptr<Order>> fresh = writeCdx(table, path, defs, structural);
    if (fresh.size() != defs.size()) return false;
    orders.insert(orders.begin() + long(from), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
    from = to;
  }
  return true;
}

}  // namespace engine
