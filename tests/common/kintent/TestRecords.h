/*
 * Declares a record class with members of several kinds and a second one that it holds both as a
 * child and in a list. The constructors set names, kinds and defaults, so a new object is already
 * complete.
 */
#ifndef ORQ_TESTS_TESTRECORDS_H
#define ORQ_TESTS_TESTRECORDS_H

#include "TestRecordClass.h"
#include "kintent/CKIntentInheritor.h"

// Two record classes declared as the agent's own are: members with defaults
// in the constructor, registered before main (TestRecords.cpp).
class CTestOwner : public CKIntentInheritor {
public:
    CTestOwner() {
        setClassName(QStringLiteral("CTestOwner"));
        setString(QStringLiteral("id"), "");
        enableActiveRecord();
    }
    ORQ_TEST_RECORD_CLASS(CTestOwner)
};

class CTestRecord : public CKIntentInheritor {
public:
    CTestRecord() {
        setClassName(QStringLiteral("CTestRecord"));
        setString(QStringLiteral("name"), "none");
        setInt(QStringLiteral("count"), 0);
        setDouble(QStringLiteral("ratio"), 0.5);
        setBool(QStringLiteral("enabled"), false);
        setStringList(QStringLiteral("tags"), QStringList());
        // The child starts as a default owner while the list starts empty, so both cases are
        // present in a new record.
        CTestOwner owner;
        setChild(QStringLiteral("owner"), &owner, true);
        setIntentList(QStringLiteral("owners"), KIntentList(), true);
        enableActiveRecord();
    }
    ORQ_TEST_RECORD_CLASS(CTestRecord)
};

#endif  // ORQ_TESTS_TESTRECORDS_H
