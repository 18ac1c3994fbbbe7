/*
 * Implements the in-memory half of the record: a hash from member names to heap-allocated variants
 * that the record owns. Scalar, list and record setters end in storeValue, which fixes a member's
 * kind at its first store and refuses most later changes of kind. Getters look the variant up with
 * findAttribute and report success through an optional flag. Child records go in as clones whose
 * parent link points back here, while the getters hand out the stored records themselves. Copying
 * a record goes through copyFrom, which expects the attribute hash to be empty.
 */
#include "kintent/CKIntent.h"

#include <cmath>
#include <cstring>

#include "kintent/CKIntentKind.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// The cast is unchecked, so a caller must first have compared kindOf(value) with the kind that
// belongs to T.
template <class T>
T* stored(QVariant* value) {
    // data() detaches the variant, so the list can be changed in place
    return static_cast<T*>(value->data());
}

// The read-only counterpart goes through constData(), which does not detach, so reading a large
// list copies nothing. The reference is good only while the variant lives and keeps its value. The
// kind must have been checked here too.
template <class T>
const T& storedConst(const QVariant* value) {
    return *static_cast<const T*>(value->constData());
}

// Lets callers pass a null ok when they don't care about the outcome.
void setOk(bool* ok, bool value) {
    if (ok != nullptr) {
        *ok = value;
    }
}

// a double that has a 64-bit integer with the fraction dropped
bool fitsLongLong(double value) {
    // The upper bound is exclusive because 2^63 - 1 has no exact double: the nearest one is 2^63,
    // already one too large. The lower bound, -2^63, is exact and does fit. Casting a double
    // outside this range to an integer is undefined behaviour, so the check has to come before the
    // cast.
    return std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0;
}

}  // namespace

// The order matters: declareStandardMembers addresses the names by position, the first two as
// integers and the other three as strings. copyAttributesTo uses the same list to decide what to
// leave out.
const QStringList& CKIntent::standardMembers() {
    static const QStringList s_names = {QStringLiteral("h_id"), QStringLiteral("attachable_id"),
                                        QStringLiteral("attachable_type"),
                                        QStringLiteral("created_at"), QStringLiteral("update_at")};
    return s_names;
}

CKIntent::CKIntent() : m_className(QStringLiteral("CKIntent")) {}

CKIntent::CKIntent(const QString& className) : m_className(className) {}

// The attribute hash of a record under construction is empty, as copyFrom requires.
CKIntent::CKIntent(const CKIntent& other) {
    copyFrom(other);
}

CKIntent& CKIntent::operator=(const CKIntent& other) {
    // Without this test clear() would wipe the source before it could be copied.
    if (&other == this) {
        return *this;
    }
    // copyFrom only adds or replaces entries, so members that the source lacks would survive if
    // the old ones were not dropped first.
    clear();
    copyFrom(other);
    return *this;
}

CKIntent::~CKIntent() {
    clear();
}

// The caller owns the returned record; adoptClone and copyFrom put it into a shared pointer at
// once. Both rely on the call being virtual to keep the record class of a child.
CKIntent* CKIntent::clone() const {
    return new CKIntent(*this);
}

CKIntent* CKIntent::createInstance() const {
    return new CKIntent();
}

// ---- identity ----------------------------------------------------------------

void CKIntent::enableActiveRecord() {
    declareStandardMembers();
    m_activeRecord = true;
}

// Creates the members on a new record and resets them on an existing one, since storing the same
// kind replaces the value. adoptClone depends on the second effect to turn a stored record's copy
// into a new one with h_id -1.
void CKIntent::declareStandardMembers() {
    const QStringList& names = standardMembers();
    setInt(names[0], -1);
    setInt(names[1], -1);
    setString(names[2], QString(""));
    setString(names[3], QString(""));
    setString(names[4], QString(""));
}

// Names that are absent are passed over. The active-record flag keeps its value.
void CKIntent::removeStandardMembers() {
    for (const QString& name : standardMembers()) {
        removeAttribute(name);
    }
}

void CKIntent::clear() {
    m_className = QString("");
    m_parent = nullptr;
    // The hash holds plain pointers, so its variants must be deleted before the entries are
    // dropped. Deleting a variant with a child releases one shared reference; the child itself
    // lives on if a caller still holds it.
    qDeleteAll(m_attributes);
    m_attributes.clear();
}

// ---- scalar getters ------------------------------------------------------------

