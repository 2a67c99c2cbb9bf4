// One CDX tag as an Order: descent through branch pages, a cursor on the current leaf
// (so a skip costs O(1)), soft seek by prefix, cached key counts, and the maintenance
// of the tree (insertion, deletion, splits, branch updates, freed pages).
//
// Source files: cdx_index.cpp (construction, comparison, cursor and descent),
// cdx_navigate.cpp (steps and seek), cdx_key_counts.cpp (counts and key positions),
// cdx_maintain.cpp (keys in and out, page splits, zap and flush).
//
// Keys are stored ascending by (key, record number); a descending tag is walked from
// the end. Character keys compare through the code page's collation weights, all other
// keys as unsigned bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/cdx_file.h"
#include "engine/cdx_key.h"
#include "engine/cdx_pages.h"
#include "engine/order.h"

namespace engine::cdx {

class CdxTag : public Order {
 public:
  CdxTag(std::shared_ptr<CdxFile> file, Table& table, uint32_t headerOff, const TagHeader& hdr,
         std::unique_ptr<KeyMaker> key, std::string bag, std::string tag, bool structural);
  ~CdxTag() override;

  std::string bagName() const override { return bag_; }
  std::string tagName() const override { return tag_; }
  std::string keyText() const override { return hdr_.keyText; }
  std::string forText() const override { return hdr_.forText; }
  bool structural() const override { return structural_; }
  char keyType() const override { return type_; }
  int keyLength() const override { return keyLen_; }
  bool descending() const override { return hdr_.descending; }
  bool unique() const override { return unique_; }

  uint32_t first() override;
  uint32_t last() override;
  uint32_t next(uint32_t recno) override;
  uint32_t prev(uint32_t recno) override;
  uint32_t seek(const rt::Value& key, bool& exact) override;
  uint32_t nextWhere(uint32_t recno, bool forward,
                     const std::function<bool(uint32_t)>& accept) override;
  uint32_t keyCount() override;
  uint32_t keyNo(uint32_t recno) override;
  uint32_t keyAt(uint32_t n) override;

  void beforeChange(uint32_t recno) override;
  void afterChange(uint32_t recno) override;
  void zap() override;
  void flush() override;

  // Seeds the count caches after a build.
  void seedCounts(uint32_t keys, std::vector<std::pair<uint32_t, uint32_t>> branchCounts);
  uint32_t headerOffset() const { return hdrOff_; }
  const std::string& filePath() const { return file_->path(); }

 private:
  struct Step {
    uint32_t page;
    int idx;
  };
  using Path = std::vector<Step>;
  struct Ent {
    std::string key;
    uint32_t rec;
    uint32_t child;
  };

  // Comparison of n key bytes (collation for character keys).
  int cmpBytes(const char* a, const char* b, size_t n) const;
  int cmpFull(const char* ka, uint32_t ra, const char* kb, uint32_t rb) const;

  // Key of a record as stored; false when the record is not in the tag (FOR).
  bool storedKey(uint32_t recno, std::string& key);
  bool keyOfBuffer(const char* rec, uint32_t recno, std::string& key);

  // Cursor positioning in stored order. Each returns false when no entry is there.
  bool loadLeaf(uint32_t off);
  bool normalizeForward();
  bool normalizeBackward();
  bool stepForward();
  bool stepBackward();
  // The leaf page at the first (last) end of the tree, without moving the cursor.
  uint32_t edgeLeaf(bool last);
  bool storedFirst();
  bool storedLast();
  // The place of the first entry of a leaf at or after (key, recno).
  size_t leafPlace(const LeafNode& node, const char* key, uint32_t recno) const;
  // Descends to the leaf for (key, recno) and places the cursor on the first entry at
  // or after it; fills path.
  bool lowerBound(const char* key, uint32_t recno, Path* path);
  // First entry whose first n bytes compare >= s (> s when strict).
  bool lowerBoundPrefix(const std::string& s, bool strict);
  enum class At { Found, After, End };
  At positionAt(uint32_t recno);
  // The record after (forward) or before recno in the tag's order; 0 when none.
  uint32_t neighbour(uint32_t recno, bool forward);
  uint32_t curRecno() const { return curNode_.recnos[size_t(curIdx_)]; }
  bool cursorValid() const;
  void invalidate() { curLeaf_ = 0; }
  void guardCross();

  uint32_t subtreeCount(uint32_t off, int depth);
  void computeCount();

  // Maintenance.
  // Descends to the leaf where (key, recno) belongs, filling path; decodes that leaf
  // into node and returns its page.
  uint32_t leafFor(const std::string& key, uint32_t recno, Path& path, LeafNode& node);
  void insertKey(const std::string& key, uint32_t recno);
  bool deleteKey(const std::string& key, uint32_t recno);
  void storeLeaf(uint32_t off, LeafNode& node, Path& path);
  void replaceChild(Path& path, int lvl, std::vector<Ent> repl);
  void growRoot(std::vector<Ent> ents);
  void makeEmptyRoot(uint32_t off);
  void setRoot(uint32_t off);
  void patchLink(uint32_t off, size_t field, uint32_t value);
  void unlink(uint32_t left, uint32_t right);
  LeafShape shapeForWrite(const LeafNode& node) const;
  void refillUnique(const std::string& key);
  bool findPath(uint32_t from, uint32_t leaf, Path& path, int depth);
  void adjustCounts(const Path& path, int delta);
  void writeHeader();

  // Entry points' error handling.
  template <class F, class R>
  R guarded(F&& f, R dflt);
  void raiseCorrupt();

  std::shared_ptr<CdxFile> file_;
  Table& table_;
  uint32_t hdrOff_;
  TagHeader hdr_;
  std::unique_ptr<KeyMaker> key_;
  std::string bag_, tag_;
  bool structural_;
  int keyLen_;
  char type_;
  char pad_;
  bool desc_;
  bool unique_;
  const unsigned char* weights_ = nullptr;  // collation weights, or null for bytes

  // Cursor on one decoded leaf.
  LeafNode curNode_;
  uint32_t curLeaf_ = 0;
  int curIdx_ = 0;
  uint64_t curVersion_ = 0;
  uint32_t crossings_ = 0;
  int crossDir_ = 0;

  bool countValid_ = false;
  uint32_t count_ = 0;
  std::unordered_map<uint32_t, uint32_t> branchCount_;
  uint64_t countVersion_ = 0;

  struct Before {
    bool in;
    std::string key;
  };
  std::unordered_map<uint32_t, Before> before_;
  std::vector<char> rec_;
  std::string scratchKey_;
};

}  // namespace engine::cdx
