// Key values and texts: copying keys, filling them from caller values, the characters of string parts
// loaded from the table into their node's text area, and comparing values with a key.
#include <cstring>

#include "index/Index.h"
#include "index/IndexInternal.h"

namespace vendrake::engine {

using namespace indexinternal;

namespace {

// Flipping the top bit makes unsigned comparison follow signed order: -1 becomes
// 0x7FFFFFFFFFFFFFFF and 0 becomes 0x8000000000000000, so -1 still sorts first. Narrower integers
// arrive sign-extended by the int64_t parameter.
uint64_t unsignedOrder(int64_t value) {
    return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63);
}

// The key's lead from `value`, its first column; a string's only when its characters are at hand.
void setKeyLead(const Index* index, IndexKey* key, const FieldValue* value, bool textAtHand) {
    // The test for text at hand comes first because keyLead reads a string's characters. Columns
    // of other types ignore textAtHand.
    key->leadKnown = (textAtHand || !isStringPart(index, 0)) && keyLead(index, value, &key->lead);
}

}  // namespace

namespace indexinternal {

bool leadOfType(int32_t type, const FieldValue* value, uint64_t* lead) {
    switch (type) {
        case SHORT:
            *lead = unsignedOrder(value->asShort);
            return true;
        case INT:
            *lead = unsignedOrder(value->asInt);
            return true;
        case LONG:
            *lead = unsignedOrder(value->asLong);
            return true;
        case DATE:
            *lead = unsignedOrder(value->asDate);
            return true;
        // The date fills the high half and decides first; the time in the low half only breaks
        // ties. Each half has its own sign bit flipped, and the date is widened before the shift
        // so that its bits are not lost.
        case DATETIME:
            *lead = uint64_t{static_cast<uint32_t>(value->asDate) ^ 0x80000000u} << 32 |
                    (static_cast<uint32_t>(value->asTime) ^ 0x80000000u);
            return true;
        // Only a prefix: different leads order two texts, equal leads leave the order open.
        case CHARS:
        case CHARS_NOCASE:
            *lead =
                textOrderPrefix(value->chars, static_cast<int32_t>(value->length()), type == CHARS_NOCASE);
            return true;
        default:
            return false;
    }
}

bool keyLead(const Index* index, const FieldValue* value, uint64_t* lead) {
    return leadOfType(index->keyTypes[0], value, lead);
}

void forgetKeyLeads(const Index* index, IndexNode* node) {
    for (int32_t k = 0; k < index->keysPerNode; k++) node->keys[k].leadKnown = false;
}

// The lead is copied as it stands, so the copy can be ordered by it even when its text is not
// kept.
void copyKey(const Index* index, IndexKey* to, const IndexKey* from) {
    to->rowRef = from->rowRef;
    to->leadKnown = from->leadKnown;
    to->lead = from->lead;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        FieldValue* t = &to->values[c];
        const FieldValue* f = &from->values[c];
        t->asLong = f->asLong;
        if (!isStringPart(index, c)) continue;
        uint32_t length = f->length();
        if (length > static_cast<uint32_t>(index->keySizes[c])) length = 0;  // load it again when needed
        keepKeyText(to, c, f->chars, length);
    }
}

void setKeyFromValues(const Index* index, IndexKey* to, const FieldValue* values, int32_t rowRef) {
    to->rowRef = rowRef;
    for (int32_t c = 0; c < index->keyColumns; c++) {
        FieldValue* t = &to->values[c];
        const FieldValue* f = &values[c];
        t->lengthWord = 0;  // not null; a string part's length follows (stores only: nothing to wait for)
        // Clears the whole payload, since the memcpy below fills only the width of the column's
        // type and the slot may hold an older, wider value.
        t->asLong = 0;
        if (!isStringPart(index, c)) {
            memcpy(&t->asLong, &f->asLong, typeWidths[index->keyTypes[c]]);
            continue;
        }
        t->position = f->position;
        uint32_t length = f->length();
        // Length 0 means not loaded: loadKeyText then reads the text through the position set
        // above.
        if (length > static_cast<uint32_t>(index->keySizes[c]) || !f->chars) length = 0;
        keepKeyText(to, c, f->chars, length);
    }
    setKeyLead(index, to, &values[0],
               values[0].chars && values[0].length() <= static_cast<uint32_t>(index->keySizes[0]));
}

