/*
 * Builds an inventory record that starts with its OData id and context on a supported platform.
 * The flag is read at construction, so it must be set before a document is created.
 */
#include "adapter/documents/CKXToolsSystemInventoryNS.h"

#include "constants/Constants.h"
#include "global/CGlobal.h"

CKXToolsSystemInventoryNS::CKXToolsSystemInventoryNS() {
    setClassName(QStringLiteral("CKXToolsSystemInventoryNS"));
    if (CGlobal::s_isSupportedPlatform) {
        setString(KEY_ODATA_ID, SYSTEM_INVENTORY_ODATA_ID);
        setString(KEY_ODATA_CONTEXT, SYSTEM_INVENTORY_ODATA_CONTEXT);
    }
}

// Adds neither OData member itself, whatever the platform.
CKXToolsSystemInventoryNS::CKXToolsSystemInventoryNS(const CKIntent& other)
    : CKIntentInheritor(other) {}

CKXToolsSystemInventoryNS::~CKXToolsSystemInventoryNS() = default;

CKIntent* CKXToolsSystemInventoryNS::clone() const {
    return new CKXToolsSystemInventoryNS(*this);
}

CKIntent* CKXToolsSystemInventoryNS::createInstance() const {
    return new CKXToolsSystemInventoryNS();
}
