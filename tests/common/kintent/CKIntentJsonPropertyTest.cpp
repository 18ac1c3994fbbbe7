// Random records saved and loaded come back equal; every file written is
// valid JSON to an independent strict parser and is read in one pass, as the
// tree reader reads it; a writer killed in the middle of a save leaves the
// old or the new file, never a partial one.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <random>

#include "COrqTest.h"
#include "HostCommand.h"
#include "JsonRecordCheck.h"
#include "ProcessProbe.h"
#include "kintent/CKIntent.h"
#include "kintent/CKIntentJsonStream.h"
#include "kintent/CKIntentRegistry.h"

namespace {

// An instance draws everything from one generator seeded at construction, so a seed fixes the
// whole record. The order of the draws is part of that: adding, dropping or moving a pick() gives
// other records for the same seeds. The standard library's distributions differ between
// implementations, so a seed printed by a failing run rebuilds the same record only with the same
// library.
class CRandomRecords {
public:
    explicit CRandomRecords(unsigned seed) : m_random(seed) {}

    // Makes up to seven addMember() calls on a fresh record. depth is the number of levels still
    // allowed below this one: children are drawn with depth - 1, so record(3) nests at most three
    // levels under the root. Names are not checked against those already used, so a key may be set
    // twice; the tests therefore compare with the record as it stands, not with the values drawn.
    KSharedPtr record(int depth) {
        KSharedPtr result(new CKIntent(QStringLiteral("random")));
        const int members = pick(0, 7);
        for (int i = 0; i < members; ++i) {
            addMember(*result, name(), depth);
        }
        return result;
    }

private:
    // Both ends are included, and low must not be above high.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    QString text() {
        // quotes, backslashes, every control character, non-ASCII of one,
        // two and three UTF-8 bytes and a surrogate pair
        static const QString pool = [] {
            QString chars = QStringLiteral("aZ09 \"\\/{}[]:,'");
            for (ushort c = 0; c < 0x20; ++c) {
                chars.append(QChar(c));
            }
            chars.append(QChar(0x7f));
            chars.append(QChar(0xe9));
            chars.append(QChar(0x4e2d));
            chars.append(QChar(0x2028));
            chars.append(QChar(0xfeff));
            return chars;
        }();
        QString result;
        const int length = pick(0, 12);
        for (int i = 0; i < length; ++i) {
            if (pick(0, 15) == 0) {
                // The pair goes in whole. The pool is picked from one QChar at a time, and half a
                // pair has no UTF-8 form from which it could come back. It also means that length
                // counts draws, not QChars: 12 draws can give up to 24.
                result.append(QString::fromUtf8("\xf0\x9f\x98\x80"));
            } else {
                result.append(pool.at(pick(0, pool.size() - 1)));
            }
        }
        // "null" in any letter case is written as JSON null by design
        if (result.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) {
            result.append('x');
        }
        return result;
    }

    // Draws again until the name is usable as a plain member. A member named like a registered
    // class is read back as an object of that class, with its declared members added, and would no
    // longer equal what was written.
    QString name() {
        QString result;
        do {
            result = text();
        } while (result.isEmpty() || CKIntent::standardMembers().contains(result) ||
                 CKIntent::isClassRegistered(result));
        return result;
    }

    // Half of the draws are the two ends of the 64-bit range, where a detour through double or a
    // sign slip would show. The default distribution covers 0 to the maximum, so negative values
    // come from the first and third cases.
    qlonglong integer() {
        switch (pick(0, 3)) {
            case 0:
                return std::numeric_limits<qlonglong>::min();
            case 1:
                return std::numeric_limits<qlonglong>::max();
            case 2:
                return pick(-5, 5);
            default:
                return std::uniform_int_distribution<qlonglong>()(m_random);
        }
    }

    double number() {
        switch (pick(0, 4)) {
            case 0:
                // A 2 drawn here has to be written as 2.0: a bare 2 is read back as an integer,
                // and sameValue() refuses a changed type.
                return pick(-3, 3);  // integral values stay doubles
            case 1:
                return std::numeric_limits<double>::denorm_min();
            case 2:
                return std::numeric_limits<double>::max();
            default: {
                // any finite double, by its bits
                double value = 0;
                do {
                    // The full 64-bit range covers the sign, exponent and fraction bits alike, so
                    // very small and very large values turn up as well. Patterns with all exponent
                    // bits set are infinities or NaN, about one in 2048, and are drawn again
                    // because JSON has no form for them.
                    const quint64 bits = std::uniform_int_distribution<quint64>()(m_random);
                    std::memcpy(&value, &bits, sizeof value);
                } while (!std::isfinite(value));
                return value;
            }
        }
    }

