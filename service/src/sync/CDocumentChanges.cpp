/*
 * Works out what changed between two JSON records and replays it on a third, so that values
 * written there meanwhile survive. between() turns the difference into a list of changes, each
 * tied to a member path, and applyTo() carries them out in list order, so a later change wins over
 * an earlier one at the same path. The other operations join, filter or refresh such lists, and
 * toJson() and fromJson() carry them as text. They return new lists and leave their inputs alone.
 */
#include "sync/CDocumentChanges.h"

#include <json/json.h>

#include <functional>
#include <memory>
#include <vector>

#include "constants/Constants.h"

// The flags give four kinds: neither sets value, gone alone removes the member, entries alone
// takes list entries out, and both together take the entries out and drop the member if the list
// ends up empty.
struct CDocumentChanges::Change {
    QStringList path;
    // the member removed; for a change of entries, once none is left in it
    bool gone = false;
    // the value set
    Json::Value value;
    // only the entries in removed taken out of the list
    bool entries = false;
    Json::Value removed;
};

namespace {

const char* const kServiceMemberPrefix = "@odata.";

// Goes through the record's text form. Text that does not parse, or is not an object, gives an
// empty object, so callers can walk the result without checking it.
Json::Value jsonOf(const CKIntent& record) {
    const QByteArray text = CKIntent::toJson(&record).toUtf8();
    Json::Value root(Json::objectValue);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    if (reader->parse(text.constData(), text.constData() + text.size(), &parsed, &errors) &&
        parsed.isObject()) {
        root = parsed;
    }
    return root;
}

// These names are bookkeeping of a record, not content. Callers apply the test at the top level
// only; a deeper member of the same name is treated as data.
bool isMarker(const std::string& name) {
    return QString::fromStdString(name) == KEY_ETAG ||
           QString::fromStdString(name) == KEY_IS_WRITE_SYNCED;
}

// equal values; numbers by value, whatever kind the reader gave them
bool same(const Json::Value& a, const Json::Value& b) {
    // Must come before the type test, which would tell a signed 3, an unsigned 3 and 3.0 apart.
    if (a.isNumeric() && b.isNumeric()) {
        if (a.isIntegral() && b.isIntegral()) {
            return a.asLargestInt() == b.asLargestInt();
        }
        return a.asDouble() == b.asDouble();
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.isObject()) {
        if (a.size() != b.size()) {
            return false;
        }
        // Equal sizes and every name of one found in the other mean the same set of names, so one
        // direction is enough.
        for (const std::string& name : a.getMemberNames()) {
            if (!b.isMember(name) || !same(a[name], b[name])) {
                return false;
            }
        }
        return true;
    }
    if (a.isArray()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b;
}

// Compares only what both sides have: {x:1, y:2} and {x:1, z:3} agree. Nested objects follow the
// same rule, while lists and plain values must be equal in full. Members starting with "@odata."
// are passed over at each object level walked here.
bool agreeOn(const Json::Value& a, const Json::Value& b, bool top) {
    for (const std::string& name : a.getMemberNames()) {
        if (!b.isMember(name) || (top && isMarker(name)) ||
            name.compare(0, std::char_traits<char>::length(kServiceMemberPrefix),
                         kServiceMemberPrefix) == 0) {
            continue;
        }
        const Json::Value& left = a[name];
        const Json::Value& right = b[name];
        if (left.isObject() && right.isObject()) {
            if (!agreeOn(left, right, false)) {
                return false;
            }
        } else if (!same(left, right)) {
            return false;
        }
    }
    return true;
}

// Whether after is before with entries taken out (in order, at least one);
// removed gets those entries.
bool takenOut(const Json::Value& before, const Json::Value& after, Json::Value& removed) {
    if (!before.isArray() || !after.isArray() || after.size() >= before.size()) {
        return false;
    }
    // One pass matches after against before in order. [a,b,c] to [a,c] gives removed [b]. For
    // [c,a] only c finds its match, so next ends at 1 instead of 2 and the answer is false.
    // removed is filled even then and means something only on true.
    removed = Json::Value(Json::arrayValue);
    Json::ArrayIndex next = 0;
    for (Json::ArrayIndex i = 0; i < before.size(); ++i) {
        if (next < after.size() && same(before[i], after[next])) {
            ++next;
        } else {
            removed.append(before[i]);
        }
    }
    return next == after.size();
}

// the list without one entry equal to each of removed
Json::Value withoutEntries(const Json::Value& list, const Json::Value& removed) {
    // Each removed entry takes out at most one equal entry: [a,a,b] without [a] is [a,b]. One that
    // the list does not hold has no effect.
    std::vector<bool> used(removed.size(), false);
    Json::Value kept(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        bool taken = false;
        for (Json::ArrayIndex r = 0; r < removed.size() && !taken; ++r) {
            if (!used[r] && same(list[i], removed[r])) {
                used[r] = true;
                taken = true;
            }
        }
        if (!taken) {
            kept.append(list[i]);
        }
    }
    return kept;
}

// path is prefix or lies below it
bool isWithin(const QStringList& path, const QStringList& prefix) {
    // Compares whole steps, so "ab" is not within "a". A path is within itself.
    if (path.size() < prefix.size()) {
        return false;
    }
    for (int i = 0; i < prefix.size(); ++i) {
        if (path.at(i) != prefix.at(i)) {
            return false;
        }
    }
    return true;
}

// the value at the path; null when a step of it is missing
const Json::Value* find(const Json::Value& root, const QStringList& path) {
    // The result points into root and is valid only as long as root lives.
    const Json::Value* at = &root;
    for (const QString& step : path) {
        const std::string name = step.toStdString();
        if (!at->isObject() || !at->isMember(name)) {
            return nullptr;
        }
        at = &(*at)[name];
    }
    return at;
}

}  // namespace

CDocumentChanges::CDocumentChanges() = default;
CDocumentChanges::~CDocumentChanges() = default;
// Copies may share their Change objects, which are const once made.
CDocumentChanges::CDocumentChanges(const CDocumentChanges& other) = default;
CDocumentChanges& CDocumentChanges::operator=(const CDocumentChanges& other) = default;

// Walks both records together and notes the smallest change that explains each difference. Smaller
// changes overwrite less of what someone else wrote to the target.
CDocumentChanges CDocumentChanges::between(const CKIntent& base, const CKIntent& changed) {
    CDocumentChanges changes;
    // A std::function, because the walk calls itself for nested objects.
    const std::function<void(const Json::Value&, const Json::Value&, const QStringList&)> walk =
        [&](const Json::Value& before, const Json::Value& after, const QStringList& path) {
            for (const std::string& name : after.getMemberNames()) {
                if (path.isEmpty() && isMarker(name)) {
                    continue;
                }
                const QStringList at = path + QStringList{QString::fromStdString(name)};
                const bool had = before.isMember(name);
                Json::Value removed;
                // Going into the object instead of setting it whole leaves its other members
                // untouched when the change is applied.
                if (had && before[name].isObject() && after[name].isObject()) {
                    walk(before[name], after[name], at);
                } else if (had && takenOut(before[name], after[name], removed)) {
                    // Only the lost entries are noted. [1,2,3] to [1,3] becomes "take out 2", and
                    // applied to [1,2,3,4] it gives [1,3,4]. A list that grew or was reordered is
                    // set whole by the next branch.
                    changes.m_changes.append(
                        std::make_shared<const Change>(Change{at, false, {}, true, removed}));
                } else if (!had || !same(before[name], after[name])) {
                    changes.m_changes.append(
                        std::make_shared<const Change>(Change{at, false, after[name], false, {}}));
                }
            }
            // The first loop sees only names still present, so removed members need this second
            // one. A removed object is one change at its own path.
            for (const std::string& name : before.getMemberNames()) {
                if (!after.isMember(name) && !(path.isEmpty() && isMarker(name))) {
                    const QStringList at = path + QStringList{QString::fromStdString(name)};
                    // a list gone is every entry read taken out: one added meanwhile stays
                    const bool list = before[name].isArray();
                    changes.m_changes.append(std::make_shared<const Change>(
                        Change{at, true, {}, list, list ? before[name] : Json::Value()}));
                }
            }
        };
    walk(jsonOf(base), jsonOf(changed), QStringList());
    return changes;
}

CDocumentChanges CDocumentChanges::ofMember(const QString& member, const CKIntent& source) {
    CDocumentChanges one;
    // A removal that serves as a placeholder: takenFrom() keeps its path and fills in the member's
    // value, or leaves it a removal if source lacks the member.
    one.m_changes.append(std::make_shared<const Change>(Change{{member}, true, {}, false, {}}));
    return one.takenFrom(source);
}

QStringList CDocumentChanges::paths() const {
    QStringList paths;
    for (const std::shared_ptr<const Change>& change : m_changes) {
        paths.append(change->path.join(QLatin1Char('/')));
    }
    return paths;
}

// Keeps the paths but takes their content from source. A change of list entries thereby turns into
// setting the whole list, or into a removal when source has nothing at the path.
CDocumentChanges CDocumentChanges::takenFrom(const CKIntent& source) const {
    const Json::Value root = jsonOf(source);
    CDocumentChanges taken;
    for (const std::shared_ptr<const Change>& change : m_changes) {
        const Json::Value* value = find(root, change->path);
        taken.m_changes.append(std::make_shared<const Change>(Change{
            change->path, value == nullptr, value == nullptr ? Json::Value() : *value, false, {}}));
    }
    return taken;
}

void CDocumentChanges::applyTo(CKIntent& target) const {
    // Without changes the target is not rebuilt from JSON at all.
    if (m_changes.isEmpty()) {
        return;
    }
    Json::Value root = jsonOf(target);
    for (const std::shared_ptr<const Change>& change : m_changes) {
        Json::Value* at = &root;
        // Walks to the parent of the last step. For a value to set, a missing parent is created
        // and a non-object in the way is replaced: a/b = 1 on {a:5} gives {a:{b:1}}. A removal has
        // nothing to do there and is skipped.
        for (int i = 0; i + 1 < change->path.size(); ++i) {
            const std::string name = change->path.at(i).toStdString();
            // looked up without operator[], which would add a null member
            if (!at->isMember(name) || !(*at)[name].isObject()) {
                if (change->gone || change->entries) {
                    at = nullptr;
                    break;
                }
                (*at)[name] = Json::Value(Json::objectValue);
            }
            at = &(*at)[name];
        }
        if (at == nullptr) {
            continue;
        }
        const std::string leaf = change->path.last().toStdString();
        if (change->entries) {
            // a list the newer copy lacks, or holds no more, is left as it is
            if (!at->isMember(leaf) || !(*at)[leaf].isArray()) {
                continue;
            }
            const Json::Value kept = withoutEntries((*at)[leaf], change->removed);
            // An emptied list goes only if the member itself had been removed; otherwise it stays
            // as an empty list.
            if (kept.empty() && change->gone) {
                at->removeMember(leaf);
            } else {
                (*at)[leaf] = kept;
            }
        } else if (change->gone) {
            at->removeMember(leaf);
        } else {
            (*at)[leaf] = change->value;
        }
    }
    // Read before the target is replaced and set again afterwards. If the JSON gives no record,
    // the target becomes an empty one of the same class.
    const QString className = target.className();
    const KSharedPtr rebuilt = CKIntent::fromJsonValue(root);
    target = rebuilt.isNull() ? CKIntent() : *rebuilt;
    target.setClassName(className);
}

bool CDocumentChanges::agree(const CKIntent& a, const CKIntent& b) {
    return agreeOn(jsonOf(a), jsonOf(b), true);
}

// The order matters: the later changes come last, so applyTo() lets them win.
CDocumentChanges CDocumentChanges::then(const CDocumentChanges& later) const {
    CDocumentChanges joined(*this);
    joined.m_changes.append(later.m_changes);
    return joined;
}

// Drops each change whose path, or a path above it, was written; values play no part. With changes
// a/b and c, writing a leaves only c. The opposite case, a change of a after a/b was written, is
// handled by the second loop.
CDocumentChanges CDocumentChanges::remainingAfter(const CDocumentChanges& written) const {
    CDocumentChanges remaining;
    for (const std::shared_ptr<const Change>& change : m_changes) {
        bool covered = false;
        for (const std::shared_ptr<const Change>& done : written.m_changes) {
            covered = covered || isWithin(change->path, done->path);
        }
        if (!covered) {
            remaining.m_changes.append(change);
        }
    }
    // a record changed whole still holds the older value of a member inside
    // it: the newer one goes after it
    QList<std::shared_ptr<const Change>> inside;
    for (const std::shared_ptr<const Change>& done : written.m_changes) {
        for (const std::shared_ptr<const Change>& change : remaining.m_changes) {
            // Strictly longer, since equal paths were already dropped as covered. For a change of
            // a and a written a/b, the result is a followed by a/b; the break adds it once,
            // however many changes enclose it.
            if (done->path.size() > change->path.size() && isWithin(done->path, change->path)) {
                inside.append(done);
                break;
            }
        }
    }
    remaining.m_changes.append(inside);
    return remaining;
}

CDocumentChanges CDocumentChanges::without(const CDocumentChanges& these) const {
    // Unlike remainingAfter(), this compares the content as well, so a change at the same path
    // with another value is kept.
    const auto equal = [](const Change& a, const Change& b) {
        return a.path == b.path && a.gone == b.gone && a.entries == b.entries &&
               same(a.value, b.value) && same(a.removed, b.removed);
    };
    CDocumentChanges left;
    for (const std::shared_ptr<const Change>& change : m_changes) {
        bool found = false;
        for (const std::shared_ptr<const Change>& other : these.m_changes) {
            found = found || equal(*change, *other);
        }
        if (!found) {
            left.m_changes.append(change);
        }
    }
    return left;
}

namespace {

const char* const kChangesMember = "changes";
const char* const kPathMember = "path";
const char* const kValueMember = "value";
const char* const kGoneMember = "gone";
const char* const kRemovedMember = "removed";

}  // namespace

// The members present tell the kinds apart: setting a/b to 1 gives
// {"changes":[{"path":["a","b"],"value":1}]}. The path is a list of steps, so a "/" inside a name
// survives, which the joined form of paths() cannot promise.
QByteArray CDocumentChanges::toJson() const {
    Json::Value list(Json::arrayValue);
    for (const std::shared_ptr<const Change>& change : m_changes) {
        Json::Value entry(Json::objectValue);
        Json::Value path(Json::arrayValue);
        for (const QString& step : change->path) {
            path.append(step.toStdString());
        }
        entry[kPathMember] = path;
        if (change->entries) {
            entry[kRemovedMember] = change->removed;
        } else if (!change->gone) {
            entry[kValueMember] = change->value;
        }
        if (change->gone) {
            entry[kGoneMember] = true;
        }
        list.append(entry);
    }
    Json::Value root(Json::objectValue);
    root[kChangesMember] = list;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return QByteArray::fromStdString(Json::writeString(builder, root));
}

// All or nothing: one malformed entry rejects the whole text, so a partly read list is never
// returned.
std::optional<CDocumentChanges> CDocumentChanges::fromJson(const QByteArray& text) {
    Json::CharReaderBuilder builder;
    // Strict mode refuses comments, duplicate keys and text after the root value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value root;
    if (!reader->parse(text.constData(), text.constData() + text.size(), &root, &errors) ||
        !root.isObject() || !root[kChangesMember].isArray()) {
        return std::nullopt;
    }
    CDocumentChanges changes;
    for (const Json::Value& entry : root[kChangesMember]) {
        if (!entry.isObject() || !entry[kPathMember].isArray() || entry[kPathMember].empty()) {
            return std::nullopt;
        }
        Change change;
        for (const Json::Value& step : entry[kPathMember]) {
            // An empty step is refused, as is an empty path above; applyTo() relies on there being
            // a last step.
            if (!step.isString() || step.asString().empty()) {
                return std::nullopt;
            }
            change.path.append(QString::fromStdString(step.asString()));
        }
        const bool hasValue = entry.isMember(kValueMember);
        change.entries = entry.isMember(kRemovedMember);
        if (entry.isMember(kGoneMember) && !entry[kGoneMember].isBool()) {
            return std::nullopt;
        }
        // A missing "gone" reads as null, which asBool() turns into false.
        change.gone = entry[kGoneMember].asBool();
        // Accepts just the combinations toJson() writes: a value alone, "gone" alone, or a
        // "removed" list with or without "gone". A null value still counts as a value, because
        // membership is tested and not content.
        if ((hasValue && (change.entries || change.gone)) ||
            (!hasValue && !change.entries && !change.gone) ||
            (change.entries && !entry[kRemovedMember].isArray())) {
            return std::nullopt;
        }
        if (hasValue) {
            change.value = entry[kValueMember];
        }
        if (change.entries) {
            change.removed = entry[kRemovedMember];
        }
        changes.m_changes.append(std::make_shared<const Change>(change));
    }
    return changes;
}
