#ifndef ORQ_CORQMETADATAINTERFACE_H
#define ORQ_CORQMETADATAINTERFACE_H

#include <QString>

#include "kintent/CKIntent.h"

class CTQSInterface;
class CJsonInterface;

// Typed reads and writes of the agent's state, served from the local records
// and the controller's namespaces. This is its least form: typed reads of
// the local record files; the live namespaces read as unavailable and there
// are no writes until the synchronisation is built.
class CORQMetadataInterface {
public:
    // keeps both pointers (not owned)
    CORQMetadataInterface(CTQSInterface* tqsInterface, CJsonInterface* jsonInterface, bool offline);
    ~CORQMetadataInterface();
    CORQMetadataInterface(const CORQMetadataInterface&) = delete;
    CORQMetadataInterface& operator=(const CORQMetadataInterface&) = delete;

    CTQSInterface* tqsInterface() const { return m_tqsInterface; }
    CJsonInterface* jsonInterface() const { return m_jsonInterface; }
    bool isOffline() const { return m_offline; }

    // the local record class of a namespace id; any other id names a record
    // file of its own
    static QString recordClassName(const QString& id);
    // A member of the namespace's record, the record file read afresh each
    // time. A record that cannot be read gives an empty text, 0, false or
    // null; a missing member an empty text, -3276890, false or null.
    QString getString(const QString& id, const QString& member) const;
    int getInteger(const QString& id, const QString& member) const;
    bool getBool(const QString& id, const QString& member) const;
    KSharedPtr getRecord(const QString& id, const QString& member) const;

    // Records the agent's current additional message (split: the arguments
    // are split at every ","); 0 on success. Least form: no write reaches
    // the controller yet, so it logs the failure and gives 1.
    int setAdditionalMessageIds(const QString& messageId, const QString& arguments, bool split);

private:
    CTQSInterface* m_tqsInterface = nullptr;
    CJsonInterface* m_jsonInterface = nullptr;
    bool m_offline = false;
};

#endif  // ORQ_CORQMETADATAINTERFACE_H
