// The library as a whole: it starts by itself on first use (once per process, from any thread) and shuts
// down at exit or through shutdown().
#pragma once

#include "vendrake/export.hpp"

namespace vendrake {

// Language of the engine's messages: 2 selects Portuguese, any other value English.
VENDRAKE_API void setLanguage(int language);
VENDRAKE_API int getLanguage();

// Closes every open connection (their tables are written back) and releases the library's state. Call it
// when no other thread uses the library. Connections used afterwards report that they are closed; the
// library starts again on the next use.
VENDRAKE_API void shutdown();

}  // namespace vendrake
