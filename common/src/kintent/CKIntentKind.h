/*
 * Maps the type held by a QVariant to one small enum, so that code handling attributes can switch
 * on it. Built-in Qt types are matched first, then the types whose ids the registry supplies.
 */
#ifndef ORQ_CKINTENTKIND_H
#define ORQ_CKINTENTKIND_H

// The kinds an attribute value can have, shared by the record's own code and
// its readers and writers. Internal to the record framework.

#include <QVariant>

#include "kintent/CKIntentRegistry.h"

enum class Kind {
    None,
    Bool,
    LongLong,
    Double,
    String,
    StringList,
    IntList,
    DoubleList,
    BoolList,
    Child,
    IntentList,
    Other
};

// The registry's ids come from function calls and cannot be case labels, hence the chain of ifs
// after the switch. A type matched by neither, a plain int for example, gives Other.
inline Kind kindOf(const QVariant& value) {
    const int type = value.userType();
    switch (type) {
        case QMetaType::Bool:
            return Kind::Bool;
        case QMetaType::LongLong:
            return Kind::LongLong;
        case QMetaType::Double:
            return Kind::Double;
        case QMetaType::QString:
            return Kind::String;
        case QMetaType::QStringList:
            return Kind::StringList;
        default:
            break;
    }
    if (type == CKIntentRegistry::sharedPtrTypeId()) {
        return Kind::Child;
    }
    if (type == CKIntentRegistry::intentListTypeId()) {
        return Kind::IntentList;
    }
    if (type == CKIntentRegistry::intListTypeId()) {
        return Kind::IntList;
    }
    if (type == CKIntentRegistry::doubleListTypeId()) {
        return Kind::DoubleList;
    }
    if (type == CKIntentRegistry::boolListTypeId()) {
        return Kind::BoolList;
    }
    return Kind::Other;
}

// A null pointer, as a lookup of a missing attribute gives, becomes None; the overload above does
// not return None.
inline Kind kindOf(const QVariant* value) {
    return value == nullptr ? Kind::None : kindOf(*value);
}

inline bool isList(Kind kind) {
    return kind == Kind::StringList || kind == Kind::IntList || kind == Kind::DoubleList ||
           kind == Kind::BoolList || kind == Kind::IntentList;
}

#endif  // ORQ_CKINTENTKIND_H
