// CdxTag navigation: the first and last keys, steps (also under a known filter), seek.
#include "engine/cdx_index.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/cdx_tag_internal.h"
#include "rt/codepage.h"
#include "rt/dates.h"

namespace engine::cdx {

// In a descending tag the logical first key is the last one stored, so the two ends are swapped;
// the result is 0 when the tag holds no key, and guarded is given 0 as its fallback result.
uint32_t CdxTag::first() {
  return guarded([&]() -> uint32_t {
    const bool ok = desc_ ? storedLast() : storedFirst();
    return ok ? heldRecord(table_, curRecno()) : 0;
  }, uint32_t(0));
}

uint32_t CdxTag::last() {
  return guarded([&]() -> uint32_t {
    const bool ok = desc_ ? storedFirst() : storedLast();
    return ok ? heldRecord(table_, curRecno()) : 0;
  }, uint32_t(0));
}

uint32_t CdxTag::next(uint32_t recno) { return neighbour(recno, true); }

uint32_t CdxTag::prev(uint32_t recno) { return neighbour(recno, false); }

// forward != desc_ turns the logical direction into a stored one: prev on a descending tag
// (forward false, desc_ true) walks forward through the stored keys.
uint32_t CdxTag::neighbour(uint32_t recno, bool forward) {
  return guarded([&]() -> uint32_t {
    const At at = positionAt(recno);
    if (forward != desc_) {  // forward in stored order
      if (at == At::End) return 0;
      // When positionAt answers After, the cursor already rests on the entry to return, so no step
      // is taken.
      if (at == At::After) return heldRecord(table_, curRecno());
      return stepForward() ? heldRecord(table_, curRecno()) : 0;
    }
    // Stepping back from End starts from the last stored key rather than from a step.
    if (at == At::End) return storedLast() ? heldRecord(table_, curRecno()) : 0;
    return stepBackward() ? heldRecord(table_, curRecno()) : 0;
  }, uint32_t(0));
}

// Walks the leaves' record numbers alone (no keys rebuilt); only the leaf where an
// accepted record stands is decoded, and the cursor is left on it.
uint32_t CdxTag::nextWhere(uint32_t recno, bool forward,
                           const std::function<bool(uint32_t)>& accept) {
  return guarded([&]() -> uint32_t {
    const bool up = forward != desc_;  // forward in stored order
    int i;
    // A recno of 0 asks for the first accepted record from the end that the direction starts at.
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
        // After answers with the cursor already on the next candidate; otherwise the scan starts
        // one slot beyond the cursor, and i may reach -1 or size(), which ends the loop below at
        // once.
        i = up ? (at == At::After ? curIdx_ : curIdx_ + 1) : curIdx_ - 1;
      }
    }
    for (; i >= 0 && size_t(i) < curNode_.size(); i += up ? 1 : -1) {
      if (accept(heldRecord(table_, curNode_.recnos[size_t(i)]))) {
        curIdx_ = i;
        return curRecno();
      }
    }
    // Once the loaded leaf is used up, sibling links are followed page by page, reading only
    // record numbers, until an accepted record or a link of kNoPage or 0.
    uint32_t off = up ? curNode_.right : curNode_.left;
    std::vector<uint32_t> recs;
    uint32_t steps = 0;
    while (off != kNoPage && off != 0) {
      // More steps than pages (plus one) can only come from a cycle of links, so the walk stops
      // with Corrupt rather than looping forever.
      if (++steps > file_->pageLimit() + 1) throw Corrupt("loop of sibling links");
      const unsigned char* p = file_->page(off);
      if (!isLeafPage(p)) throw Corrupt("branch page on the leaf level");
      if (!leafRecnos(p, recs)) throw Corrupt("leaf page");
      const uint32_t sibling = getLE32(p + (up ? kPgRight : kPgLeft));
      for (size_t k = 0; k < recs.size(); ++k) {
        // Backward walks take a leaf's entries from its end: with 5 entries, k = 0 gives j = 4.
        const size_t j = up ? k : recs.size() - 1 - k;
        if (accept(heldRecord(table_, recs[j]))) {
          // These two members are reset before loadLeaf makes this page the cursor's leaf.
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
    // A number becomes a text right-aligned in 10 columns with no decimals, so 42 gives eight
    // blanks followed by "42".
    std::snprintf(buf, sizeof buf, "%10.0f", *d);
    return buf;
  }
  if (const auto* dt = std::get_if<rt::Date>(&v)) return rt::dtos(*dt);
  if (const auto* b = std::get_if<bool>(&v)) return *b ? "T" : "F";
  // Any other kind of value gives an empty text, which seek takes as a request for the first key.
  return {};
}

bool blankText(const std::string& t) {
  return t.find_first_not_of(' ') == std::string::npos;
}

// The number a text begins with, by VAL's rules (leading blanks, sign, digits, point).
double leadingNumber(const std::string& t) {
  // Examples: "  -12.5abc" gives -12.5, "1.2.3" stops at the second point and gives 1.2, and "abc"
  // gives 0.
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
  // exact stays false on every path that finds no key.
  exact = false;
  // The sought bytes, or "first key" when the value says nothing.
  std::string s;
  bool toFirst = false;
  unsigned char num[8];
  if (type_ == 'C') {
    s = textOf(v);
    // The sought text is cut to the key length, so a 15-character text in a 10-byte key seeks its
    // first 10 bytes; a shorter text seeks by prefix.
    if (s.size() > size_t(keyLen_)) s.resize(size_t(keyLen_));
    toFirst = s.empty();
  } else if (type_ == 'L') {
    if (const auto* b = std::get_if<bool>(&v)) {
      s = *b ? "T" : "F";
    } else {
      const std::string t = textOf(v);
      const size_t p = t.find_first_not_of(' ');
      // Only the first non-blank character counts, upper-cased; an all-blank text becomes ' ',
      // which selects neither T nor F.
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
      // Date keys are sought by their day number, encoded like any numeric key.
      d = dt->jd;
    } else if (const auto* t = std::get_if<std::string>(&v)) {
      if (blankText(*t)) {
        toFirst = true;
      } else if (type_ == 'N') {
        d = leadingNumber(*t);
      } else {
        rt::Date dt = rt::parseDate(*t);
        // A text that parseDate cannot read is tried with stod.
        if (dt.empty()) dt = rt::stod(*t);
        d = dt.jd;
      }
    } else {
      toFirst = true;
    }
    encodeNumber(d, num);
    // The 8-byte encoding is cut to keyLen when the key is shorter.
    s.assign(reinterpret_cast<const char*>(num), std::min<size_t>(8, size_t(keyLen_)));
  }
  return guarded([&]() -> uint32_t {
    if (toFirst) {
      const bool ok = desc_ ? storedLast() : storedFirst();
      // When the value names no key, any key at all counts as an exact match.
      exact = ok;
      return ok ? heldRecord(table_, curRecno()) : 0;
    }
    if (!desc_) {
      if (!lowerBoundPrefix(s, false)) return 0;
      // Only the sought bytes are compared, so a key matching s as a prefix counts as exact.
      exact = cmpBytes(curNode_.key(size_t(curIdx_), keyLen_).data(), s.data(), s.size()) == 0;
      return heldRecord(table_, curRecno());
    }
    // Descending: the last stored key whose start is not after s.
    bool ok = lowerBoundPrefix(s, true) ? stepBackward() : storedLast();
    if (!ok) return 0;
    exact = cmpBytes(curNode_.key(size_t(curIdx_), keyLen_).data(), s.data(), s.size()) == 0;
    return heldRecord(table_, curRecno());
  }, uint32_t(0));
}

}  // namespace engine::cdx
