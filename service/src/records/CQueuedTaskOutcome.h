#ifndef ORQ_CQUEUEDTASKOUTCOME_H
#define ORQ_CQUEUEDTASKOUTCOME_H

#include "kintent/CKIntentInheritor.h"

// The outcome of a queue item the agent carried out, kept in the vital
// directory from just before it is written back to the item until the
// controller took it: a later run sends it again when the write-back was
// lost, the agent killed before it included. One record at a time, in the
// record file named after the class; neither in the database nor in the
// class registry.
class CQueuedTaskOutcome : public CKIntentInheritor {
public:
    // the record file's name ("/opt/orq/vital/" + name + ".json")
    static const QString kRecordName;
    // the item's "@odata.id"
    static const QString kItem;
    // the item's "State" and the "MessageId" of its "Result", as sent
    static const QString kState;
    static const QString kMessageId;
    // the package whose component log the deploy saved for the item's
    // "ResultLog"; empty when it saved none
    static const QString kComponentLog;

    CQueuedTaskOutcome();
    CQueuedTaskOutcome(const CKIntent& other);
    ~CQueuedTaskOutcome() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;
};

#endif  // ORQ_CQUEUEDTASKOUTCOME_H