QString CKIntent::getString(const QString& name, bool* ok) const {
    // Failure is reported up front, so an early return needs no further work; success is set only
    // once the value is known to be readable. The other scalar getters follow the same pattern.
    setOk(ok, false);
    const QVariant* value = findAttribute(name);
    if (value == nullptr ||
        (value->userType() != QMetaType::QString && !value->canConvert(QMetaType::QString))) {
        return QString();
    }
    setOk(ok, true);
    return value->toString();
}

qlonglong CKIntent::getLongLong(const QString& name, bool* ok) const {
    setOk(ok, false);
    const QVariant* value = findAttribute(name);
    // canConvert judges the type, not the content. A string member holding "abc" passes, and is
    // then read as 0 with ok true.
    if (value == nullptr ||
        (value->userType() != QMetaType::LongLong && !value->canConvert(QMetaType::LongLong))) {
        return kMissingInteger;
    }
    setOk(ok, true);
    return value->toLongLong();
}

// Only the low 32 bits survive the cast: 4294967297 is read as 1. The sentinel kMissingInteger
// fits into an int and comes through unchanged.
int CKIntent::getInt(const QString& name, bool* ok) const {
    return static_cast<int>(getLongLong(name, ok));
}

// The failure value false is also a valid value, so only ok tells an absent member from one that
// is false.
bool CKIntent::getBool(const QString& name, bool* ok) const {
    setOk(ok, false);
    const QVariant* value = findAttribute(name);
    if (value == nullptr ||
        (value->userType() != QMetaType::Bool && !value->canConvert(QMetaType::Bool))) {
        return false;
    }
    setOk(ok, true);
    return value->toBool();
}

double CKIntent::getDouble(const QString& name, bool* ok) const {
    setOk(ok, false);
    const QVariant* value = findAttribute(name);
    if (value == nullptr ||
        (value->userType() != QMetaType::Double && !value->canConvert(QMetaType::Double))) {
        return kMissingDouble;
    }
    setOk(ok, true);
    return value->toDouble();
}

// ---- list and record getters ---------------------------------------------------

namespace {

// Lists and children are not converted: another kind gives a default-constructed T, which is an
// empty list or a null pointer. The returned list is an implicitly shared copy, so changing it
// leaves the record alone, but the records inside a KIntentList are the stored ones.
template <class T>
T listOf(const QVariant* value, Kind kind, bool* ok) {
    if (kindOf(value) != kind) {
        setOk(ok, false);
        return T();
    }
    setOk(ok, true);
    return storedConst<T>(value);
}

// E is deduced from the failure value, which lets each list kind bring its own sentinel. A wrong
// kind and an index out of range give the same failure.
template <class T, class E>
E elementOf(const QVariant* value, Kind kind, qint64 index, const E& failure, bool* ok) {
    setOk(ok, false);
    if (kindOf(value) != kind) {
        return failure;
    }
    const T& list = storedConst<T>(value);
    // The range is tested on the 64-bit index before it is narrowed for at(). Narrowed first,
    // 4294967296 would become 0 and wrongly hit the first element.
    if (index < 0 || index >= list.size()) {
        return failure;
    }
    setOk(ok, true);
    return list.at(static_cast<int>(index));
}

}  // namespace

QStringList CKIntent::getStringList(const QString& name, bool* ok) const {
    return listOf<QStringList>(findAttribute(name), Kind::StringList, ok);
}

IntList CKIntent::getIntList(const QString& name, bool* ok) const {
    return listOf<IntList>(findAttribute(name), Kind::IntList, ok);
}

DoubleList CKIntent::getDoubleList(const QString& name, bool* ok) const {
    return listOf<DoubleList>(findAttribute(name), Kind::DoubleList, ok);
}

BoolList CKIntent::getBoolList(const QString& name, bool* ok) const {
    return listOf<BoolList>(findAttribute(name), Kind::BoolList, ok);
}

KIntentList CKIntent::getIntentList(const QString& name, bool* ok) const {
    return listOf<KIntentList>(findAttribute(name), Kind::IntentList, ok);
}

KSharedPtr CKIntent::getChild(const QString& name, bool* ok) const {
    return listOf<KSharedPtr>(findAttribute(name), Kind::Child, ok);
}

KSharedPtr CKIntent::getIntentListAt(const QString& name, qint64 index, bool* ok) const {
    return elementOf<KIntentList>(findAttribute(name), Kind::IntentList, index, KSharedPtr(), ok);
}

