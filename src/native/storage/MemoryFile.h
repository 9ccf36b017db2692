// MemoryFile: a growable buffer standing in for a file in temporary tables, behind the StorageFile
// operations (memoryFileOps, declared with the other variant in NormalFile.h).
//
//   | field    | meaning                                   |
//   |----------|-------------------------------------------|
//   | memBuf   | the whole content, byteSize bytes          |
//   | filePos  | position of the next read or write         |
// Invariants: bytes past what was written are zero; no access reaches past byteSize (checked, refused
// with vendrake.DriverException rather than trusted).
#pragma once

#include "storage/NormalFile.h"
namespace vendrake::engine {}  // namespace vendrake::engine