    void addMember(CKIntent& record, const QString& key, int depth) {
        // With depth 0 the pick ends at 7, which leaves out the two kinds that call record()
        // again, case 8 and the default. That is what ends the recursion.
        const int kinds = depth > 0 ? 10 : 8;
        switch (pick(0, kinds - 1)) {
            case 0:
                record.setBool(key, pick(0, 1) == 1);
                break;
            case 1:
                record.setLongLong(key, integer());
                break;
            case 2:
                record.setDouble(key, number());
                break;
            case 3:
                record.setString(key, text());
                break;
            case 4: {
                QStringList list;
                // This list may be empty, since an empty JSON array is read back as a string list
                // anyway.
                for (int i = pick(0, 3); i > 0; --i) {
                    list.append(text());
                }
                record.setStringList(key, list);
                break;
            }
            case 5: {
                IntList list;
                // At least one item: an empty array is read back as a string list, so an empty
                // integer list would return with another type. The lists of doubles and of records
                // below start at 1 for the same reason.
                for (int i = pick(1, 4); i > 0; --i) {
                    list.append(integer());
                }
                record.setIntList(key, list);
                break;
            }
            case 6: {
                DoubleList list;
                for (int i = pick(1, 4); i > 0; --i) {
                    list.append(number());
                }
                record.setDoubleList(key, list);
                break;
            }
            case 7: {
                BoolList list;
                // Empty is allowed here, because sameValue() expects a string list for booleans in
                // any case.
                for (int i = pick(0, 3); i > 0; --i) {
                    list.append(pick(0, 1) == 1);
                }
                record.setBoolList(key, list);
                break;
            }
            case 8:
                // The parameter named record hides the method, hence this->.
                record.setChild(key, this->record(depth - 1), false);
                break;
            default: {
                KIntentList list;
                for (int i = pick(1, 3); i > 0; --i) {
                    list.append(this->record(depth - 1));
                }
                record.setIntentList(key, list, false);
                break;
            }
        }
    }

    std::mt19937_64 m_random;
};

// The record as it reads back: JSON carries no boolean lists, so those come
// back as string lists of "true" and "false".
bool sameRecord(const CKIntent& written, const CKIntent& read, QString* where);

// The arguments are not interchangeable: the kind of the written value decides what is expected of
// the one read. where is filled in only by the nested sameRecord() calls; a plain mismatch returns
// false and leaves the wording to the caller, which knows the member's name.
bool sameValue(const QVariant& written, const QVariant& read, QString* where) {
    const int type = written.userType();
    if (type == CKIntentRegistry::boolListTypeId()) {
        QStringList texts;
        for (bool flag : written.value<BoolList>()) {
            texts.append(flag ? QStringLiteral("true") : QStringLiteral("false"));
        }
        return read.userType() == QMetaType::QStringList && read.toStringList() == texts;
    }
    // The kinds must match before the values are compared, because QVariant's == may convert
    // between numeric types and let an integer pass for a double.
    if (read.userType() != type) {
        return false;
    }
    // Comparing the shared pointers would compare addresses, so the records behind them are
    // compared instead. Neither pointer may be null here, and the generator stores no null
    // children.
    if (type == CKIntentRegistry::sharedPtrTypeId()) {
        return sameRecord(*written.value<KSharedPtr>(), *read.value<KSharedPtr>(), where);
    }
    if (type == CKIntentRegistry::intentListTypeId()) {
        const KIntentList a = written.value<KIntentList>();
        const KIntentList b = read.value<KIntentList>();
        if (a.size() != b.size()) {
            return false;
        }
        for (int i = 0; i < a.size(); ++i) {
            if (!sameRecord(*a[i], *b[i], where)) {
                return false;
            }
        }
        return true;
    }
    if (type == CKIntentRegistry::intListTypeId()) {
        return written.value<IntList>() == read.value<IntList>();
    }
    if (type == CKIntentRegistry::doubleListTypeId()) {
        return written.value<DoubleList>() == read.value<DoubleList>();
    }
    return written == read;
}

