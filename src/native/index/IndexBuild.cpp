// Filling an index from collected keys: the key sorts (a quicksort over key arrays and a radix sort over
// one-column integer keys) and the ordered insertion in appendOnly mode that fills every node.
#include <cstring>

#include "base/Messages.h"
#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

constexpr int32_t SORT_STACK = 64;

int32_t compareBuildKeys(const IndexBuildKey* a, const IndexBuildKey* b, int32_t columnCount,
                         const int8_t* types) {
    for (int32_t c = 0; c < columnCount; c++) {
        int32_t order = compareValues(&a->values[c], &b->values[c], types[c], false, false);
        if (order != 0) return order;
    }
    return 0;
}

// The sort value of a one-column integer key, sign-extended.
int64_t radixValue(const IndexBuildKey* key, int8_t type) {
    const FieldValue* v = &key->values[0];
    switch (type) {
        case SHORT:
            return v->asShort;
        case LONG:
            return v->asLong;
        case DATE:
            return v->asDate;
        default:
            return v->asInt;
    }
}

int32_t radixPasses(int8_t type) {
    if (type == SHORT) return 2;
    if (type == LONG) return 8;
    return 4;  // INT and DATE: a DATE is its 4-byte number, whatever the rest of the payload holds
}

}  // namespace

void sortKeyArrays(IndexBuildKey** keys, int32_t columnCount, const int8_t* types, int32_t low,
                   int32_t high) {
    bool sorted = true;
    for (int32_t i = low; i < high && sorted; i++)
        sorted = compareBuildKeys(keys[i], keys[i + 1], columnCount, types) <= 0;
    if (sorted) return;
    int32_t lows[SORT_STACK], highs[SORT_STACK];
    int32_t pending = 0;
    uint32_t state = PIVOT_SEED ^ static_cast<uint32_t>(high - low);
    lows[pending] = low;
    highs[pending++] = high;
    while (pending > 0) {
        pending--;
        int32_t from = lows[pending], to = highs[pending];
        const IndexBuildKey* pivot =
            keys[from + static_cast<int32_t>(nextPivotRandom(&state) % static_cast<uint32_t>(to - from + 1))];
        int32_t k = from, j = to;
        do {
            while (compareBuildKeys(pivot, keys[k], columnCount, types) > 0) k++;
            while (compareBuildKeys(pivot, keys[j], columnCount, types) < 0) j--;
            if (k <= j) {
                IndexBuildKey* swap = keys[k];
                keys[k++] = keys[j];
                keys[j--] = swap;
            }
        } while (k <= j);
        // The larger part waits on the stack and the smaller one is sorted first, so at most log2(n)
        // ranges are ever pending.
        bool leftLarger = j - from > to - k;
        int32_t parts[2][2] = {{from, j}, {k, to}};
        for (int32_t n = 0; n < 2; n++) {
            int32_t p = leftLarger ? n : 1 - n;
            if (parts[p][0] >= parts[p][1]) continue;
            lows[pending] = parts[p][0];
            highs[pending++] = parts[p][1];
        }
    }
}

void radixSortKeys(IndexBuildKey** keys, int32_t count, int8_t type, IndexBuildKey** scratch) {
    if (count < 2) return;
    int32_t passes = radixPasses(type);
    uint64_t anyBits = 0;
    for (int32_t i = 0; i < count; i++) anyBits |= static_cast<uint64_t>(radixValue(keys[i], type));
    IndexBuildKey** source = keys;
    IndexBuildKey** target = scratch;
    for (int32_t pass = 0; pass < passes; pass++) {
        int32_t shift = 8 * pass;
        if (((anyBits >> shift) & 0xFF) == 0) continue;
        bool topByte = pass == passes - 1;
        int32_t counts[257] = {0};
        auto bucketOf = [&](const IndexBuildKey* key) {
            int32_t byte =
                static_cast<int32_t>((static_cast<uint64_t>(radixValue(key, type)) >> shift) & 0xFF);
            return topByte ? static_cast<int8_t>(byte) + 128 : byte;
        };
        for (int32_t i = 0; i < count; i++) counts[bucketOf(source[i]) + 1]++;
        for (int32_t b = 0; b < 256; b++) counts[b + 1] += counts[b];
        for (int32_t i = 0; i < count; i++) target[counts[bucketOf(source[i])]++] = source[i];
        IndexBuildKey** swap = source;
        source = target;
        target = swap;
    }
    if (source != keys) memcpy(keys, source, sizeof(IndexBuildKey*) * static_cast<size_t>(count));
}

bool buildIndexFromKeys(Context context, Index* index, IndexBuildKey** keys, int32_t count, bool asPrimaryKey,
                        IndexBuildKey** scratch) {
    bool wasDelayed = index->delayWrites;
    bool wasAppendOnly = index->appendOnly;
    if (!emptyIndex(context, index) || !setDelayWrites(context, index, true)) return false;
    int8_t type = index->keyTypes[0];
    bool radix = index->keyColumns == 1 && (type == SHORT || type == INT || type == LONG || type == DATE);
    if (radix)
        radixSortKeys(keys, count, type, scratch);
    else if (count > 1)
        sortKeyArrays(keys, index->keyColumns, index->keyTypes, 0, count - 1);
    index->appendOnly = true;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; i++) {
        if (asPrimaryKey && i > 0 &&
            compareBuildKeys(keys[i - 1], keys[i], index->keyColumns, index->keyTypes) == 0) {
            raiseError(context, PRIMARY_KEY_VIOLATION_EXCEPTION, Message::DUPLICATED_PRIMARY_KEY,
                       index->owner.tableName);
            ok = false;
            break;
        }
        ok = insertKey(context, index, keys[i]->values, keys[i]->row);
    }
    index->appendOnly = wasAppendOnly;
    return setDelayWrites(context, index, wasDelayed) && ok;
}

}  // namespace vendrake::engine
