/*
 * Holds the switches for the optional components, off at first, as a nested record.
 * CORQSettingsData makes a fresh one in its default constructor, so two new settings records do
 * not share these switches.
 */
#include "records/CORQOptionalComponents.h"

CORQOptionalComponents::CORQOptionalComponents() {
    setClassName(QStringLiteral("CORQOptionalComponents"));
    setBool(QStringLiteral("VBX"), false);
    setBool(QStringLiteral("SNMP"), false);
    setBool(QStringLiteral("WBEM"), false);
    enableActiveRecord();
}

CORQOptionalComponents::CORQOptionalComponents(const CKIntent& other) : CKIntentInheritor(other) {}

CORQOptionalComponents::~CORQOptionalComponents() = default;

CKIntent* CORQOptionalComponents::clone() const {
    return new CORQOptionalComponents(*this);
}

CKIntent* CORQOptionalComponents::createInstance() const {
    return new CORQOptionalComponents();
}
