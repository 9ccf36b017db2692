// Index files: their names, the key layout of a new index, opening, closing, deleting, emptying and
// renaming them, and switching delayed writes on and off. The byte layouts are described in Index.h.
#include <cstring>

#include "base/Messages.h"
#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

// Builds both names even for an index without a duplicates file: attachRow may create that file
// later, and openListFile ignores the result of makeFileName, so the fit has to be settled here.
bool checkIndexName(Context context, const char* name, char* nodeName, char* listName) {
    if (makeFileName(name, NODE_FILE_EXTENSION, nodeName) &&
        makeFileName(name, LIST_FILE_EXTENSION, listName))
        return true;
    raiseMessage(context, Message::TABLE_NAME_TOO_BIG);
    return false;
}

// Key layout of the index from its column types; false (raised) for a type that cannot be a key or a
// key too large for the 8-bit sizes of the node layout.
bool layoutKeys(Context context, Index* index) {
    int32_t bytes = 4;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        int8_t type = index->keyTypes[c];
        // BLOB is tested ahead of the range check so that it gets its own message.
        if (type == BLOB) {
            raiseError(context, SQL_PARSE_EXCEPTION, Message::BLOB_INDEX);
            return false;
        }
        // Has to come before the lookup below, since type is used as an index into typeWidths.
        if (type < CHARS || type > DATETIME || type == BOOLEAN) {
            raiseMessage(context, Message::INCOMPATIBLE_TYPES);
            return false;
        }
        bytes += typeWidths[type];
    }
    // Checked while the sum is still 32 bits wide; the cast to uint8_t below would silently cut
    // off a larger value.
    if (bytes > MAX_KEY_BYTES) {
        vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                               "Index key too large: %d bytes, at most %d can be indexed.", bytes,
                               MAX_KEY_BYTES);
        return false;
    }
    index->keyBytes = static_cast<uint8_t>(bytes);
    // Each key takes bytes + 2 in a node, and the node adds 4 more. With bytes = 12 and 36 keys
    // per node, for example, nodeBytes is 36 * 14 + 4 = 508.
    index->keysPerNode = static_cast<uint8_t>(NODE_SPACE / (bytes + 2));
    index->nodeBytes = static_cast<uint16_t>(index->keysPerNode * (bytes + 2) + 4);
    return true;
}

// Cuts a file to 0 bytes, dropping whatever its cache window still held.
bool cutToEmpty(Context context, StorageFile* file) {
    // The window is reset before the resize, so no old bytes count as waiting to be written, even
    // if resizeTo fails.
    file->hasDirty = false;
    file->winStart = file->winEnd = 0;
    file->dirtyFrom = file->dirtyTo = 0;
    file->cursor = file->filePos = 0;
    file->logicalEnd = 0;
    return normalFileOps.resizeTo(context, file, 0);
}

}  // namespace

namespace indexinternal {

// File name of the index with an extension; false when it would not fit a file record.
bool makeFileName(const char* indexName, const char* extension, char* out) {
    size_t length = strlen(indexName);
    // Nothing is written to out when the name is too long, so a caller must not use the buffer
    // after false.
    if (length > static_cast<size_t>(MAX_INDEX_NAME)) return false;
    memcpy(out, indexName, length);
    // The extra byte is the terminating zero, so every extension must be exactly EXTENSION_LENGTH
    // characters long.
    memcpy(out + length, extension, EXTENSION_LENGTH + 1);
    return true;
}

void raiseMessage(Context context, Message message) {
    raiseError(context, DRIVER_EXCEPTION, message);
}

void raiseCorrupted(Context context, const Index* index) {
    raiseError(context, DRIVER_EXCEPTION, Message::TABLE_CORRUPTED, index->indexName);
}

// Used by appendListEntry and checkListRoom before they write anything, so the lists are unchanged
// when this is raised.
void raiseListFull(Context context, const Index* index) {
    vm.throwExceptionNamed(context, DRIVER_EXCEPTION,
                           "Index %s can't hold row or entry numbers above %d in its duplicates file.",
                           index->indexName, MAX_LIST_NUMBER);
}

}  // namespace indexinternal

