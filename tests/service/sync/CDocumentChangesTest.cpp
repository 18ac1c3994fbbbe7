// One writer's changes of a namespace document: found against the document
// as read, laid over a newer copy, and the check that a record agrees with
// the controller's copy.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "kintent/CKIntent.h"
#include "sync/CDocumentChanges.h"

namespace {

CKIntent record(const char* json) {
    CKIntent made(QStringLiteral("Settings"));
    const KSharedPtr parsed = CKIntent::fromJson(QString::fromUtf8(json));
    if (!parsed.isNull()) {
        made = *parsed;
    }
    made.setClassName(QStringLiteral("Settings"));
    return made;
}

QJsonObject tree(const CKIntent& record) {
    return QJsonDocument::fromJson(CKIntent::toJson(&record).toUtf8()).object();
}

QJsonObject tree(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

}  // namespace

TEST(DocumentChangesTest, OnlyTheWritersOwnChangesAreLaidOverTheNewerCopy) {
    const struct {
        const char* name;
        const char* read;
        const char* changed;
        const char* newer;
        const char* expected;
        QStringList paths;
    } rows[] = {
        {"a member changed beside another writer's",
         R"({"A": 1, "B": "x", "etag": "E1"})",
         R"({"A": 2, "B": "x", "etag": "E1"})",
         R"({"A": 1, "B": "y"})",
         R"({"A": 2, "B": "y"})",
         {"A"}},
        {"inside a child, beside the other writer's member of it",
         R"({"R": {"Action": "Never", "DelaySeconds": 60}})",
         R"({"R": {"Action": "Always", "DelaySeconds": 60}})",
         R"({"R": {"Action": "Never", "DelaySeconds": 300}})",
         R"({"R": {"Action": "Always", "DelaySeconds": 300}})",
         {"R/Action"}},
        {"added and gone",
         R"({"A": 1, "Old": true})",
         R"({"A": 1, "New": [1, 2]})",
         R"({"A": 3, "Old": true})",
         R"({"A": 3, "New": [1, 2]})",
         {"New", "Old"}},
        {"a child the newer copy lacks",
         R"({"R": {"Action": "Never"}})",
         R"({"R": {"Action": "Always"}})",
         R"({"A": 1})",
         R"({"A": 1, "R": {"Action": "Always"}})",
         {"R/Action"}},
        {"gone from a child the newer copy lacks: nothing is added",
         R"({"I": {"State": "Staged", "Ids": [1]}})",
         R"({"I": {"State": "Staged"}})",
         R"({"A": 1})",
         R"({"A": 1})",
         {"I/Ids"}},
        {"a number of another kind is no change",
         R"({"D": 60})",
         R"({"D": 60.0})",
         R"({"D": 61})",
         R"({"D": 61})",
         {}},
        {"the markers are no change",
         R"({"etag": "E1", "isWriteSynced": true})",
         R"({"etag": "E9", "isWriteSynced": false})",
         R"({"etag": "E5"})",
         R"({"etag": "E5"})",
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CDocumentChanges changes =
            CDocumentChanges::between(record(row.read), record(row.changed));
        QStringList paths = changes.paths();
        paths.sort();
        EXPECT_EQ(paths, row.paths);
        EXPECT_EQ(changes.isEmpty(), row.paths.isEmpty());
        CKIntent target = record(row.newer);
        changes.applyTo(target);
        EXPECT_EQ(tree(target), tree(row.expected));
        EXPECT_EQ(target.className(), QStringLiteral("Settings"));
    }
}

TEST(DocumentChangesTest, TakenFromTheControllerTheChangedMembersGoBack) {
    const CDocumentChanges mine =
        CDocumentChanges::between(record(R"({"A": 1, "R": {"Action": "Never"}})"),
                                  record(R"({"A": 2, "R": {"Action": "Bad"}, "Extra": 1})"));
    const CDocumentChanges back =
        mine.takenFrom(record(R"({"A": 1, "R": {"Action": "Never", "DelaySeconds": 5}})"));
    CKIntent local = record(R"({"A": 2, "R": {"Action": "Bad"}, "Extra": 1, "Own": "kept"})");
    back.applyTo(local);
    EXPECT_EQ(tree(local), tree(R"({"A": 1, "R": {"Action": "Never"}, "Own": "kept"})"));

    const CDocumentChanges one =
        CDocumentChanges::ofMember(QStringLiteral("R"), record(R"({"R": {"Action": "No"}})"));
    one.applyTo(local);
    EXPECT_EQ(tree(local), tree(R"({"A": 1, "R": {"Action": "No"}, "Own": "kept"})"));
}

TEST(DocumentChangesTest, ARecordAgreesWithTheControllerOnTheMembersBothHold) {
    const struct {
        const char* local;
        const char* controller;
        bool agree;
    } rows[] = {
        {R"({"A": 1, "Own": 2, "etag": "E1"})", R"({"A": 1, "@odata.type": "#T", "More": 3})",
         true},
        {R"({"A": 1})", R"({"A": 2})", false},
        {R"({"R": {"Action": "Never", "Own": 1}})", R"({"R": {"Action": "Never", "More": 2}})",
         true},
        {R"({"R": {"Action": "Never"}})", R"({"R": {"Action": "Always"}})", false},
        {R"({"L": [1, 2]})", R"({"L": [2, 1]})", false},
        {R"({"D": 60})", R"({"D": 60.0})", true},
        {R"({"etag": "E1", "isWriteSynced": true})", R"({"etag": "E2", "isWriteSynced": false})",
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.local);
        EXPECT_EQ(CDocumentChanges::agree(record(row.local), record(row.controller)), row.agree);
    }
}
