#include "sync/CDocumentChanges.h"

#include <json/json.h>

#include <functional>
#include <memory>

#include "constants/Constants.h"

struct CDocumentChanges::Change {
    QStringList path;
    bool gone = false;
    Json::Value value;
};

namespace {

const char* const kServiceMemberPrefix = "@odata.";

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

bool isMarker(const std::string& name) {
    return QString::fromStdString(name) == KEY_ETAG ||
           QString::fromStdString(name) == KEY_IS_WRITE_SYNCED;
}

// equal values; numbers by value, whatever kind the reader gave them
bool same(const Json::Value& a, const Json::Value& b) {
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

// the value at the path; null when a step of it is missing
const Json::Value* find(const Json::Value& root, const QStringList& path) {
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
CDocumentChanges::CDocumentChanges(const CDocumentChanges& other) = default;
CDocumentChanges& CDocumentChanges::operator=(const CDocumentChanges& other) = default;

CDocumentChanges CDocumentChanges::between(const CKIntent& base, const CKIntent& changed) {
    CDocumentChanges changes;
    const std::function<void(const Json::Value&, const Json::Value&, const QStringList&)> walk =
        [&](const Json::Value& before, const Json::Value& after, const QStringList& path) {
            for (const std::string& name : after.getMemberNames()) {
                if (path.isEmpty() && isMarker(name)) {
                    continue;
                }
                const QStringList at = path + QStringList{QString::fromStdString(name)};
                const bool had = before.isMember(name);
                if (had && before[name].isObject() && after[name].isObject()) {
                    walk(before[name], after[name], at);
                } else if (!had || !same(before[name], after[name])) {
                    changes.m_changes.append(
                        std::make_shared<const Change>(Change{at, false, after[name]}));
                }
            }
            for (const std::string& name : before.getMemberNames()) {
                if (!after.isMember(name) && !(path.isEmpty() && isMarker(name))) {
                    changes.m_changes.append(std::make_shared<const Change>(
                        Change{path + QStringList{QString::fromStdString(name)}, true, {}}));
                }
            }
        };
    walk(jsonOf(base), jsonOf(changed), QStringList());
    return changes;
}

CDocumentChanges CDocumentChanges::ofMember(const QString& member, const CKIntent& source) {
    CDocumentChanges one;
    one.m_changes.append(std::make_shared<const Change>(Change{{member}, true, {}}));
    return one.takenFrom(source);
}

QStringList CDocumentChanges::paths() const {
    QStringList paths;
    for (const std::shared_ptr<const Change>& change : m_changes) {
        paths.append(change->path.join(QLatin1Char('/')));
    }
    return paths;
}

CDocumentChanges CDocumentChanges::takenFrom(const CKIntent& source) const {
    const Json::Value root = jsonOf(source);
    CDocumentChanges taken;
    for (const std::shared_ptr<const Change>& change : m_changes) {
        const Json::Value* value = find(root, change->path);
        taken.m_changes.append(std::make_shared<const Change>(
            Change{change->path, value == nullptr, value == nullptr ? Json::Value() : *value}));
    }
    return taken;
}

void CDocumentChanges::applyTo(CKIntent& target) const {
    if (m_changes.isEmpty()) {
        return;
    }
    Json::Value root = jsonOf(target);
    for (const std::shared_ptr<const Change>& change : m_changes) {
        Json::Value* at = &root;
        for (int i = 0; i + 1 < change->path.size(); ++i) {
            const std::string name = change->path.at(i).toStdString();
            // looked up without operator[], which would add a null member
            if (!at->isMember(name) || !(*at)[name].isObject()) {
                if (change->gone) {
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
        if (change->gone) {
            at->removeMember(leaf);
        } else {
            (*at)[leaf] = change->value;
        }
    }
    const QString className = target.className();
    const KSharedPtr rebuilt = CKIntent::fromJsonValue(root);
    target = rebuilt.isNull() ? CKIntent() : *rebuilt;
    target.setClassName(className);
}

bool CDocumentChanges::agree(const CKIntent& a, const CKIntent& b) {
    return agreeOn(jsonOf(a), jsonOf(b), true);
}
