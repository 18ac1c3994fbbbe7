#ifndef ORQ_CDOCUMENTCHANGES_H
#define ORQ_CDOCUMENTCHANGES_H

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "kintent/CKIntent.h"

// The members one writer changed in a namespace document, down into child
// records: what it must lay over a newer copy of the document when the
// controller refuses its write for having changed meanwhile, so that the
// writer's stale copy of the other members goes nowhere. Values are
// compared and carried in their JSON form, the form both the controller's
// answers and the record files have. "etag" and "isWriteSynced" belong to
// the local record and are never a change.
class CDocumentChanges {
public:
    CDocumentChanges();
    ~CDocumentChanges();
    CDocumentChanges(const CDocumentChanges& other);
    CDocumentChanges& operator=(const CDocumentChanges& other);

    // the members of changed that differ from base: added, changed or gone
    static CDocumentChanges between(const CKIntent& base, const CKIntent& changed);
    // one member as source holds it (gone when source lacks it)
    static CDocumentChanges ofMember(const QString& member, const CKIntent& source);

    bool isEmpty() const { return m_changes.isEmpty(); }
    // the changed members as "Parent/Child" paths, for the logs
    QStringList paths() const;
    // the same members with the values source holds, gone where it lacks them
    CDocumentChanges takenFrom(const CKIntent& source) const;
    // lays the changes over target; its class name stays
    void applyTo(CKIntent& target) const;

    // Whether the two hold the same value for every member both hold, down
    // into child records; the local markers and the service's "@odata."
    // members take no part.
    static bool agree(const CKIntent& a, const CKIntent& b);

private:
    struct Change;
    QList<std::shared_ptr<const Change>> m_changes;
};

#endif  // ORQ_CDOCUMENTCHANGES_H
