// Placeholder until query execution lands: every query is refused with a plain message.
#include "parser/SQLSelectEntry.h"
#include "parser/VendrakeParserMessages.h"

TCObject selectFromParse(Context context, TCObject, ParserState*, Heap) {
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION, "Queries are not supported yet.");
    return nullptr;
}

bool resultSetFileSizes(TCObject, int32_t* rowFileSize, int32_t* stringFileSize) {
    *rowFileSize = *stringFileSize = 0;
    return false;
}
