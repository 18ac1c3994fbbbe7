// One writer's changes of a namespace document: found against the document
// as read, laid over a newer copy, and the check that a record agrees with
// the controller's copy.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "kintent/CKIntent.h"
#include "sync/CDocumentChanges.h"

namespace {

// Builds a record from a row's JSON text. Text that does not parse leaves an empty Settings record
// instead of failing the test, so a typo in a row shows up later as missing members. The class
// name is set again after the assignment, because that replaces the whole record with the parsed
// one.
CKIntent record(const char* json) {
    CKIntent made(QStringLiteral("Settings"));
    const KSharedPtr parsed = CKIntent::fromJson(QString::fromUtf8(json));
    if (!parsed.isNull()) {
        made = *parsed;
    }
    made.setClassName(QStringLiteral("Settings"));
    return made;
}

// Writes the record out and reads it back as a Qt object, so two records compare by their members
// and values. The order of members and the spacing of the text do not count, while the order
// inside a list does.
QJsonObject tree(const CKIntent& record) {
    return QJsonDocument::fromJson(CKIntent::toJson(&record).toUtf8()).object();
}

// The same form for an expected literal. Malformed text gives an empty object here, so an expected
// value has to be valid JSON to prove anything.
QJsonObject tree(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

}  // namespace

// Each row takes the difference between the copy read and the copy changed, then lays it over what
// another writer left meanwhile. In the first row only A differs (1 to 2), so the newer copy's B
// keeps its "y". The comparison goes down into child records: changing Action inside R is the path
// R/Action, and the other writer's DelaySeconds of 300 survives.
TEST(DocumentChangesTest, OnlyTheWritersOwnChangesAreLaidOverTheNewerCopy) {
    const struct {
        const char* name;
        const char* read;
        const char* changed;
        const char* newer;
        const char* expected;
        // Has to be listed in sorted order, since the result is sorted before it is compared. A
        // member inside a child is written with a slash, and an empty list also says that
        // isEmpty() must hold.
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
        {"entries taken out of a list: an entry added meanwhile stays",
         R"({"L": [{"M": "a"}, {"M": "b"}, {"M": "c"}]})",
         R"({"L": [{"M": "b"}]})",
         R"({"L": [{"M": "a"}, {"M": "b"}, {"M": "c"}, {"M": "d"}]})",
         R"({"L": [{"M": "b"}, {"M": "d"}]})",
         {"L"}},
        {"a list gone: the entries read go, one added meanwhile stays",
         R"({"I": {"State": "Staged", "Ids": [{"M": "x"}]}})",
         R"({"I": {"State": "Staged"}})",
         R"({"I": {"State": "Staged", "Ids": [{"M": "x"}, {"M": "z"}]}})",
         R"({"I": {"State": "Staged", "Ids": [{"M": "z"}]}})",
         {"I/Ids"}},
        {"a list gone that holds nothing else goes",
         R"({"A": 1, "L": [1, 1]})",
         R"({"A": 1})",
         R"({"A": 2, "L": [1, 1]})",
         R"({"A": 2})",
         {"L"}},
        {"a list changed otherwise is set whole",
         R"({"L": [1, 2]})",
         R"({"L": [2, 3]})",
         R"({"L": [1, 2, 4]})",
         R"({"L": [2, 3]})",
         {"L"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The newer copy plays no part yet: the changes depend only on what was read and what was
        // made of it.
        const CDocumentChanges changes =
            CDocumentChanges::between(record(row.read), record(row.changed));
        QStringList paths = changes.paths();
        paths.sort();
        EXPECT_EQ(paths, row.paths);
        EXPECT_EQ(changes.isEmpty(), row.paths.isEmpty());
        CKIntent target = record(row.newer);
        // A list that only lost entries is applied as removals: [a, b, c] cut to [b] takes a and c
        // out of [a, b, c, d] and leaves [b, d]. Where an entry was added, as from [1, 2] to [2,
        // 3], the list is set whole, and the 4 the newer copy had gained is lost.
        changes.applyTo(target);
        EXPECT_EQ(tree(target), tree(row.expected));
        // Laying changes over a record must leave its class name alone, which the tree comparison
        // above would not show.
        EXPECT_EQ(target.className(), QStringLiteral("Settings"));
    }
}

// Undoing a local write: the paths of the writer's changes are kept, but their values come from
// the controller's copy.
TEST(DocumentChangesTest, TakenFromTheControllerTheChangedMembersGoBack) {
    const CDocumentChanges mine =
        CDocumentChanges::between(record(R"({"A": 1, "R": {"Action": "Never"}})"),
                                  record(R"({"A": 2, "R": {"Action": "Bad"}, "Extra": 1})"));
    // A goes back to 1 and R/Action to Never. Extra is missing in the controller's copy, so its
    // change turns into a removal. DelaySeconds was not among the writer's changes and is
    // therefore not brought in.
    const CDocumentChanges back =
        mine.takenFrom(record(R"({"A": 1, "R": {"Action": "Never", "DelaySeconds": 5}})"));
    CKIntent local = record(R"({"A": 2, "R": {"Action": "Bad"}, "Extra": 1, "Own": "kept"})");
    back.applyTo(local);
    EXPECT_EQ(tree(local), tree(R"({"A": 1, "R": {"Action": "Never"}, "Own": "kept"})"));

    // Takes one member as a change without any earlier copy to compare with. It is laid over the
    // record the step above left, so the order of the two steps matters.
    const CDocumentChanges one =
        CDocumentChanges::ofMember(QStringLiteral("R"), record(R"({"R": {"Action": "No"}})"));
    one.applyTo(local);
    EXPECT_EQ(tree(local), tree(R"({"A": 1, "R": {"Action": "No"}, "Own": "kept"})"));
}

// Members that only one side holds do not count, at the top or inside a child, and neither do the
// markers. A shared member with another value breaks the agreement, and so does a list with the
// same entries in another order.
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

// Changes kept for later: joined in order, settled by a later write of the
// same members, and kept in a file of their own
TEST(DocumentChangesTest, KeptChangesGiveWayToLaterWritesOfTheirMembers) {
    // Holds four changes: A, B, R/X and R/Y. R exists on both sides, so its members are recorded
    // one by one and not as one change of R.
    const CDocumentChanges kept =
        CDocumentChanges::between(record(R"({"A": 1, "R": {"X": 1, "Y": 1}, "B": 1})"),
                                  record(R"({"A": 2, "R": {"X": 2, "Y": 2}, "B": 2})"));
    const struct {
        const char* name;
        const char* written;  // a member's change, as a one-member write makes it
        const char* member;
        const char* newer;
        const char* expected;
    } rows[] = {
        {"a member written since goes", R"({"A": 9})", "A", R"({"A": 5, "B": 1})",
         R"({"A": 5, "B": 2, "R": {"X": 2, "Y": 2}})"},
        {"a record written since takes its members along", R"({"R": {"X": 7}})", "R",
         R"({"R": {"X": 5}, "B": 1})", R"({"R": {"X": 5}, "A": 2, "B": 2})"},
        {"an unrelated member leaves them", R"({"C": 3})", "C", R"({"C": 4})",
         R"({"A": 2, "B": 2, "C": 4, "R": {"X": 2, "Y": 2}})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CDocumentChanges written =
            CDocumentChanges::ofMember(QString::fromLatin1(row.member), record(row.written));
        CKIntent target = record(row.newer);
        // Only the fact that a member was written matters in these rows: the 9 written to A
        // appears in no expected document. The kept change of A drops out, the newer copy's 5
        // stays, and B and R are still applied. A write of R drops both R/X and R/Y.
        kept.remainingAfter(written).applyTo(target);
        EXPECT_EQ(tree(target), tree(row.expected));
    }
    // a record kept whole meets a later write of one of its members: that goes after it
    const CDocumentChanges whole =
        CDocumentChanges::ofMember(QStringLiteral("R"), record(R"({"R": {"X": 1, "Y": 1}})"));
    const CDocumentChanges inside =
        CDocumentChanges::between(record(R"({"R": {"X": 1}})"), record(R"({"R": {"X": 8}})"));
    CKIntent target = record(R"({"R": {"X": 5, "Y": 5}})");
    // The kept change sets all of R, so it cannot simply drop out, and alone it would put X back
    // to 1. The later write of X therefore follows it: R first becomes X 1 and Y 1, then X becomes
    // 8.
    whole.remainingAfter(inside).applyTo(target);
    EXPECT_EQ(tree(target), tree(R"({"R": {"X": 8, "Y": 1}})"));

    // joined in order: the later change of a member wins; only equal ones are taken out
    const CDocumentChanges later =
        CDocumentChanges::ofMember(QStringLiteral("A"), record(R"({"A": 3})"));
    // Both changes of A stay in the joined set, 2 and then 3, and the later one wins because it is
    // applied last.
    const CDocumentChanges joined = kept.then(later);
    // Starts from an empty record, so that everything in the result comes from the joined changes.
    target = record("{}");
    joined.applyTo(target);
    EXPECT_EQ(tree(target), tree(R"({"A": 3, "B": 2, "R": {"X": 2, "Y": 2}})"));
    EXPECT_EQ(joined.without(kept).paths(), QStringList{"A"});
    // Changes are matched by value as well as by path. Taking out the A of 3 leaves the A of 2 in
    // place, so all four kept paths remain, in their order.
    EXPECT_EQ(joined.without(later).paths(), kept.paths());
    EXPECT_TRUE(joined.without(joined).isEmpty());
}

TEST(DocumentChangesTest, KeptChangesReadBackFromTheirTextAsTheyWere) {
    // Covers the kinds of change in one set: values set (A, R/D, Big), a member gone (G), an entry
    // taken out of a list (L) and a child added (N). The fraction and the control character test
    // the text form itself.
    const CDocumentChanges changes =
        CDocumentChanges::between(record(R"({"A": 1, "G": true, "L": [1, 2], "R": {"D": 60},
                                             "Big": 1})"),
                                  record(R"({"A": 2, "L": [2], "R": {"D": 0.1},
                                             "Big": 9007199254740993, "N": {"S": "x\u0001"}})"));
    const std::optional<CDocumentChanges> back = CDocumentChanges::fromJson(changes.toJson());
    ASSERT_TRUE(back.has_value());
    // Compared unsorted, since the order of the changes has to survive the text too.
    EXPECT_EQ(back->paths(), changes.paths());
    EXPECT_TRUE(back->without(changes).isEmpty());
    // Differs from both earlier copies, so that each kind of change has something to act on: G is
    // there to be removed, and L goes from [1, 2, 3] to [2, 3].
    const char* newer = R"({"A": 5, "G": false, "L": [1, 2, 3], "R": {"D": 61}, "Keep": 1})";
    CKIntent viaText = record(newer);
    back->applyTo(viaText);
    CKIntent direct = record(newer);
    changes.applyTo(direct);
    // A number read as a double cannot hold 9007199254740993, which is 2^53 + 1, so this
    // comparison could miss a rounding. That is why the written text is searched for the digits as
    // well.
    EXPECT_EQ(tree(viaText), tree(direct));
    // a 64-bit number goes through exactly
    EXPECT_TRUE(CKIntent::toJson(&viaText).contains(QStringLiteral("9007199254740993")));

    // what is not that form reads as nothing
    for (const char* text : {"", "[]", "{}", R"({"changes": {}})", R"({"changes": [1]})",
                             R"({"changes": [{"path": []}]})", R"({"changes": [{"path": ["A"]}]})",
                             R"({"changes": [{"path": [""], "value": 1}]})",
                             R"({"changes": [{"path": [1], "value": 1}]})",
                             R"({"changes": [{"path": ["A"], "value": 1, "gone": true}]})",
                             R"({"changes": [{"path": ["A"], "gone": 1}]})",
                             R"({"changes": [{"path": ["A"], "removed": 1}]})",
                             R"({"changes": [{"path": ["A"], "value": 1}]} trailing)"}) {
        SCOPED_TRACE(text);
        // A change needs a path of non-empty strings and one kind of action: neither none nor both
        // value and gone. One bad entry or trailing text makes the whole document unreadable, so a
        // part of the changes is never taken for all of them.
        EXPECT_FALSE(CDocumentChanges::fromJson(QByteArray(text)).has_value());
    }
    // An empty list is a valid set without changes, which a caller can tell apart from text that
    // could not be read.
    EXPECT_TRUE(CDocumentChanges::fromJson(R"({"changes": []})").has_value());
}
