/*
 * Holds four switches for an installation, which start switched off, as a nested record.
 * CORQSettingsData creates it directly with new, so that path needs no lookup by class name, and
 * there is no registration here.
 */
#include "records/CORQInstallationOptions.h"

CORQInstallationOptions::CORQInstallationOptions() {
    setClassName(QStringLiteral("CORQInstallationOptions"));
    setBool(QStringLiteral("Downgrade"), false);
    setBool(QStringLiteral("FirmwareOnly"), false);
    setBool(QStringLiteral("Rewrite"), false);
    setBool(QStringLiteral("SoftwareOnly"), false);
    enableActiveRecord();
}

CORQInstallationOptions::CORQInstallationOptions(const CKIntent& other)
    : CKIntentInheritor(other) {}

CORQInstallationOptions::~CORQInstallationOptions() = default;

CKIntent* CORQInstallationOptions::clone() const {
    return new CORQInstallationOptions(*this);
}

CKIntent* CORQInstallationOptions::createInstance() const {
    return new CORQInstallationOptions();
}