// The sentinel here is kMissingIntListElement, -32768, and not the kMissingInteger of the scalar
// getters.
qlonglong CKIntent::getIntListAt(const QString& name, qint64 index, bool* ok) const {
    return elementOf<IntList>(findAttribute(name), Kind::IntList, index, kMissingIntListElement,
                              ok);
}

double CKIntent::getDoubleListAt(const QString& name, qint64 index, bool* ok) const {
    return elementOf<DoubleList>(findAttribute(name), Kind::DoubleList, index, kMissingDouble, ok);
}

bool CKIntent::getBoolListAt(const QString& name, qint64 index, bool* ok) const {
    return elementOf<BoolList>(findAttribute(name), Kind::BoolList, index, false, ok);
}

QString CKIntent::getStringListAt(const QString& name, qint64 index, bool* ok) const {
    return elementOf<QStringList>(findAttribute(name), Kind::StringList, index, QString(""), ok);
}

// ---- setters -------------------------------------------------------------------

bool CKIntent::storeValue(const QString& name, const QVariant& value) {
    // The setters rely on this check for their refusal of empty names; those that clone records
    // also test earlier, to save the cloning.
    if (name.isEmpty()) {
        return false;
    }
    const auto found = m_attributes.constFind(name);
    // The first store creates the member, and the kind of this value becomes its declared kind.
    // The record owns the new variant until removeAttribute, clear or a replacing copyFrom deletes
    // it.
    if (found == m_attributes.constEnd()) {
        m_attributes.insert(name, new QVariant(value));
        return true;
    }
    QVariant* current = found.value();
    const Kind have = kindOf(*current);
    const Kind given = kindOf(value);
    // The value is assigned into the existing variant, so a pointer obtained from findAttribute
    // stays valid across a set.
    if (have == given) {
        *current = value;
        return true;
    }
    // the numeric kinds store into each other's declared kind
    if (given == Kind::LongLong && have == Kind::Double) {
        *current = QVariant(static_cast<double>(value.toLongLong()));
        return true;
    }
    // The fraction is dropped toward zero: 2.9 stored into an integer member becomes 2, and -2.9
    // becomes -2. In the other direction the integer 3 becomes 3.0.
    if (given == Kind::Double && have == Kind::LongLong) {
        const double number = value.toDouble();
        // NaN, infinities and values beyond 64 bits have no integer to store
        if (!fitsLongLong(number)) {
            return false;
        }
        *current = QVariant(static_cast<qlonglong>(number));
        return true;
    }
    // For any other pair of kinds the old value stays untouched.
    return false;
}

bool CKIntent::setString(const QString& name, const QString& value) {
    return storeValue(name, QVariant(value));
}

// A null pointer stores a null string, so the member is still created with the string kind.
bool CKIntent::setString(const QString& name, const char* value) {
    return storeValue(name, QVariant(value == nullptr ? QString() : QString::fromUtf8(value)));
}

bool CKIntent::setString(const QString& name, const std::string& value) {
    return storeValue(name, QVariant(QString::fromUtf8(value.c_str())));
}

bool CKIntent::setLongLong(const QString& name, qlonglong value) {
    return storeValue(name, QVariant(value));
}

// Widened to 64 bits so that both integer setters declare the same kind.
bool CKIntent::setInt(const QString& name, int value) {
    return setLongLong(name, static_cast<qlonglong>(value));
}

bool CKIntent::setBool(const QString& name, bool value) {
    return storeValue(name, QVariant(value));
}

bool CKIntent::setDouble(const QString& name, double value) {
    return storeValue(name, QVariant(value));
}

bool CKIntent::setStringList(const QString& name, const QStringList& value) {
    return storeValue(name, QVariant(value));
}

// The number lists and record pointers need fromValue, as QVariant has no constructor for them;
// QStringList has one.
bool CKIntent::setIntList(const QString& name, const IntList& value) {
    return storeValue(name, QVariant::fromValue(value));
}

bool CKIntent::setDoubleList(const QString& name, const DoubleList& value) {
    return storeValue(name, QVariant::fromValue(value));
}

bool CKIntent::setBoolList(const QString& name, const BoolList& value) {
    return storeValue(name, QVariant::fromValue(value));
}

// Clones a record for storage in this one. With resetIdentity an active-record clone gets h_id -1
// and empty time stamps, but only the clone itself: records nested inside it keep their ids.
KSharedPtr CKIntent::adoptClone(const CKIntent* record, bool resetIdentity) {
    KSharedPtr copy(record->clone());
    if (copy.isNull()) {
        return copy;
    }
    if (copy->m_activeRecord && resetIdentity) {
        copy->declareStandardMembers();
    }
    // Must follow the cloning, because a clone starts with the parent link of its source.
    copy->m_parent = this;
    return copy;
}

