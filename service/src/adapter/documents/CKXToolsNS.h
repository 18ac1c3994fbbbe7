#ifndef ORQ_CKXTOOLSNS_H
#define ORQ_CKXTOOLSNS_H

#include <QString>

#include "kintent/CKIntentInheritor.h"

// A namespace document: a record class without members of its own whose
// attributes are the members of one controller namespace's JSON body. It is
// not registered, so the readers never build one by class name. The
// converting copy keeps the source's class name; assignment replaces it.
//
// The agent's root namespace "KXORQ", exchanged with the local CORQData record.
class CKXToolsNS : public CKIntentInheritor {
public:
    CKXToolsNS();
    CKXToolsNS(const CKIntent& other);
    ~CKXToolsNS() override;

    CKIntent* clone() const override;
    CKIntent* createInstance() const override;

    // The first member that failed: its name, and its value as the
    // document holds it (empty and missing when it holds none).
    struct Fault {
        QString member;
        QString value;
        bool missing = false;
    };
    // examines every member of its list, logs one message per failing one;
    // the first that failed in fault, when given
    bool validate(Fault* fault = nullptr) const;
};

#endif  // ORQ_CKXTOOLSNS_H
