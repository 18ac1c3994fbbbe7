/*
 * Defines the member names and the blank form of the outcome record. The names are static objects
 * that the constructor reads, so a record must not be built during the static initialization of
 * another source file, where they may not exist yet.
 */
#include "records/CQueuedTaskOutcome.h"

const QString CQueuedTaskOutcome::kRecordName = QStringLiteral("CQueuedTaskOutcome");
const QString CQueuedTaskOutcome::kItem = QStringLiteral("Item");
const QString CQueuedTaskOutcome::kState = QStringLiteral("State");
const QString CQueuedTaskOutcome::kMessageId = QStringLiteral("MessageId");
const QString CQueuedTaskOutcome::kComponentLog = QStringLiteral("ComponentLog");

CQueuedTaskOutcome::CQueuedTaskOutcome() {
    setClassName(kRecordName);
    setString(kItem, QString());
    setString(kState, QString());
    // Kept at the top level here, whereas TaskPayload::setResult nests it under "Result".
    setString(kMessageId, QString());
    setString(kComponentLog, QString());
}

CQueuedTaskOutcome::CQueuedTaskOutcome(const CKIntent& other) : CKIntentInheritor(other) {}

CQueuedTaskOutcome::~CQueuedTaskOutcome() = default;

CKIntent* CQueuedTaskOutcome::clone() const {
    return new CQueuedTaskOutcome(*this);
}

CKIntent* CQueuedTaskOutcome::createInstance() const {
    return new CQueuedTaskOutcome();
}