bool CKIntent::setChild(const QString& name, const KSharedPtr& child, bool resetIdentity) {
    return setChild(name, child.data(), resetIdentity);
}

// Later changes to the caller's record don't reach the stored child; to edit that one, fetch it
// with getChild.
bool CKIntent::setChild(const QString& name, const CKIntent* child, bool resetIdentity) {
    if (child == nullptr || name.isEmpty()) {
        return false;
    }
    // The shared pointer owns the clone, so it is freed if storeValue refuses it, for example
    // because the name was declared as a string.
    const KSharedPtr copy = adoptClone(child, resetIdentity);
    if (copy.isNull()) {
        return false;
    }
    return storeValue(name, QVariant::fromValue(copy));
}

bool CKIntent::setIntentList(const QString& name, const KIntentList& list, bool resetIdentity) {
    if (name.isEmpty()) {
        return false;
    }
    KIntentList copies;
    copies.reserve(list.size());
    for (const KSharedPtr& element : list) {
        // Null elements are dropped, so positions can shift: a list of A, null, B is stored as A,
        // B. An empty result is still stored and declares the member as a record list.
        if (element.isNull()) {
            continue;
        }
        const KSharedPtr copy = adoptClone(element.data(), resetIdentity);
        if (!copy.isNull()) {
            copies.append(copy);
        }
    }
    return storeValue(name, QVariant::fromValue(copies));
}

// ---- appending -------------------------------------------------------------------

bool CKIntent::appendToStringList(const QString& name, const QString& value) {
    QVariant* current = findAttribute(name);
    if (kindOf(current) != Kind::StringList) {
        return false;
    }
    stored<QStringList>(current)->append(value);
    return true;
}

bool CKIntent::appendToIntList(const QString& name, qlonglong value) {
    QVariant* current = findAttribute(name);
    if (kindOf(current) != Kind::IntList) {
        return false;
    }
    stored<IntList>(current)->append(value);
    return true;
}

// An integer list is refused here: the exchange between integers and doubles in storeValue applies
// to single values only.
bool CKIntent::appendToDoubleList(const QString& name, double value) {
    QVariant* current = findAttribute(name);
    if (kindOf(current) != Kind::DoubleList) {
        return false;
    }
    stored<DoubleList>(current)->append(value);
    return true;
}

bool CKIntent::appendToBoolList(const QString& name, bool value) {
    QVariant* current = findAttribute(name);
    if (kindOf(current) != Kind::BoolList) {
        return false;
    }
    stored<BoolList>(current)->append(value);
    return true;
}

bool CKIntent::appendToIntentList(const QString& name, const KSharedPtr& record,
                                  bool resetIdentity) {
    return appendToIntentList(name, record.data(), resetIdentity);
}

bool CKIntent::appendToIntentList(const QString& name, const CKIntent* record, bool resetIdentity) {
    QVariant* current = findAttribute(name);
    // Tested before the clone is made, so a refused append costs no deep copy. A null record is a
    // failure here, whereas setIntentList skips it.
    if (record == nullptr || kindOf(current) != Kind::IntentList) {
        return false;
    }
    // The clone is complete before the list grows, so appending a record to one of its own lists
    // stores its state from before the append.
    const KSharedPtr copy = adoptClone(record, resetIdentity);
    if (copy.isNull()) {
        return false;
    }
    stored<KIntentList>(current)->append(copy);
    return true;
}

// ---- structure -------------------------------------------------------------------

bool CKIntent::hasAttribute(const QString& name) const {
    return !name.isEmpty() && m_attributes.contains(name);
}

// The method is const but the result is writable, and a write through it bypasses the kind rules
// of storeValue. The pointer dangles once the member is removed, converted or cleared.
QVariant* CKIntent::findAttribute(const QString& name) const {
    if (name.isEmpty()) {
        return nullptr;
    }
    return m_attributes.value(name, nullptr);
}

bool CKIntent::removeAttribute(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    // take() unhooks the entry before the variant is deleted, so the hash never holds a pointer to
    // freed memory. A null result means that the name was not there.
    QVariant* value = m_attributes.take(name);
    if (value == nullptr) {
        return false;
    }
    delete value;
    return true;
}

