#ifndef ORQ_CKXTOOLSNS_H
#define ORQ_CKXTOOLSNS_H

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

    // examines every member of its list, logs one message per failing one
    bool validate() const;
};

#endif  // ORQ_CKXTOOLSNS_H
