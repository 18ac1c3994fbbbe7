/*
 * Builds a record that differs from its base by class name; clone and createInstance return raw
 * pointers from new, which the caller has to take over.
 */
#include "adapter/documents/COperatingSystemSettingsNS.h"

COperatingSystemSettingsNS::COperatingSystemSettingsNS() {
    setClassName(QStringLiteral("COperatingSystemSettingsNS"));
}

COperatingSystemSettingsNS::COperatingSystemSettingsNS(const CKIntent& other)
    : CKIntentInheritor(other) {}

COperatingSystemSettingsNS::~COperatingSystemSettingsNS() = default;

CKIntent* COperatingSystemSettingsNS::clone() const {
    return new COperatingSystemSettingsNS(*this);
}

CKIntent* COperatingSystemSettingsNS::createInstance() const {
    return new COperatingSystemSettingsNS();
}