int CKIntent::attributeType(const QString& name) const {
    const QVariant* value = findAttribute(name);
    return value == nullptr ? 0 : value->userType();
}

QStringList CKIntent::attributeNames() const {
    return m_attributes.keys();
}

// An empty list gives 0, which keeps it apart from the -1 of a member that is no list. A child
// record counts as no list.
qint64 CKIntent::listSize(const QString& name) const {
    const QVariant* value = findAttribute(name);
    switch (kindOf(value)) {
        case Kind::StringList:
            return storedConst<QStringList>(value).size();
        case Kind::IntList:
            return storedConst<IntList>(value).size();
        case Kind::DoubleList:
            return storedConst<DoubleList>(value).size();
        case Kind::BoolList:
            return storedConst<BoolList>(value).size();
        case Kind::IntentList:
            return storedConst<KIntentList>(value).size();
        default:
            return -1;
    }
}

// Every case works in the same order: copy the value out, remove the member, store the list. The
// copy comes first because the removal deletes the variant behind value, and the removal is needed
// because storeValue refuses a list over a single value. An integer member 5 ends up as the
// integer list {5}.
bool CKIntent::toListAttribute(const QString& name) {
    const QVariant* value = findAttribute(name);
    const Kind kind = kindOf(value);
    if (kind == Kind::None || isList(kind)) {
        return false;
    }
    switch (kind) {
        case Kind::Child: {
            // This local pointer keeps the child alive through the removal. setIntentList then
            // stores a clone with its identity kept, so a pointer fetched earlier with getChild no
            // longer refers to the stored record. A null child gives an empty list.
            const KSharedPtr child = storedConst<KSharedPtr>(value);
            removeAttribute(name);
            return setIntentList(name, child.isNull() ? KIntentList() : KIntentList{child}, false);
        }
        case Kind::Double: {
            const double number = value->toDouble();
            removeAttribute(name);
            return setDoubleList(name, DoubleList{number});
        }
        case Kind::String: {
            const QString text = value->toString();
            removeAttribute(name);
            return setStringList(name, QStringList{text});
        }
        case Kind::LongLong: {
            const qlonglong number = value->toLongLong();
            removeAttribute(name);
            return setIntList(name, IntList{number});
        }
        case Kind::Bool: {
            const bool flag = value->toBool();
            removeAttribute(name);
            return setBoolList(name, BoolList{flag});
        }
        default:
            return false;
    }
}

// Gives a member a new scalar kind, which the setters cannot do. The conversion follows QVariant:
// the text "12" becomes the integer 12, and a text that is no number becomes 0, still with the
// result true.
bool CKIntent::convertAttribute(const QString& name, int metaTypeId) {
    QVariant* value = findAttribute(name);
    if (value == nullptr) {
        return false;
    }
    // Comes before the scalar test, so asking for the type a member already has succeeds for lists
    // and children too.
    if (value->userType() == metaTypeId) {
        return true;
    }
    const Kind kind = kindOf(*value);
    if (kind != Kind::Bool && kind != Kind::LongLong && kind != Kind::Double &&
        kind != Kind::String) {
        return false;
    }
    QVariant converted;
    // Only the four scalar kinds the record works with are accepted as targets; QMetaType::Int,
    // for one, is refused. The refusal happens before the removal below, so the old value is kept.
    switch (metaTypeId) {
        case QMetaType::LongLong:
            converted = QVariant(value->toLongLong());
            break;
        case QMetaType::Bool:
            converted = QVariant(value->toBool());
            break;
        case QMetaType::Double:
            converted = QVariant(value->toDouble());
            break;
        case QMetaType::QString:
            converted = QVariant(value->toString());
            break;
        default:
            return false;
    }
    // The converted value is already in its own variant, so deleting the old one is harmless.
    // Inserting a fresh entry gives the member its new kind.
    removeAttribute(name);
    m_attributes.insert(name, new QVariant(converted));
    return true;
}

// The member must be declared first and be a scalar. A second call with the same name returns
// false and leaves the list as it is.
bool CKIntent::addUniqueMember(const QString& name) {
    const Kind kind = kindOf(findAttribute(name));
    if (kind != Kind::Bool && kind != Kind::LongLong && kind != Kind::Double &&
        kind != Kind::String) {
        return false;
    }
    if (m_uniqueMembers.contains(name)) {
        return false;
    }
    m_uniqueMembers.append(name);
    return true;
}