// Takes over the heap: the index and its arrays are allocated from it, and any failure destroys it
// before null is returned. The caller must not use the heap after a null result.
Index* openIndex(Context context, const IndexOwner& owner, const int8_t* keyTypes, const int32_t* keySizes,
                 const char* indexName, int32_t keyColumns, bool hasDupFile, bool filesExist, Heap heap) {
    char nodeName[FILE_NAME_CAPACITY];
    char listName[FILE_NAME_CAPACITY];
    Index* index = nullptr;
    bool nodeFileOpen = false;
    // The count is stored in a uint8_t, hence the limit of 255.
    if (keyColumns < 1 || keyColumns > 255) {
        raiseMessage(context, Message::INCOMPATIBLE_TYPES);
        goto fail;
    }
    // Must precede the strcpy into indexName, which has no length check of its own.
    if (!checkIndexName(context, indexName, nodeName, listName)) goto fail;
    index = static_cast<Index*>(allocateOrRaise(context, heap, sizeof(Index)));
    if (!index) goto fail;
    index->heap = heap;
    index->owner = owner;
    index->keyColumns = static_cast<uint8_t>(keyColumns);
    index->nodeFile.osHandle = INVALID_HANDLE;
    strcpy(index->indexName, indexName);
    index->keyTypes = static_cast<int8_t*>(allocateOrRaise(context, heap, static_cast<size_t>(keyColumns)));
    index->keySizes = static_cast<int32_t*>(allocateOrRaise(context, heap, sizeof(int32_t) * keyColumns));
    if (!index->keyTypes || !index->keySizes) goto fail;
    memcpy(index->keyTypes, keyTypes, static_cast<size_t>(keyColumns));
    memcpy(index->keySizes, keySizes, sizeof(int32_t) * keyColumns);
    // Sets keysPerNode, which sizes levelOne below, so it can't move after these allocations.
    if (!layoutKeys(context, index)) goto fail;
    index->levelOne =
        static_cast<IndexNode**>(allocateOrRaise(context, heap, sizeof(IndexNode*) * index->keysPerNode));
    if (!index->levelOne || !(index->rootNode = allocateNode(context, index)) ||
        !allocateKey(context, index, &index->splitKey))
        goto fail;
    index->rootNode->nodeNo = 0;

    if (owner.readOnly ? !openDiskFileReadOnly(context, nodeName, owner.sourcePath, owner.slot,
                                               &index->nodeFile, 2 * index->nodeBytes)
                       : !openDiskFile(context, nodeName, !filesExist, owner.sourcePath, owner.slot,
                                       &index->nodeFile, 2 * index->nodeBytes))
        goto fail;
    nodeFileOpen = true;
    if (hasDupFile && !openListFile(context, index, !filesExist)) {
        deleteDiskFile(context, &index->nodeFile, owner.sourcePath, owner.slot);
        nodeFileOpen = false;
        goto fail;
    }
    // The node count is tested before it is narrowed to uint16_t.
    if (index->nodeFile.byteSize / index->nodeBytes >= MAX_INDEX_NODES + 1) {
        raiseCorrupted(context, index);
        goto fail;
    }
    // Whole nodes only: with 508-byte nodes, a file of 1100 bytes counts as 2. An empty file gives
    // 0, which makes the first insertKey write a new root.
    index->nodesInFile = static_cast<uint16_t>(index->nodeFile.byteSize / index->nodeBytes);
    if (index->nodesInFile > 0 && !decodeNodeInto(context, index, index->rootNode, 0)) goto fail;
    return index;

fail:
    // The files are closed before the heap goes, because their StorageFile records live in it.
    if (index) {
        if (nodeFileOpen) normalFileOps.closeStorage(context, &index->nodeFile);
        if (index->dupFile) closeListFile(context, index);
    }
    vm.heapDestroyPrivate(heap);
    return nullptr;
}

// A failed step doesn't stop the later ones: each call stands left of "&& ok", so it runs whatever
// came before, and one failure still makes the result false. The index is freed either way.
bool closeIndex(Context context, Index* index) {
    if (index->owner.readOnly) {
        bool ok = normalFileOps.closeStorage(context, &index->nodeFile);
        ok = closeListFile(context, index) && ok;
        endDelayedCache(index);
        vm.heapDestroyPrivate(index->heap);
        return ok;
    }
    bool ok = writeDirtyNodes(context, index);
    index->nodeFile.logicalEnd = index->nodesInFile * index->nodeBytes;
    // An index without nodes must leave an empty file, since openIndex derives the node count from
    // the file size. The held bytes are discarded first.
    if (index->nodesInFile == 0 && index->nodeFile.byteSize > 0) {
        index->nodeFile.hasDirty = false;
        ok = normalFileOps.resizeTo(context, &index->nodeFile, 0) && ok;
    }
    ok = normalFileOps.closeStorage(context, &index->nodeFile) && ok;
    ok = closeListFile(context, index) && ok;
    endDelayedCache(index);
    vm.heapDestroyPrivate(index->heap);
    return ok;
}

