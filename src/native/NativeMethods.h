// The exported natives of the managed classes. Each takes one NativeParams block; failures leave a managed
// exception pending in p->context and no result.
#pragma once

#include "Vendrake.h"
#include "base/Messages.h"

namespace vendrake::engine {

// Runs the body of a native. A table or statement heap armed for recovery may run out during the call; the
// private HeapOutOfMemory becomes "java.lang.OutOfMemoryError" here, so no C++ exception leaves a native.
template <typename Body>
inline void runNative(NativeParams* p, Body body) {
    try {
        body();
    } catch (const HeapOutOfMemory&) {
        vm.throwExceptionNamed(p->context, OUT_OF_MEMORY_ERROR, nullptr);
    }
}

}  // namespace vendrake::engine
