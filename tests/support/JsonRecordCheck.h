#ifndef ORQ_TESTS_JSONRECORDCHECK_H
#define ORQ_TESTS_JSONRECORDCHECK_H

// What the tests of the record files' readers share: the tree reader as it
// reads a whole document on its own (JsonCpp with its default features and
// nothing after the document, then CKIntent::fromJsonValue), which is the
// reference the one-pass reader must match, and the first difference
// between two record graphs.

#include <json/json.h>

#include <QByteArray>
#include <QString>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "kintent/CKIntent.h"
#include "kintent/CKIntentRegistry.h"

// null unless the text is one whole JSON object; *emptyRoot tells an object
// without members
inline KSharedPtr treeReaderRecord(const QByteArray& text, bool* emptyRoot) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(text.constData(), text.constData() + text.size(), &root, &errors);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed || !root.isObject()) {
        return KSharedPtr();
    }
    *emptyRoot = root.empty();
    return CKIntent::fromJsonValue(root);
}

inline QString recordDifference(const CKIntent* a, const CKIntent* b,
                                const QString& path = QStringLiteral("root"));

namespace jsonrecordcheck {

template <class T>
const T& as(const QVariant& value) {
    return *static_cast<const T*>(value.constData());
}

inline bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// a child compared as a record of its own, and as held by its holder
inline QString childDifference(const KSharedPtr& a, const CKIntent* holderA, const KSharedPtr& b,
                               const CKIntent* holderB, const QString& path) {
    if (a.isNull() || b.isNull()) {
        return a.isNull() == b.isNull() ? QString() : path + QStringLiteral(": null on one side");
    }
    if ((a->parent() == holderA) != (b->parent() == holderB)) {
        return path + QStringLiteral(": parent link");
    }
    return recordDifference(a.data(), b.data(), path);
}

inline QString valueDifference(const QVariant& a, const CKIntent* holderA, const QVariant& b,
                               const CKIntent* holderB, const QString& path) {
    const int type = a.userType();
    if (type != b.userType()) {
        return path + QStringLiteral(": type %1 against %2").arg(type).arg(b.userType());
    }
    bool same = true;
    if (type == QMetaType::Double) {
        same = sameBits(a.toDouble(), b.toDouble());
    } else if (type == CKIntentRegistry::doubleListTypeId()) {
        const DoubleList& x = as<DoubleList>(a);
        const DoubleList& y = as<DoubleList>(b);
        same = x.size() == y.size();
        for (int i = 0; same && i < x.size(); ++i) {
            same = sameBits(x[i], y[i]);
        }
    } else if (type == CKIntentRegistry::sharedPtrTypeId()) {
        return childDifference(as<KSharedPtr>(a), holderA, as<KSharedPtr>(b), holderB, path);
    } else if (type == CKIntentRegistry::intentListTypeId()) {
        const KIntentList& x = as<KIntentList>(a);
        const KIntentList& y = as<KIntentList>(b);
        if (x.size() != y.size()) {
            return path + QStringLiteral(": %1 records against %2").arg(x.size()).arg(y.size());
        }
        for (int i = 0; i < x.size(); ++i) {
            const QString found =
                childDifference(x[i], holderA, y[i], holderB, path + QStringLiteral("[%1]").arg(i));
            if (!found.isEmpty()) {
                return found;
            }
        }
    } else if (type == CKIntentRegistry::intListTypeId()) {
        same = as<IntList>(a) == as<IntList>(b);
    } else if (type == CKIntentRegistry::boolListTypeId()) {
        same = as<BoolList>(a) == as<BoolList>(b);
    } else {
        // bool, 64-bit integer, string, string list
        same = a == b;
    }
    return same ? QString() : path + QStringLiteral(": values differ");
}

}  // namespace jsonrecordcheck

// Empty when both graphs hold the same: record classes and class names,
// active-record flags and unique members, the same members with values of
// the same type and the same value (doubles to the bit), children in the
// same order and linked to their holders alike.
inline QString recordDifference(const CKIntent* a, const CKIntent* b, const QString& path) {
    if (typeid(*a) != typeid(*b) || a->className() != b->className()) {
        return path + QStringLiteral(": class %1 against %2").arg(a->className(), b->className());
    }
    if (a->isActiveRecord() != b->isActiveRecord() || a->uniqueMembers() != b->uniqueMembers()) {
        return path + QStringLiteral(": active record or unique members");
    }
    QStringList names = a->attributeNames();
    QStringList other = b->attributeNames();
    names.sort();
    other.sort();
    if (names != other) {
        return path + QStringLiteral(": members [%1] against [%2]")
                          .arg(names.join(QLatin1Char('|')), other.join(QLatin1Char('|')));
    }
    for (const QString& name : names) {
        const QString found = jsonrecordcheck::valueDifference(
            *a->findAttribute(name), a, *b->findAttribute(name), b, path + QLatin1Char('.') + name);
        if (!found.isEmpty()) {
            return found;
        }
    }
    return QString();
}

#endif  // ORQ_TESTS_JSONRECORDCHECK_H