// Member order does not count, as both name lists are sorted first. Once they are equal,
// findAttribute() is dereferenced only for names that both records listed. The caller passes an
// empty where, which is how a nested report is told from none.
bool sameRecord(const CKIntent& written, const CKIntent& read, QString* where) {
    QStringList a = written.attributeNames();
    QStringList b = read.attributeNames();
    a.sort();
    b.sort();
    if (a != b) {
        *where = QStringLiteral("names [%1] vs [%2]").arg(a.join('|'), b.join('|'));
        return false;
    }
    for (const QString& name : a) {
        if (!sameValue(*written.findAttribute(name), *read.findAttribute(name), where)) {
            // The innermost mismatch is reported. If a child's member differs, the nested call has
            // already described it, and the levels above keep that text instead of printing the
            // whole child.
            if (where->isEmpty()) {
                *where = QStringLiteral("member %1: %2 vs %3")
                             .arg(name, written.findAttribute(name)->toString(),
                                  read.findAttribute(name)->toString());
            }
            return false;
        }
    }
    return true;
}

// every file must be one JSON object to python's json module, which
// refuses raw control characters in strings; NaN, Infinity and repeated
// names are refused as well
const char kStrictCheck[] = R"(
import json, sys
def refuse(value):
    raise ValueError("not JSON: " + value)
def pairs(items):
    names = [name for name, _ in items]
    if len(names) != len(set(names)):
        raise ValueError("repeated name")
    return dict(items)
for path in sys.argv[1:]:
    with open(path, "rb") as handle:
        data = handle.read()
    value = json.loads(data.decode("utf-8"), parse_constant=refuse, object_pairs_hook=pairs)
    if not isinstance(value, dict):
        raise ValueError(path + " is not an object")
)";

class CKIntentJsonPropertyTest : public COrqTest {
protected:
    // The directory has to exist before the first save, since saving into a missing one fails.
    void SetUp() override {
        COrqTest::SetUp();
        QDir().mkpath(rooted("/opt/orq/vital"));
    }
};

}  // namespace

