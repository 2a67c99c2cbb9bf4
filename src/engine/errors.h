// The engine's error subcodes and the helpers that raise them as error records.
#pragma once

#include <string>

#include "rt/errors.h"

namespace engine {

// Table driver ("DBFCDX") subcodes.
inline constexpr int kSubOpen = 1001;         // table file cannot be opened
inline constexpr int kSubMemoOpen = 1002;     // memo file cannot be opened
inline constexpr int kSubCreate = 1004;       // table file cannot be created
inline constexpr int kSubMemoCreate = 1005;   // memo file cannot be created
inline constexpr int kSubRead = 1010;         // file shorter than its header, read failed
inline constexpr int kSubWrite = 1011;        // a write did not complete
inline constexpr int kSubCorruption = 1012;   // version byte or descriptor not accepted
inline constexpr int kSubArgument = 1014;     // structure row refused
inline constexpr int kSubDataType = 1020;     // value of the wrong kind for its field
inline constexpr int kSubDataWidth = 1021;    // number too wide for its field
inline constexpr int kSubCreateLimit = 1021;  // more than 2046 fields
inline constexpr int kSubShared = 1023;       // exclusive use required
inline constexpr int kSubReadOnly = 1025;     // write to a read-only table
// Command layer ("DBCMD") subcodes.
inline constexpr int kSubBadAlias = 1010;
inline constexpr int kSubDupAlias = 1011;
inline constexpr int kSubNoOrder = 1020;
inline constexpr int kSubNoTable = 2001;

inline constexpr const char* kDriver = "DBFCDX";
inline constexpr const char* kCommands = "DBCMD";

// The OS code an errno is reported with: a refused lock or write permission is the
// sharing violation (32), other errors keep their number (ENOENT = 2, as DOS).
int osCodeOf(int err);

// Raises a table-driver error record.
rt::Answer raiseError(int genCode, int subCode, const std::string& file, int osCode = 0,
                      bool canDefault = false, const std::string& operation = {});
// Raises the open error (generic 21) for an errno; a sharing violation can default.
rt::Answer raiseOpen(int subCode, const std::string& file, int err);
// Raises a command-layer error record.
rt::Answer raiseCommand(int genCode, int subCode, const std::string& operation = {});

}  // namespace engine
