#ifndef ORQ_CDOCUMENTCHANGES_H
#define ORQ_CDOCUMENTCHANGES_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "controller/CRedfishLib.h"
#include "kintent/CKIntent.h"

// The members one writer changed in a namespace document, down into child
// records: what it must lay over a newer copy of the document when the
// controller refuses its write for having changed meanwhile, so that the
// writer's stale copy of the other members goes nowhere. Values are
// compared and carried in their JSON form, the form both the controller's
// answers and the record files have. "etag" and "isWriteSynced" belong to
// the local record and are never a change. A list the writer only took
// entries out of is a change of those entries: laid over a newer copy it
// takes them out of the newer list, so an entry another writer added
// meanwhile stays.
class CDocumentChanges {
public:
    CDocumentChanges();
    ~CDocumentChanges();
    CDocumentChanges(const CDocumentChanges& other);
    CDocumentChanges& operator=(const CDocumentChanges& other);

    // the members of changed that differ from base: added, changed or gone
    // (entries taken out of a list, down to the whole list gone)
    static CDocumentChanges between(const CKIntent& base, const CKIntent& changed);
    // one member as source holds it (gone when source lacks it)
    static CDocumentChanges ofMember(const QString& member, const CKIntent& source);

    bool isEmpty() const { return m_changes.isEmpty(); }
    // the changed members as "Parent/Child" paths, for the logs
    QStringList paths() const;
    // the same members with the values source holds, gone where it lacks them
    CDocumentChanges takenFrom(const CKIntent& source) const;
    // lays the changes over target, in their order; its class name stays
    void applyTo(CKIntent& target) const;
    // these changes, then later's (laid after them)
    CDocumentChanges then(const CDocumentChanges& later) const;
    // What remains of these changes once written's reached the controller:
    // a change of a member written, or of a member inside one, goes; one of
    // a record holding a member written stays, with written's change of it
    // laid after it.
    CDocumentChanges remainingAfter(const CDocumentChanges& written) const;
    // these changes but those equal to one of these (member and value)
    CDocumentChanges without(const CDocumentChanges& these) const;

    // The changes as the text of a file of their own, and back: empty
    // (nullopt) for a text that is not that form.
    QByteArray toJson() const;
    static std::optional<CDocumentChanges> fromJson(const QByteArray& text);

    // One whole-document write that holds only at the version it was read
    // at: send(body, ifMatch) writes body with If-Match at ifMatch. When
    // another writer changed the document meanwhile (412), refresh(fresh,
    // etag) gives the controller's newer copy and its etag (false when it
    // has none), these changes are laid over it and it is sent again, at
    // most kWholeWriteRounds writes in all. body is what was sent last; the
    // last send's result.
    static constexpr int kWholeWriteRounds = 3;
    template <class Document, class Send, class Refresh>
    int writeInRounds(Document& body, QString ifMatch, Send send, Refresh refresh) const {
        for (int round = 1;; ++round) {
            const int result = send(static_cast<const Document&>(body), ifMatch);
            if (result != CRedfishLib::kCodePreconditionFailed || round == kWholeWriteRounds) {
                return result;
            }
            Document fresh;
            QString freshEtag;
            if (!refresh(fresh, freshEtag)) {
                return result;
            }
            applyTo(fresh);
            body = fresh;
            ifMatch = freshEtag;
        }
    }

    // Whether the two hold the same value for every member both hold, down
    // into child records; the local markers and the service's "@odata."
    // members take no part.
    static bool agree(const CKIntent& a, const CKIntent& b);

private:
    struct Change;
    QList<std::shared_ptr<const Change>> m_changes;
};

#endif  // ORQ_CDOCUMENTCHANGES_H
