// The fields of the managed connection object that statements read, and the connection's table space as
// the table layer takes it.
#pragma once

#include <cstdint>

#include "base/HostApi.h"
#include "host/ManagedClasses.h"
#include "table/Table.h"

namespace vendrake::engine {

// Connection fields.
inline int32_t& connIsAscii(TCObject c) {
    return objInt(c, managed::connection::IS_ASCII);
}
inline int32_t& connIsClosed(TCObject c) {
    return objInt(c, managed::connection::IS_CLOSED);
}
inline int32_t& connRegistryKey(TCObject c) {
    return objInt(c, managed::connection::REGISTRY_KEY);
}
inline int32_t& connAppCrid(TCObject c) {
    return objInt(c, managed::connection::APP_CRID);
}
inline int32_t& connSlot(TCObject c) {
    return objInt(c, managed::connection::SLOT);
}
// Open tables of the connection: hash of the lower-cased name -> Table*.
inline HashTable*& connTables(TCObject c) {
    return reinterpret_cast<HashTable*&>(objWide(c, managed::connection::TABLES));
}
// The folder, 8-bit, ending in a separator.
inline char*& connSourcePath(TCObject c) {
    return reinterpret_cast<char*&>(objWide(c, managed::connection::SOURCE_PATH));
}

// The record the table layer works in: the connection's folder, application id, slot, character mode and
// open tables.
inline TableSpace tableSpaceOf(TCObject c) {
    return TableSpace{connSourcePath(c), connTables(c), connAppCrid(c), connSlot(c), connIsAscii(c) != 0};
}

}  // namespace vendrake::engine
