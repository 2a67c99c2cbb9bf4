// Visual FoxPro tables written byte by byte as that program lays them out: version byte,
// field offsets in the descriptors, the 263-byte area after the terminator, V and Q
// values with their length in the field's last byte, and the hidden "_NullFlags" field
// whose bits the test sets itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vfpbytes {

struct Field {
  std::string name;  // stored as given (any letter case), zero padded to 11 bytes
  char type;
  int len;
  int dec = 0;
  uint8_t flags = 0;  // 0x02 nullable, 0x04 binary, 0x05 for "_NullFlags"
};

// The table file: header (code-page mark 0x03), descriptors, 0x0D, 263 zero bytes, the
// records (each the deletion byte and the fields' bytes, as given) and 0x1A.
inline std::string table(const std::vector<Field>& fields, const std::vector<std::string>& records,
                         uint8_t version = 0x32) {
  int recordLen = 1;
  for (const Field& f : fields) recordLen += f.len;
  const int headerLen = 32 + 32 * int(fields.size()) + 1 + 263;
  std::string b(32, '\0');
  b[0] = char(version);
  b[1] = char(126);
  b[2] = char(12);
  b[3] = char(16);
  const uint32_t n = uint32_t(records.size());
  for (int i = 0; i < 4; ++i) b[size_t(4 + i)] = char(uint8_t(n >> (8 * i)));
  b[8] = char(headerLen & 0xFF);
  b[9] = char(headerLen >> 8);
  b[10] = char(recordLen & 0xFF);
  b[11] = char(recordLen >> 8);
  b[29] = char(0x03);
  int offset = 1;
  for (const Field& f : fields) {
    std::string d(32, '\0');
    d.replace(0, f.name.size(), f.name);
    d[11] = f.type;
    for (int i = 0; i < 4; ++i) d[size_t(12 + i)] = char(uint8_t(uint32_t(offset) >> (8 * i)));
    d[16] = char(f.len & 0xFF);
    d[17] = char(f.type == 'C' || f.type == 'V' ? f.len >> 8 : f.dec);
    d[18] = char(f.flags);
    b += d;
    offset += f.len;
  }
  b += '\x0D';
  b += std::string(263, '\0');
  for (const std::string& r : records) b += r;
  b += '\x1A';
  return b;
}

// A V or Q value shorter than its field: the bytes, zero padding and the length in the
// field's last byte (the field's variable-length bit must be set too).
inline std::string shortValue(const std::string& v, int len) {
  std::string out = v;
  out.resize(size_t(len), '\0');
  out[size_t(len) - 1] = char(v.size());
  return out;
}

}  // namespace vfpbytes