bool CKIntent::copyAttributesTo(const KSharedPtr& target, const QStringList& excluded) const {
    if (target.isNull()) {
        return false;
    }
    bool any = false;
    bool ok = false;
    const QStringList& standard = standardMembers();
    for (auto it = m_attributes.constBegin(); it != m_attributes.constEnd(); ++it) {
        const QString& name = it.key();
        if (standard.contains(name) || name.contains(QLatin1String("__attr")) ||
            excluded.contains(name)) {
            continue;
        }
        // Set before the store is tried, so the result says that a member qualified for copying,
        // not that the target accepted it.
        any = true;
        const QVariant* value = it.value();
        // a refusal by the target's declared kind is part of the contract
        switch (kindOf(*value)) {
            case Kind::Bool:
                target->setBool(name, getBool(name, &ok));
                break;
            case Kind::LongLong:
                // all 64 bits; the 32-bit accessors would cut large values
                target->setLongLong(name, getLongLong(name, &ok));
                break;
            case Kind::Double:
                target->setDouble(name, getDouble(name, &ok));
                break;
            case Kind::String:
                target->setString(name, getString(name, &ok));
                break;
            case Kind::StringList:
                target->setStringList(name, getStringList(name, &ok));
                break;
            case Kind::IntList:
                target->setIntList(name, getIntList(name, &ok));
                break;
            case Kind::DoubleList:
                target->setDoubleList(name, getDoubleList(name, &ok));
                break;
            case Kind::BoolList:
                target->setBoolList(name, getBoolList(name, &ok));
                break;
            case Kind::IntentList:
                // Child records arrive as clones with their identity reset, so active records
                // among them count as never stored in the target's graph.
                target->setIntentList(name, getIntentList(name, &ok), true);
                break;
            case Kind::Child:
                target->setChild(name, getChild(name, &ok), true);
                break;
            default:
                break;
        }
    }
    return any;
}

// The source has to be tested here because the call goes through it; copyAttributesTo tests the
// target itself.
bool CKIntent::copyAttributes(const KSharedPtr& source, const KSharedPtr& target,
                              const QStringList& excluded) {
    if (source.isNull()) {
        return false;
    }
    return source->copyAttributesTo(target, excluded);
}

// ---- deep copy -------------------------------------------------------------------

void CKIntent::copyFrom(const CKIntent& source) {
    // The copy starts with the same parent as its source, though that parent does not hold it.
    // adoptClone and the child cases below overwrite the link for records they store.
    m_parent = source.m_parent;
    m_className = source.m_className;
    m_activeRecord = source.m_activeRecord;
    m_uniqueMembers = source.m_uniqueMembers;
    m_attributes.reserve(source.m_attributes.size());
    for (auto it = source.m_attributes.constBegin(); it != source.m_attributes.constEnd(); ++it) {
        const QVariant* value = it.value();
        QVariant* copy = nullptr;
        switch (kindOf(*value)) {
            // Copying the variant would copy only the shared pointer, leaving both records with
            // one common child. The child is cloned instead, which repeats this copy at every
            // level below.
            case Kind::Child: {
                const KSharedPtr& child = storedConst<KSharedPtr>(value);
                KSharedPtr childCopy;
                if (!child.isNull()) {
                    childCopy = KSharedPtr(child->clone());
                    if (!childCopy.isNull()) {
                        childCopy->m_parent = this;
                    }
                }
                // A null child is stored as a null pointer, so the member and its kind still exist
                // in the copy.
                copy = new QVariant(QVariant::fromValue(childCopy));
                break;
            }
            case Kind::IntentList: {
                const KIntentList& list = storedConst<KIntentList>(value);
                KIntentList listCopy;
                listCopy.reserve(list.size());
                for (const KSharedPtr& element : list) {
                    // As in setIntentList, null elements are left out, so the copied list can be
                    // shorter than the source's.
                    if (element.isNull()) {
                        continue;
                    }
                    KSharedPtr elementCopy(element->clone());
                    if (!elementCopy.isNull()) {
                        elementCopy->m_parent = this;
                        listCopy.append(elementCopy);
                    }
                }
                copy = new QVariant(QVariant::fromValue(listCopy));
                break;
            }
            default:
                // the number lists are implicitly shared values: a copy of the
                // variant is a copy of the list
                copy = new QVariant(*value);
                break;
        }
        // insert() would overwrite the pointer of an entry with the same name and leak its
        // variant. Deleting null does nothing, which covers the usual case of an empty hash.
        delete m_attributes.value(it.key(), nullptr);
        m_attributes.insert(it.key(), copy);
    }
}
