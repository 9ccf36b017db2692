// VENDRAKE_API marks what a shared libvendrake exports: the API's classes and functions. Everything else
// in the library (the engine, the host) is compiled with hidden visibility.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VENDRAKE_API __attribute__((visibility("default")))
#else
#define VENDRAKE_API
#endif
