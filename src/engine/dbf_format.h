// On-disk layout of DBF tables and FPT memo files: offsets, sizes and constants
// shared by the reader and the writer. All byte-order work lives in the helpers below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine::dbf {

// ---- table header (32 bytes) ----
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kOffVersion = 0;
inline constexpr size_t kOffDate = 1;        // yy (since 1900), mm, dd
inline constexpr size_t kOffRecCount = 4;    // uint32 LE
inline constexpr size_t kOffHeaderLen = 8;   // uint16 LE
inline constexpr size_t kOffRecordLen = 10;  // uint16 LE
inline constexpr size_t kOffTableFlags = 28;
inline constexpr size_t kOffCodePage = 29;

inline constexpr uint8_t kVersionPlain = 0x03;
inline constexpr uint8_t kVersionMemo = 0xF5;
// Visual FoxPro tables: plain, with an auto-increment field, with V or Q fields. Their
// header has a 263-byte area after the terminator.
inline constexpr uint8_t kVersionFox = 0x30;
inline constexpr uint8_t kVersionFoxAutoInc = 0x31;
inline constexpr uint8_t kVersionFoxVarLength = 0x32;
inline constexpr size_t kFoxBacklinkSize = 263;
inline constexpr uint8_t kFlagStructuralCdx = 0x01;
inline constexpr uint8_t kFlagHasMemo = 0x02;  // FoxPro tables 0x30..0x32

// ---- field descriptor (32 bytes) ----
inline constexpr size_t kDescSize = 32;
inline constexpr size_t kDescName = 0;  // 11 bytes, zero padded
inline constexpr size_t kDescNameLen = 11;
inline constexpr size_t kDescType = 11;
inline constexpr size_t kDescOffset = 12;  // uint32 LE: offset in the record (FoxPro)
inline constexpr size_t kDescLen = 16;
inline constexpr size_t kDescDec = 17;  // high length byte for C and V
inline constexpr size_t kDescFlags = 18;
inline constexpr size_t kDescAutoNext = 19;  // uint32 LE
inline constexpr size_t kDescAutoStep = 23;
inline constexpr uint8_t kFieldFlagSystem = 0x01;
inline constexpr uint8_t kFieldFlagNullable = 0x02;
inline constexpr uint8_t kFieldFlagBinary = 0x04;
inline constexpr uint8_t kFieldFlagAutoInc = 0x0C;

inline constexpr uint8_t kTerminator = 0x0D;
inline constexpr uint8_t kEofMark = 0x1A;
inline constexpr char kLive = ' ';
inline constexpr char kDeleted = '*';

inline constexpr int kMaxFields = 2046;
inline constexpr int kMaxRecordLen = 65535;
inline constexpr int kMaxNameLen = 10;

// ---- FPT memo file ----
inline constexpr size_t kMemoHeaderSize = 1024;
inline constexpr uint32_t kMemoBlockSize = 64;
inline constexpr uint32_t kMemoFirstBlock = 16;  // kMemoHeaderSize / kMemoBlockSize
inline constexpr size_t kMemoOffNextFree = 0;    // uint32 BE
inline constexpr size_t kMemoOffBlockSize = 4;   // uint32 BE (FoxPro: uint16 at 6)
inline constexpr size_t kMemoOffSignature = 8;   // 8 bytes
inline constexpr char kMemoSignature[8] = {'K', 'E', 'L', 'V', 'O', 'D', 'B', 0};
inline constexpr size_t kMemoOffFlexMark = 512;  // "FlexFile3" 0x03
inline constexpr char kMemoFlexMark[10] = {'F', 'l', 'e', 'x', 'F', 'i', 'l', 'e', '3', 3};
inline constexpr size_t kMemoOffFreeList = 524;  // uint32 BE: block of the free-block list
inline constexpr size_t kMemoBlockHeader = 8;    // type BE, length BE
inline constexpr uint8_t kMemoFill = 0xAF;
// Free-block list block: "KFRL", run count BE, then (start BE, blocks BE) per run.
inline constexpr char kFreeListMagic[4] = {'K', 'F', 'R', 'L'};

// Memo block types.
inline constexpr uint32_t kMemoPicture = 0;
inline constexpr uint32_t kMemoText = 1;
inline constexpr uint32_t kMemoObject = 2;
inline constexpr uint32_t kMemoTrue = 1007;
inline constexpr uint32_t kMemoFalse = 1008;
inline constexpr uint32_t kMemoDate = 1009;
inline constexpr uint32_t kMemoInt1 = 1010;
inline constexpr uint32_t kMemoInt2 = 1012;
inline constexpr uint32_t kMemoInt4 = 1014;
inline constexpr uint32_t kMemoDouble = 1016;

// ---- byte order ----
inline uint16_t getLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t getLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t getLE64(const void* p) {
  return uint64_t(getLE32(p)) | (uint64_t(getLE32(static_cast<const uint8_t*>(p) + 4)) << 32);
}
inline uint32_t getBE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline void putLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void putLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}
inline void putLE64(void* p, uint64_t v) {
  putLE32(p, uint32_t(v));
  putLE32(static_cast<uint8_t*>(p) + 4, uint32_t(v >> 32));
}
inline void putBE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (24 - 8 * i));
}

// Version bytes accepted at open, and whether they announce an FPT memo file.
inline bool versionAccepted(uint8_t v) {
  switch (v) {
    case 0x03:
    case 0x07:
    case 0x83:
    case 0x87:
    case 0xF5:
    case 0xE5:
    case 0x30:
    case 0x31:
    case 0x32:
    case 0x06:
    case 0x86:
    case 0xE6:
    case 0xF6:
      return true;
    default:
      return false;
  }
}
enum class MemoKind { None, Fpt, Dbt, Smt };
inline MemoKind memoKindOf(uint8_t version, uint8_t tableFlags) {
  switch (version) {
    case 0xF5:
    case 0xF6:
      return MemoKind::Fpt;
    case 0x83:
    case 0x87:
    case 0x86:
      return MemoKind::Dbt;
    case 0xE5:
    case 0xE6:
      return MemoKind::Smt;
    case 0x30:
    case 0x31:
    case 0x32:
      return (tableFlags & kFlagHasMemo) ? MemoKind::Fpt : MemoKind::None;
    default:
      return MemoKind::None;
  }
}

}  // namespace engine::dbf
