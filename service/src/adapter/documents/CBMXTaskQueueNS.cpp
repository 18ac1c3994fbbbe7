/*
 * Builds a record that adds only a class name to its base, set by the default constructor that
 * createInstance uses; clone copies instead.
 */
#include "adapter/documents/CBMXTaskQueueNS.h"

CBMXTaskQueueNS::CBMXTaskQueueNS() {
    setClassName(QStringLiteral("CBMXTaskQueueNS"));
}

CBMXTaskQueueNS::CBMXTaskQueueNS(const CKIntent& other) : CKIntentInheritor(other) {}

CBMXTaskQueueNS::~CBMXTaskQueueNS() = default;

CKIntent* CBMXTaskQueueNS::clone() const {
    return new CBMXTaskQueueNS(*this);
}

CKIntent* CBMXTaskQueueNS::createInstance() const {
    return new CBMXTaskQueueNS();
}