// Frees the index as closeIndex does, but writes no dirty nodes first. The duplicates file is
// deleted even if deleting the node file failed.
bool deleteIndexFiles(Context context, Index* index) {
    const char* path = index->owner.sourcePath;
    int32_t slot = index->owner.slot;
    bool ok = deleteDiskFile(context, &index->nodeFile, path, slot);
    if (index->dupFile) ok = deleteDiskFile(context, index->dupFile, path, slot) && ok;
    endDelayedCache(index);
    vm.heapDestroyPrivate(index->heap);
    return ok;
}

namespace indexinternal {

// Changes memory only; cutting or overwriting the files is up to the caller. The root buffer gets
// number 0 again because splitFromLeaf recognises the root by it.
void forgetIndexNodes(Index* index) {
    forgetCachedNode(index, index->rootNode);
    index->rootNode->nodeNo = 0;
    for (int32_t i = 0; i < index->keysPerNode; i++) forgetCachedNode(index, index->levelOne[i]);
    for (IndexNode* node : index->ring) forgetCachedNode(index, node);
    forgetDelayedCache(index);
    index->ringNext = 0;
    index->ringReferenced = 0;
    index->nodesInFile = 0;
}

// Unlike emptyIndex, this leaves the file sizes alone and can't fail. With logicalEnd at 0,
// appendListEntry starts again at entry 0.
void clearIndexForRewrite(Index* index) {
    forgetHeldBytes(&index->nodeFile);
    if (index->dupFile) {
        forgetHeldBytes(index->dupFile);
        index->dupFile->logicalEnd = 0;
    }
    forgetIndexNodes(index);
}

}  // namespace indexinternal

// The duplicates file stays open though empty, so attachRow goes on using it instead of creating
// another.
bool emptyIndex(Context context, Index* index) {
    if (!cutToEmpty(context, &index->nodeFile)) return false;
    if (index->dupFile && !cutToEmpty(context, index->dupFile)) return false;
    forgetIndexNodes(index);
    return true;
}

bool renameIndex(Context context, Index* index, const char* newName) {
    char nodeName[FILE_NAME_CAPACITY];
    char listName[FILE_NAME_CAPACITY];
    char oldNodeName[FILE_NAME_CAPACITY];
    if (!checkIndexName(context, newName, nodeName, listName)) return false;
    makeFileName(index->indexName, NODE_FILE_EXTENSION, oldNodeName);
    const char* path = index->owner.sourcePath;
    int32_t slot = index->owner.slot;
    if (!renameDiskFile(context, &index->nodeFile, nodeName, path, slot)) return false;
    if (index->dupFile && !renameDiskFile(context, index->dupFile, listName, path, slot)) {
        // Takes back the first rename, so that both files keep the name still held in indexName.
        renameDiskFile(context, &index->nodeFile, oldNodeName, path, slot);
        return false;
    }
    // Changed only once the files have their new names; a duplicates file created later takes its
    // name from here.
    strcpy(index->indexName, newName);
    return true;
}

// expectedKeys matters only when delaying is switched on. Switching off can fail, and then
// delayWrites stays true and the delayed cache is kept, so the call can be repeated.
bool setDelayWrites(Context context, Index* index, bool on, int32_t expectedKeys) {
    if (index->delayWrites && !on) {
        if (!writeDirtyNodes(context, index)) return false;
        // The file can be longer than its nodes, for instance because undoSplit doesn't cut it
        // while writes are delayed. Surplus whole nodes would be counted at the next open.
        int32_t size = index->nodesInFile * index->nodeBytes;
        if (index->nodeFile.byteSize != size && !normalFileOps.resizeTo(context, &index->nodeFile, size))
            return false;
        endDelayedCache(index);
    } else if (!index->delayWrites && on) {
        startDelayedCache(index, expectedKeys);
    }
    index->delayWrites = on;
    return true;
}

}  // namespace vendrake::engine