// The leads stay, because the key values do not change; only the characters must be read again.
void forgetLoadedText(const Index* index, IndexNode* node) {
    node->textUsed = 0;
    for (int32_t c = 0; c < index->keyColumns; c++)  // nothing to do for keys of numbers and dates
        if (isStringPart(index, c))
            for (int32_t k = 0; k < index->keysPerNode; k++) node->keys[k].values[c].setLength(0);
}

// Any call may drop all texts loaded in the node, so callers set a length only after taking room.
// With capacity 100 and 90 used, a request for 20 empties the area, returns its start and leaves
// 20 used.
JChar* textRoom(IndexNode* node, uint32_t chars) {
    if (node->textUsed + chars > node->textCapacity) forgetLoadedText(node->owner, node);
    JChar* room = node->textArea + node->textUsed;
    node->textUsed += chars;
    return room;
}

// Counts a text kept in a node, for the size of the text areas made later; halving both counts now and
// then lets the average follow the texts of late.
static void countKeptText(Index* index, uint32_t length) {
    index->textCharsLoaded += length;
    if (++index->textsLoaded < TEXT_COUNT_HALVING) return;
    index->textCharsLoaded /= 2;
    index->textsLoaded /= 2;
}

void keepKeyText(IndexKey* key, int32_t column, const JChar* chars, uint32_t length) {
    FieldValue* value = &key->values[column];
    // A key outside a node has no text area and writes into the buffer its value already points
    // to.
    if (length && key->node) {
        value->chars = textRoom(key->node, length);
        countKeptText(key->node->owner, length);
    }
    if (length) memcpy(value->chars, chars, length * sizeof(JChar));
    value->setLength(length);
}

bool readKeyText(Context context, Index* index, IndexKey* key, int32_t column) {
    FieldValue* value = &key->values[column];
    uint32_t size = static_cast<uint32_t>(index->keySizes[column]);
    IndexNode* node = key->node;
    // The length is unknown before the load, so the column's full size is reserved and the unused
    // tail returned afterwards: size 40 and length 12 give back 28, a failure gives back all 40.
    // This works only while this is the node's latest reservation.
    JChar* buffer = node ? textRoom(node, size) : value->chars;
    int32_t length = 0;
    bool loaded = index->owner.loadText(context, index->owner.table, value->position, buffer,
                                        static_cast<int32_t>(size), &length);
    bool sound = loaded && length >= 0 && static_cast<uint32_t>(length) <= size;
    if (node) node->textUsed -= sound ? size - static_cast<uint32_t>(length) : size;
    if (!sound) {
        // Raised only when the load succeeded but gave an impossible length; a failed load just
        // returns false.
        if (loaded) raiseCorrupted(context, index);
        return false;
    }
    value->chars = buffer;
    value->setLength(static_cast<uint32_t>(length));
    if (node) countKeptText(index, static_cast<uint32_t>(length));
    // From now on comparisons can use the lead, even after the text area is emptied.
    if (column == 0) setKeyLead(index, key, value, true);
    return true;
}

// For a text column the caller's characters must be readable here. A floating column leaves known
// false, so its comparisons go column by column.
ValuesLead leadOfValues(const Index* index, const FieldValue* values) {
    ValuesLead lead{};
    lead.known = keyLead(index, &values[0], &lead.lead);
    return lead;
}

bool compareKeyColumns(Context context, Index* index, const FieldValue* values, IndexKey* key,
                       int32_t columns, int32_t* order) {
    return compareLedKeyColumns(context, index, values, leadOfValues(index, values), key, columns, order);
}

bool compareLedKeyColumns(Context context, Index* index, const FieldValue* values, ValuesLead lead,
                          IndexKey* key, int32_t columns, int32_t* order) {
    // Equal leads fall through to the loop, as texts may differ past the prefix and later columns
    // may decide. With no columns to compare, the result must be equal, whatever the leads say.
    if (lead.known && key->leadKnown && columns > 0 && lead.lead != key->lead) {
        *order = lead.lead < key->lead ? -1 : 1;  // the leads order the first column: no text to load
        return true;
    }
    for (int32_t c = 0; c < columns; c++) {
        // Each part is compared right after loading, because loading the next may empty the text
        // area it lies in. On failure *order is not set.
        if (isStringPart(index, c) && !loadKeyText(context, index, key, c)) return false;
        int32_t result = compareValues(&values[c], &key->values[c], index->keyTypes[c], false, false);
        if (result != 0) {
            *order = result;
            return true;
        }
    }
    *order = 0;
    return true;
}

}  // namespace indexinternal

}  // namespace vendrake::engine