// The files of all records stay in place until the end, so that one python process can check them
// together rather than starting an interpreter per record.
TEST_F(CKIntentJsonPropertyTest, RandomRecordsComeBackEqualAndAreStrictJson) {
    constexpr int kRecords = 300;
    QStringList paths;
    for (int i = 0; i < kRecords; ++i) {
        // A new generator per record, so a failing one can be rebuilt from its printed seed
        // without replaying those before it.
        CRandomRecords random(1000 + i);
        const KSharedPtr written = random.record(3);
        const QString name = QStringLiteral("random%1").arg(i);
        bool ok = false;
        CKIntent::saveToJsonFile(written, name, &ok);
        ASSERT_TRUE(ok) << i;
        paths.append(CKIntent::jsonFilePath(name));
        const KSharedPtr read = CKIntent::loadFromJsonFile(name, &ok);
        ASSERT_TRUE(ok) << i;
        QString where;
        EXPECT_TRUE(sameRecord(*written, *read, &where))
            << "seed " << 1000 + i << ": " << where.toStdString() << "\n"
            << CKIntent::toJson(written.data()).toStdString();
    }
    QProcess python;
    // With -c, python puts "-c" itself in sys.argv[0], so the paths begin at sys.argv[1], where
    // the script starts. The first bad file raises an exception, which ends the script with a
    // nonzero code and a message on standard error.
    python.start(QStringLiteral("python3"), QStringList{"-c", kStrictCheck} + paths);
    ASSERT_TRUE(commandEnded(python, 60000));
    // Checked before the exit code, which means nothing if the process crashed.
    EXPECT_EQ(python.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
}

// what the writer writes never needs the slower tree reader
TEST_F(CKIntentJsonPropertyTest, WrittenDocumentsAreReadInOnePassAsTheTreeReadsThem) {
    constexpr int kRecords = 300;
    for (int i = 0; i < kRecords; ++i) {
        // Seeds 5000 to 5299, apart from the 1000 to 1299 of the test above, so these are other
        // records.
        CRandomRecords random(5000 + i);
        const KSharedPtr written = random.record(3);
        const QByteArray text = CKIntent::toJson(written.data()).toUtf8();
        KSharedPtr inOnePass;
        bool empty = false;
        ASSERT_TRUE(CKIntentJsonStream::read(text, &inOnePass, &empty)) << text.constData();
        bool treeEmpty = false;
        const KSharedPtr byTree = treeReaderRecord(text, &treeEmpty);
        ASSERT_FALSE(byTree.isNull()) << text.constData();
        EXPECT_EQ(recordDifference(byTree.data(), inOnePass.data()).toStdString(), "")
            << "seed " << 5000 + i << ": " << text.constData();
        EXPECT_EQ(empty, treeEmpty);
    }
}

// Stops writers in two ways. The size limit cuts one save at a known byte, so the outcome is
// exact: the old record must load. The timed kills then land anywhere, from 0.2 ms after the first
// save up to 16.7 ms in the last round, so either record is accepted as long as it is whole.
TEST_F(CKIntentJsonPropertyTest, KilledWriterLeavesOldOrNewFile) {
    // two large records, so that a kill often lands inside a write
    const auto big = [](const char* marker) {
        KSharedPtr record(new CKIntent);
        record->setString("marker", marker);
        KIntentList children;
        for (int i = 0; i < 3000; ++i) {
            KSharedPtr child(new CKIntent);
            child->setLongLong("index", i);
            child->setString("text", QStringLiteral("child of %1 number %2").arg(marker).arg(i));
            children.append(child);
        }
        record->setIntentList("children", children, false);
        return record;
    };
    const KSharedPtr first = big("first");
    const KSharedPtr second = big("second");
    bool ok = false;
    CKIntent::saveToJsonFile(first, "state", &ok);
    ASSERT_TRUE(ok);

    // A writer stopped inside its write: the file size limit kills it
    // (SIGXFSZ) once half of the new document is on disk.
    const qint64 documentSize = CKIntent::toJson(second.data()).toUtf8().size();
    const pid_t limited = ::fork();
    ASSERT_GE(limited, 0);
    if (limited == 0) {
        // SIGXFSZ dumps core by default; a limit of zero keeps a core file from being written.
        const struct rlimit noCore = {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Set after the fork, so the limit binds the child alone and the parent can go on writing
        // files.
        const struct rlimit half = {static_cast<rlim_t>(documentSize / 2),
                                    static_cast<rlim_t>(documentSize / 2)};
        ::setrlimit(RLIMIT_FSIZE, &half);
        bool saved = false;
        // This call is not expected to return. If it does, the child leaves by _exit(), which
        // skips the exit handlers inherited from the parent, and the signal check below fails.
        CKIntent::saveToJsonFile(second, "state", &saved);
        ::_exit(saved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitForChild(limited, &status), limited);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const QStringList partial =
        QDir(rooted("/opt/orq/vital")).entryList({".state.json.*"}, QDir::Files | QDir::Hidden);
    // The writer died before its rename, so its temporary is still there. The name starts with a
    // dot, which is why the listing above asks for hidden files.
    ASSERT_EQ(partial.size(), 1);
    EXPECT_EQ(QFileInfo(rooted("/opt/orq/vital/") + partial.first()).size(), documentSize / 2);
    KSharedPtr read = CKIntent::loadFromJsonFile("state", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(read->getString("marker", &ok), "first");

    // and writers killed at varying moments of a run of saves
    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            bool saved = false;
            // The loop has no end, so the child never runs into the parent's checks below; only
            // the kill stops it. Even turns save the second record and odd ones the first, so the
            // content keeps changing under the kill.
            for (int i = 0;; ++i) {
                CKIntent::saveToJsonFile(i % 2 == 0 ? second : first, "state", &saved);
                if (i == 0) {
                    // the parent kills from here on
                    (void)!::write(ready[1], "x", 1);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        // Waits until the first save has returned. The parent has closed its own write end by now,
        // so if the child dies early the read gives 0 and the test fails instead of hanging.
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // vary where the kill lands (real time, only to spread the kills)
        ::usleep(static_cast<useconds_t>(200 + 1500 * round));
        ::kill(child, SIGKILL);
        // The child is reaped before the file is loaded, so nothing can replace the file during
        // the checks.
        ASSERT_EQ(waitForChild(child, &status), child);

        read = CKIntent::loadFromJsonFile("state", &ok);
        ASSERT_TRUE(ok) << "round " << round;
        const QString marker = read->getString("marker", &ok);
        EXPECT_TRUE(marker == "first" || marker == "second") << marker.toStdString();
        // The count shows that the list is complete as well, which the marker alone would not.
        EXPECT_EQ(read->listSize("children"), 3000) << "round " << round;
    }
}
