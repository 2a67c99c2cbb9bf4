// Tables laid out byte by byte as Visual FoxPro writes them, for the tests of tables
// made elsewhere: the descriptors with the field offsets, flags and auto-increment
// counters (next value at bytes 19-22, step at 23), the terminator and the 263-byte
// area after it, records and the end-of-file mark. Names are stored exactly as given
// (up to 11 bytes, zero padded, any letter case), so names no created table has can be
// written; V and Q values and the hidden "_NullFlags" field are given as stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace foxbytes {

struct Field {
  std::string name;  // stored bytes, at most 11
  char type;
  int len;
  int dec = 0;
  uint8_t flags = 0;
  uint32_t autoNext = 0;
  uint8_t autoStep = 0;
};

struct Record {
  std::vector<std::string> values;  // each field's stored bytes, exactly its length
  bool deleted = false;
};

inline void putLE(std::string& b, size_t off, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[off + size_t(i)] = char(uint8_t(v >> (8 * i)));
}

// A little-endian integer of `bytes` bytes (the I, + and length-4 forms).
inline std::string le(int64_t v, int bytes = 4) {
  std::string s(size_t(bytes), '\0');
  putLE(s, 0, uint64_t(v), bytes);
  return s;
}

// Text right-aligned in `len` bytes (N fields).
inline std::string right(const std::string& text, int len) {
  return std::string(size_t(len) - text.size(), ' ') + text;
}

// Text left-aligned and blank padded (C fields).
inline std::string left(const std::string& text, int len) {
  return text + std::string(size_t(len) - text.size(), ' ');
}

// The table file: version byte (0x30 plain, 0x31 with an auto-increment field, 0x32 with
// V or Q fields), code-page mark 0x03 (Windows-1252), header count = records given.
inline std::string table(uint8_t version, const std::vector<Field>& fields,
                         const std::vector<Record>& records) {
  int recLen = 1;
  for (const Field& f : fields) recLen += f.len;
  const size_t headerLen = 32 + 32 * fields.size() + 1 + 263;
  std::string b(headerLen, '\0');
  b[0] = char(version);
  b[1] = char(124);  // 2024-05-06
  b[2] = 5;
  b[3] = 6;
  putLE(b, 4, records.size(), 4);
  putLE(b, 8, headerLen, 2);
  putLE(b, 10, uint64_t(recLen), 2);
  b[29] = 0x03;
  int offset = 1;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const size_t d = 32 + 32 * i;
    b.replace(d, f.name.size(), f.name);
    b[d + 11] = f.type;
    putLE(b, d + 12, uint64_t(offset), 4);
    b[d + 16] = char(uint8_t(f.len));
    b[d + 17] = char(f.type == 'C' || f.type == 'V' ? uint8_t(f.len >> 8) : uint8_t(f.dec));
    b[d + 18] = char(f.flags);
    putLE(b, d + 19, f.autoNext, 4);
    b[d + 23] = char(f.autoStep);
    offset += f.len;
  }
  b[32 + 32 * fields.size()] = 0x0D;
  for (const Record& r : records) {
    std::string rec(1, r.deleted ? '*' : ' ');
    for (const std::string& v : r.values) rec += v;
    rec.resize(size_t(recLen), '\0');
    b += rec;
  }
  b += '\x1A';
  return b;
}

// The same table with each record given whole: its deletion byte and its fields' bytes.
inline std::string table(const std::vector<Field>& fields, const std::vector<std::string>& records,
                         uint8_t version = 0x32) {
  std::vector<Record> split;
  for (const std::string& r : records) split.push_back({{r.substr(1)}, !r.empty() && r[0] == '*'});
  return table(version, fields, split);
}

// A V or Q value shorter than its field: the bytes, zero padding and the length in the
// field's last byte (the field's variable-length bit must be set too).
inline std::string shortValue(const std::string& v, int len) {
  std::string out = v;
  out.resize(size_t(len), '\0');
  out[size_t(len) - 1] = char(v.size());
  return out;
}

}  // namespace foxbytes
