// The IEEE 802.3 CRC-32 (reflected) of the row checksums: one table, built once at start-up.
#pragma once

#include <cstdint>

namespace vendrake::engine {

extern uint32_t crcTable[256];
// Fills crcTable (start-up; idempotent).
void buildCrcTable();

}  // namespace vendrake::engine
