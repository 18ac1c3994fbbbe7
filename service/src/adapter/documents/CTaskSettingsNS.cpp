/*
 * Builds the agent's task settings record and passes it whatever it holds: validate reads no
 * attribute, so its result says nothing about the content.
 */
#include "adapter/documents/CTaskSettingsNS.h"

CTaskSettingsNS::CTaskSettingsNS() {
    setClassName(QStringLiteral("CTaskSettingsNS"));
}

CTaskSettingsNS::CTaskSettingsNS(const CKIntent& other) : CKIntentInheritor(other) {}

CTaskSettingsNS::~CTaskSettingsNS() = default;

CKIntent* CTaskSettingsNS::clone() const {
    return new CTaskSettingsNS(*this);
}

CKIntent* CTaskSettingsNS::createInstance() const {
    return new CTaskSettingsNS();
}

bool CTaskSettingsNS::validate() const {
    return true;
}
