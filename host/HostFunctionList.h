// The host functions the engine binds by name in LibOpen, one HOST_FUNCTION(result, name, (parameters))
// each. The host declares and defines them from this list (namespace host); the engine builds its table of
// function pointers from it, so both sides always agree on every signature.
//
// Conventions: texts are 8-bit (char, Windows-1252 / Latin-1 code points) or UTF-16 (JChar); a length of -1
// means "up to the terminator". Functions that allocate from the plain allocator return memory that
// privateXfree releases. Buffer sizes: int2str 12, long2str 21, double2str 400, int2CRID 5, paths 256.
//
// No include guard: include it only with HOST_FUNCTION defined.

// Text
HOST_FUNCTION(char*, JCharP2CharPBuf, (const JChar* from, int32_t length, char* buffer))
HOST_FUNCTION(JChar*, CharP2JCharPBuf, (const char* from, int32_t length, JChar* buffer, bool endWithZero))
HOST_FUNCTION(JChar*, CharP2JCharP, (const char* from, int32_t length))
HOST_FUNCTION(char*, JCharP2CharP, (const JChar* from, int32_t length))
HOST_FUNCTION(int32_t, JCharPLen, (const JChar* text))
HOST_FUNCTION(bool, JCharPEqualsJCharP, (const JChar* a, const JChar* b, int32_t lengthA, int32_t lengthB))
HOST_FUNCTION(bool, JCharPEqualsIgnoreCaseJCharP,
              (const JChar* a, const JChar* b, int32_t lengthA, int32_t lengthB))
HOST_FUNCTION(int32_t, JCharPHashCode, (const JChar* text, int32_t length))
HOST_FUNCTION(int32_t, JCharPIndexOfJChar, (const JChar* text, JChar c, int32_t start, int32_t length))
HOST_FUNCTION(JChar, JCharToLower, (JChar c))
HOST_FUNCTION(JChar, JCharToUpper, (JChar c))
HOST_FUNCTION(char*, CharPToLower, (char* text))
HOST_FUNCTION(int32_t, toLower, (int32_t c))

// Hashes
HOST_FUNCTION(int32_t, hashCode, (const char* text))
HOST_FUNCTION(int32_t, hashCodeFmt, (const char* format, ...))

// Numbers and text
HOST_FUNCTION(char*, int2str, (int32_t value, char* buffer))
HOST_FUNCTION(char*, long2str, (int64_t value, char* buffer))
HOST_FUNCTION(char*, double2str, (double value, int32_t decimals, char* buffer))
HOST_FUNCTION(int32_t, str2int, (const char* text, bool* error))
HOST_FUNCTION(int64_t, str2long, (const char* text, bool* error))
HOST_FUNCTION(double, str2double, (const char* text, bool* error))
HOST_FUNCTION(char*, int2CRID, (int32_t crid, char* buffer))

// Objects and classes. Created objects come back pinned.
HOST_FUNCTION(TCObject, createObject, (Context context, const char* className))
HOST_FUNCTION(TCObject, createArrayObject, (Context context, const char* type, int32_t length))
HOST_FUNCTION(TCObject, createStringObjectFromCharP, (Context context, const char* text, int32_t length))
HOST_FUNCTION(TCObject, createStringObjectFromTCHARP, (Context context, const JChar* text, int32_t length))
HOST_FUNCTION(TCObject, createStringObjectWithLen, (Context context, int32_t length))
HOST_FUNCTION(void, setObjectLock, (TCObject object, int32_t lock))
HOST_FUNCTION(TCClass, loadClass, (Context context, const char* className, bool throwIfNotFound))
HOST_FUNCTION(bool, areClassesCompatible, (Context context, TCClass cls, const char* ancestorName))
HOST_FUNCTION(int64_t, executeMethod,
              (Context context, TCObject self, const char* methodName, const int64_t* args, int32_t argCount))
HOST_FUNCTION(bool, appendCharP, (Context context, TCObject stringBuffer, const char* text))
HOST_FUNCTION(bool, appendJCharP, (Context context, TCObject stringBuffer, const JChar* text, int32_t length))

// Exceptions
HOST_FUNCTION(void, throwExceptionNamed, (Context context, const char* className, const char* format, ...))
HOST_FUNCTION(void, throwNullArgumentException, (Context context, const char* argumentName))

// Memory. All allocations are zero-filled.
HOST_FUNCTION(void*, privateXmalloc, (size_t size))
HOST_FUNCTION(void*, privateXrealloc, (void* block, size_t size))
HOST_FUNCTION(void, privateXfree, (void* block))
HOST_FUNCTION(Heap, privateHeapCreate, ())
HOST_FUNCTION(int32_t, privateHeapSetJump, (Heap heap))
HOST_FUNCTION(void*, heapAlloc, (Heap heap, size_t size))
HOST_FUNCTION(char*, hstrdup, (const char* text, Heap heap))
HOST_FUNCTION(void, heapDestroyPrivate, (Heap heap))
// Gives back every piece of the heap at once: its newest chunk is kept (zeroed) for the next pieces, the
// others are freed. For a heap used again and again (a prepared statement's executions).
HOST_FUNCTION(void, heapReset, (Heap heap))

// Hash tables
HOST_FUNCTION(HashTable, htNew, (int32_t capacity))
HOST_FUNCTION(int32_t, htGet32, (HashTable * table, int32_t key))
HOST_FUNCTION(int32_t, htGet32Inv, (HashTable * table, int32_t key))
HOST_FUNCTION(bool, htPut32, (HashTable * table, int32_t key, int32_t value))
HOST_FUNCTION(bool, htPut32IfNew, (HashTable * table, int32_t key, int32_t value))
HOST_FUNCTION(void*, htGetPtr, (HashTable * table, int32_t key))
HOST_FUNCTION(bool, htPutPtr, (HashTable * table, int32_t key, void* value))
HOST_FUNCTION(void, htRemove, (HashTable * table, int32_t key))
HOST_FUNCTION(void, htFree, (HashTable * table, VisitElementFunc freeElement))
HOST_FUNCTION(void, htFreeContext, (Context context, HashTable* table, VisitElementContextFunc freeElement))

// System
HOST_FUNCTION(int32_t, listFiles,
              (const JChar* path, int32_t slot, FileEntry** list, int32_t* count, Heap heap, int32_t options))
HOST_FUNCTION(bool, validatePath, (JChar * path, int32_t capacity))
HOST_FUNCTION(char*, getErrorMessage, (int32_t errorCode, char* buffer, int32_t size))
HOST_FUNCTION(int32_t, getApplicationId, ())
HOST_FUNCTION(bool, getAppPath, (char* buffer))
HOST_FUNCTION(bool, getDataPath, (char* buffer))
HOST_FUNCTION(HostSettings*, getSettingsPtr, ())
HOST_FUNCTION(void, getDateTime,
              (int32_t * year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute, int32_t* second,
               int32_t* millis))
HOST_FUNCTION(void, debug, (const char* format, ...))
HOST_FUNCTION(void, oiF_create_sii, (NativeParams * params))
HOST_FUNCTION(void, alert, (const char* format, ...))
HOST_FUNCTION(void, trace, (const char* format, ...))
HOST_FUNCTION(int32_t, getTimeStamp, ())
HOST_FUNCTION(Context, getMainContext, ())
