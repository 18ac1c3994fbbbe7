#ifndef ORQ_TESTS_TESTRECORDCLASS_H
#define ORQ_TESTS_TESTRECORDCLASS_H

#include "kintent/CKIntentInheritor.h"

// The operations every record class of the tests has besides its default
// constructor, as the agent's own record classes have them: a copy of any
// record, and clone and createInstance making instances of the class.
#define ORQ_TEST_RECORD_CLASS(Name)                           \
    Name(const CKIntent& other) : CKIntentInheritor(other) {} \
    CKIntent* clone() const override {                        \
        return new Name(*this);                               \
    }                                                         \
    CKIntent* createInstance() const override {               \
        return new Name();                                    \
    }

#endif  // ORQ_TESTS_TESTRECORDCLASS_H
