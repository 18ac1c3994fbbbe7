#ifndef ORQ_CKINTENTJSONSTREAM_H
#define ORQ_CKINTENTJSONSTREAM_H

// Builds the records of a record document in one pass over its text, with
// RapidJSON's event reader: no parsed tree is built and freed in between.
// It reads only what it reads exactly as the tree reader (JsonCpp with its
// default features) does: one strict JSON object (no comments, no trailing
// commas, no raw control characters in strings) without a repeated member
// name, nested at most kMaxDepth deep, every number within the doubles'
// range. Anything else it leaves to the tree reader, which is the judge of
// every document this reader declines. Internal to the record framework.

#include <QByteArray>

#include "kintent/CKIntent.h"

class CKIntentJsonStream {
public:
    CKIntentJsonStream() = delete;

    // objects and arrays nested deeper than this are left to the tree
    // reader, which refuses documents nested deeper than 1,000
    static constexpr int kMaxDepth = 200;

    // true with the root record (class "anonymous") and whether the root
    // object has no members at all; false when the tree reader must decide
    static bool read(const QByteArray& text, KSharedPtr* record, bool* emptyRoot);
};

#endif  // ORQ_CKINTENTJSONSTREAM_H
