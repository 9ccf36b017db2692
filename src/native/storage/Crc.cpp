/*
 * Tabulates the CRC of each byte value by eight shift steps, low bit first.
 */
#include "storage/Crc.h"

namespace vendrake::engine {

uint32_t crcTable[256];

void buildCrcTable() {
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}

}  // namespace vendrake::engine
