// Fuzzes parseStatement. The first byte chooses how the rest is read: bit 0 set, as UTF-16 code units
// (two bytes each), else one character per byte; bit 1 asks for the alias map; bits 2-7, when not zero,
// make that heap allocation of the parse fail. Every input must end in a parse result, a pending
// SQLParseException or an out-of-memory unwind, with nothing leaked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/HostApi.h"
#include "base/Messages.h"
#include "host/Host.h"
#include "parser/VendrakeParser.h"

using namespace vendrake::engine;

namespace {

std::u16string statementText(const uint8_t* data, size_t size, bool wide) {
    std::u16string text;
    if (wide) {
        for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    } else {
        for (size_t i = 0; i < size; i++) text += static_cast<char16_t>(data[i]);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::start();
    if (!bindHostFunctions(host::currentContext(), host::lookup)) abort();
    fillMessageTable();
    if (!buildKeywordTable()) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    uint8_t mode = data[0];
    std::u16string text = statementText(data + 1, size - 1, mode & 1);
    Context context = host::currentContext();
    Heap heap = vm.privateHeapCreate();
    if (vm.privateHeapSetJump(heap) != 0) abort();
    host::failHeapAllocationAfter(mode >> 2);
    try {
        ParserState* state =
            parseStatement(context, text.data(), static_cast<int32_t>(text.size()), mode & 2, heap);
        if (!state && !host::hasPendingException(context)) abort();
        if (state && state->kind == COMMAND_NONE) abort();
    } catch (const HeapOutOfMemory&) {
    }
    host::failHeapAllocationAfter(0);
    host::clearPendingException(context);
    host::sweep();
    vm.heapDestroyPrivate(heap);
    return 0;
}
