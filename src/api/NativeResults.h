// The number results of a native call as the getters of the API return them (a FLOAT comes widened to a
// double).
#pragma once

#include <cstdint>

#include "host/HostTypes.h"

namespace vendrake::detail {

inline int16_t asShort(const NativeParams& p) {
    return static_cast<int16_t>(p.retValue.asInt);
}
inline int32_t asInt(const NativeParams& p) {
    return p.retValue.asInt;
}
inline int64_t asLong(const NativeParams& p) {
    return p.retValue.asLong;
}
inline float asFloat(const NativeParams& p) {
    return static_cast<float>(p.retValue.asDouble);
}
inline double asDouble(const NativeParams& p) {
    return p.retValue.asDouble;
}

}  // namespace vendrake::detail
