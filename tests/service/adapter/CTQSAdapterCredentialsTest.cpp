/*
 * Checks how CTQSAdapter keeps a user login and a certificate login across processes, using a key
 * file and a JSON record on disk. The record holds a passphrase, the key file holds the data key
 * wrapped with it, and the secrets in the record are encrypted with that data key, so the two
 * files only work as a pair. Tests act through one or more adapters, then compare three views:
 * what an adapter holds in memory, what the files contain, and what the log says. Several adapters
 * in one test play separate processes, since they share nothing but the files. Load, reload and
 * remove calls return 0 when they did their work and 1 when there was nothing to do, with the
 * exceptions noted at the tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "CLogSession.h"
#include "COrqTest.h"
#include "ImmutableFile.h"
#include "ProcessProbe.h"
#include "adapter/CCryptoInterface.h"
#include "adapter/CTQSAdapter.h"
#include "global/CGlobal.h"
#include "kintent/CKIntent.h"
#include "logger/CLogger.h"

namespace {

// Paths as the program knows them. Direct file calls must pass them through rooted(), otherwise
// they would touch the real system instead of the test root.
const QString kKeyFile = QStringLiteral("/opt/orq/vital/orq_aes");
const QString kRecordFile = QStringLiteral("/opt/orq/vital/CORQBMXDetails.json");
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("Pw-7f3Qz!xKq");
const QString kKeyPassword = QStringLiteral("KeyPw-93jHv2");
// The tests use these two as plain strings: the record is expected to hold the certificate path
// itself, not the certificate's content.
const QString kCertificate = QStringLiteral("/etc/orq/client.pem");
const QString kPrivateKey = QStringLiteral("/etc/orq/client.key");

// Gives each test the two directories, a log session and helpers that look at the stored state
// without going through the adapter under test.
class TQSAdapterCredentialsTest : public COrqTest {
protected:
    void SetUp() override {
        COrqTest::SetUp();
        makeDir(QStringLiteral("/opt/orq/tmp"));
        makeDir(QStringLiteral("/opt/orq/vital"));
        m_log = std::make_unique<CLogSession>();
    }
    // Undoes SetUp in reverse order, so the log session ends while what the base class set up is
    // still there.
    void TearDown() override {
        m_log.reset();
        COrqTest::TearDown();
    }

    // Each call gives an adapter that has loaded nothing yet, like a freshly started process. The
    // last argument selects the resource set under /redfish/v1.
    std::unique_ptr<CTQSAdapter> newAdapter() const {
        return std::make_unique<CTQSAdapter>(rooted(QStringLiteral("/opt/orq/bin")), false, true);
    }
    // What the adapter holds in memory, which can differ from the record until the next reload.
    // The pair lets one comparison cover both values.
    static QPair<QString, QString> held(const CTQSAdapter& adapter) {
        QString user;
        QString password;
        adapter.getBMXCredentials(user, password);
        return {user, password};
    }
    // Reads the record from disk again on each call, so it sees what any adapter or process wrote
    // last. A missing record gives a marker text instead of an empty string; a check for a cleared
    // member therefore also proves that the record is still there.
    QString stored(const QString& member) const {
        const KSharedPtr record =
            CKIntent::loadFromJsonFile(QStringLiteral("CORQBMXDetails"), nullptr);
        return record.isNull() ? QStringLiteral("<no record>") : record->getString(member, nullptr);
    }
    // The mask drops the file type and keeps the permission bits: a regular file with st_mode
    // 0100600 gives 0600. A file that cannot be examined gives -1, which equals no real mode.
    int mode(const QString& hostPath) const {
        struct stat info {};
        return ::stat(QFile::encodeName(rooted(hostPath)).constData(), &info) == 0
                   ? int(info.st_mode & 07777)
                   : -1;
    }
    // a stored value decrypted the way a later process reads it: the data
    // key unwrapped from the key file with the record's passphrase
    QString decryptStored(const QString& member) const {
        // The passphrase has to be imported first, because the session key import with the flag
        // true unwraps the key file's content with it. The checks are EXPECT and not ASSERT since
        // a function that returns a value cannot use ASSERT; after a failure it still returns
        // whatever plain holds.
        CCryptoInterface crypto(32);
        crypto.importKey(CCryptoInterface::PassphraseKey, stored(QStringLiteral("passphrase")),
                         false);
        EXPECT_EQ(crypto.importKey(CCryptoInterface::SessionKey,
                                   QString::fromLatin1(readFile(kKeyFile)), true),
                  0);
        QString plain;
        EXPECT_EQ(crypto.decryptData(stored(member), plain), 0);
        return plain;
    }
    // the data key in the clear
    QString dataKey() const {
        // Takes the same two imports as decryptStored, in the same order, then exports the session
        // key unwrapped. Results are not checked here, but an empty key would make the caller's
        // search fail, since every text contains the empty string.
        CCryptoInterface crypto(32);
        crypto.importKey(CCryptoInterface::PassphraseKey, stored(QStringLiteral("passphrase")),
                         false);
        crypto.importKey(CCryptoInterface::SessionKey, QString::fromLatin1(readFile(kKeyFile)),
                         true);
        QString key;
        crypto.exportKey(CCryptoInterface::SessionKey, key, false);
        return key.left(64);
    }
    // runs the step in a second process that has no log of its own
    static void inSecondProcess(const std::function<bool()>& step) {
        // The child gets a copy of the fixture's memory but shares the files, so whatever it
        // stores can reach the parent's adapters only through the disk. A failed EXPECT inside the
        // step would be lost with the child; the step has to report through its return value,
        // which becomes the exit status.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Without a logger the child adds nothing to the log the parent counts and searches.
            // It leaves by _exit so that neither the test framework's nor the parent's exit
            // handlers run a second time.
            CGlobal::s_globalLogger = nullptr;
            ::_exit(step() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitForChild(pid, &status), pid);
        // WEXITSTATUS means something only after a normal exit, so a child killed by a signal is
        // caught by WIFEXITED first. ASSERT leaves only this helper: the calling test goes on,
        // marked as failed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // the error lines of the store; the controller client that the held
    // credentials go to finds no controller here and says so
    QStringList storeErrors() const {
        // Covers the whole log since SetUp, hence also the lines of every adapter the test has
        // used so far in this process.
        QStringList errors;
        for (const QString& line : m_log->text().split(QLatin1Char('\n'))) {
            if (line.contains(QStringLiteral("[ERROR]")) &&
                !line.contains(QStringLiteral("redfishlib"))) {
                errors << line;
            }
        }
        return errors;
    }

    std::unique_ptr<CLogSession> m_log;
};

}  // namespace

TEST_F(TQSAdapterCredentialsTest, FirstImportCreatesKeysAndRecord) {
    auto adapter = newAdapter();
    EXPECT_EQ(adapter->importCredentials(kUser, kPassword), 0);
    EXPECT_EQ(held(*adapter), qMakePair(kUser, kPassword));

    // The passphrase is stored as exactly 64 lower-case hex digits; the anchors reject anything
    // longer.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$"))
                    .match(stored(QStringLiteral("passphrase")))
                    .hasMatch());
    EXPECT_EQ(stored(QStringLiteral("username")), kUser);
    EXPECT_EQ(decryptStored(QStringLiteral("password")), kPassword);
    EXPECT_EQ(stored(QStringLiteral("isread")), QStringLiteral("false"));
    EXPECT_FALSE(readFile(kKeyFile).isEmpty());
    // Both files together are enough to recover the password, so neither may be readable by group
    // or others.
    EXPECT_EQ(mode(kKeyFile), 0600);
    EXPECT_EQ(mode(kRecordFile), 0600);

    const QString log = m_log->text();
    // One first import logs both messages: the entry is created, then updated with the values.
    // Since indexOf gives -1 for a missing text, the order check alone would pass with no
    // "creating" line at all, so its presence is checked separately.
    const int created =
        log.indexOf(QStringLiteral("DB does not contain BMX credentials, creating a new entry"));
    const int updated =
        log.indexOf(QStringLiteral("DB contain BMX credentials, updating the entry"));
    EXPECT_GE(created, 0);
    EXPECT_GT(updated, created);

    // a later process loads them
    auto later = newAdapter();
    EXPECT_EQ(later->loadStoredCredentials(true), 0);
    EXPECT_EQ(held(*later), qMakePair(kUser, kPassword));
    EXPECT_TRUE(storeErrors().isEmpty()) << storeErrors().join(QLatin1Char('\n')).toStdString();
}

// Keys are made once and then shared. If any later import made its own, the key password stored
// earlier could no longer be decrypted.
TEST_F(TQSAdapterCredentialsTest, ImportsReuseTheKeysHeldOrStored) {
    auto first = newAdapter();
    ASSERT_EQ(first->importCertificateFromFile(kCertificate, kPrivateKey, kKeyPassword), 0);
    // Snapshot of both halves of the key material, compared after two more imports through
    // different adapters.
    const QByteArray keyFile = readFile(kKeyFile);
    const QString passphrase = stored(QStringLiteral("passphrase"));

    // a process holding no keys takes the stored ones
    EXPECT_EQ(newAdapter()->importCredentials(kUser, kPassword), 0);
    // the first process still holds its keys and uses them
    EXPECT_EQ(first->importCredentials(kUser, QStringLiteral("second-Pw")), 0);

    EXPECT_EQ(readFile(kKeyFile), keyFile);
    EXPECT_EQ(stored(QStringLiteral("passphrase")), passphrase);
    // The certificate's key password was encrypted before the other imports and must still open
    // with the keys now on disk.
    EXPECT_EQ(decryptStored(QStringLiteral("privatekeypassword")), kKeyPassword);
    EXPECT_EQ(decryptStored(QStringLiteral("password")), QStringLiteral("second-Pw"));
    EXPECT_EQ(stored(QStringLiteral("certificatepath")), kCertificate);
    auto later = newAdapter();
    EXPECT_EQ(later->loadStoredCredentials(true), 0);
    EXPECT_EQ(held(*later), qMakePair(kUser, QStringLiteral("second-Pw")));
    // Three adapters have worked on the files by now, but only the first import found no keys and
    // had to make them.
    EXPECT_EQ(m_log->count(QStringLiteral("Initializing keys")), 1);
    EXPECT_TRUE(storeErrors().isEmpty()) << storeErrors().join(QLatin1Char('\n')).toStdString();
}

TEST_F(TQSAdapterCredentialsTest, EmptyKeyFileOrLooseModesAreReplaced) {
    // An empty key file counts as no key file, and this record has no passphrase, so the import
    // must make both. The modes are set by chmod because the mode of a newly written file depends
    // on the umask.
    writeFile(kKeyFile, QByteArray());
    writeFile(kRecordFile, QByteArray("{\"username\":\"old\"}"));
    ::chmod(QFile::encodeName(rooted(kKeyFile)).constData(), 0644);
    ::chmod(QFile::encodeName(rooted(kRecordFile)).constData(), 0644);
    EXPECT_EQ(newAdapter()->importCredentials(kUser, kPassword), 0);
    EXPECT_TRUE(m_log->logged(QStringLiteral("File content is empty")));
    EXPECT_FALSE(readFile(kKeyFile).isEmpty());
    EXPECT_EQ(decryptStored(QStringLiteral("password")), kPassword);
    EXPECT_EQ(mode(kKeyFile), 0600);
    EXPECT_EQ(mode(kRecordFile), 0600);
}

// Both logins depend on the one key file, so it may go only with the last of them. The table
// covers each login alone and both in either order.
TEST_F(TQSAdapterCredentialsTest, RemovalKeepsTheKeyFileWhileTheOtherLoginIsStored) {
    struct Case {
        const char* name;
        bool credentials;
        bool certificate;
        bool removeCertificateFirst;
    };
    // The row with only a certificate must have removeCertificateFirst set: the other branch
    // removes the credentials unconditionally, which would return 1 here as none are stored.
    const Case cases[] = {
        {"credentials only", true, false, false},
        {"certificate only", false, true, true},
        {"both, credentials first", true, true, false},
        {"both, certificate first", true, true, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts without key file and record, so nothing from the row before can satisfy
        // its checks.
        QFile::remove(rooted(kKeyFile));
        QFile::remove(rooted(kRecordFile));
        auto adapter = newAdapter();
        if (row.credentials) {
            ASSERT_EQ(adapter->importCredentials(kUser, kPassword), 0);
        }
        if (row.certificate) {
            ASSERT_EQ(adapter->importCertificateFromFile(kCertificate, kPrivateKey, kKeyPassword),
                      0);
        }
        const auto removeCredentials = [&] {
            EXPECT_EQ(adapter->removeStoredCredentials(), 0);
            // The members are emptied but the record stays; a deleted record would give "<no
            // record>" and fail here.
            EXPECT_EQ(stored(QStringLiteral("username")), QString());
            EXPECT_EQ(stored(QStringLiteral("password")), QString());
        };
        const auto removeCertificate = [&] {
            EXPECT_EQ(adapter->removeStoredCertificate(), 0);
            for (const char* member : {"certificatepath", "privatekeypath", "privatekeypassword"}) {
                EXPECT_EQ(stored(QString::fromLatin1(member)), QString());
            }
        };
        if (row.removeCertificateFirst) {
            if (row.certificate) {
                removeCertificate();
            }
            // With "certificate only" nothing needs the key any more and the file must be gone;
            // with "both, certificate first" the password still needs it and it must stay.
            EXPECT_EQ(exists(kKeyFile), row.credentials);
            if (row.credentials) {
                removeCredentials();
            }
        } else {
            removeCredentials();
            EXPECT_EQ(exists(kKeyFile), row.certificate);
            if (row.certificate) {
                removeCertificate();
            }
        }
        EXPECT_FALSE(exists(kKeyFile));
        EXPECT_EQ(mode(kRecordFile), 0600);
        // the held credentials go at the next reload
        EXPECT_EQ(adapter->reloadStoredCredentials(), 0);
        EXPECT_EQ(held(*adapter), qMakePair(QString(), QString()));
    }
}

TEST_F(TQSAdapterCredentialsTest, RemovedCredentialsGoAtReloadWhileACertificateStays) {
    auto adapter = newAdapter();
    ASSERT_EQ(adapter->importCredentials(kUser, kPassword), 0);
    ASSERT_EQ(adapter->importCertificateFromFile(kCertificate, kPrivateKey, kKeyPassword), 0);
    // The files match what this adapter just stored, so there is nothing to take over.
    EXPECT_EQ(adapter->reloadStoredCredentials(), 1);
    // The removal goes through another adapter, so the first one still holds the login and can
    // learn of the change only from the files. The key file stays because of the certificate, so
    // its absence cannot be the signal.
    ASSERT_EQ(newAdapter()->removeStoredCredentials(), 0);
    ASSERT_TRUE(exists(kKeyFile));
    EXPECT_EQ(adapter->reloadStoredCredentials(), 0);
    EXPECT_EQ(held(*adapter), qMakePair(QString(), QString()));
    // The drop is reported once; after it, memory and files agree again.
    EXPECT_EQ(adapter->reloadStoredCredentials(), 1);
}

// Removing from an empty store returns 1 and must not create a record as a side effect.
TEST_F(TQSAdapterCredentialsTest, RemovingWhatIsNotStoredDoesNothing) {
    auto adapter = newAdapter();
    EXPECT_EQ(adapter->removeStoredCredentials(), 1);
    EXPECT_EQ(adapter->removeStoredCertificate(), 1);
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("DB does not contain BMX credentials, doing nothing")));
    EXPECT_TRUE(
        m_log->logged(QStringLiteral("DB does not contain BMX certificate, doing nothing")));
    EXPECT_FALSE(exists(kRecordFile));
}

// One long-lived adapter follows changes made by others. Each change is followed by a reload that
// returns 0 and a check of the held values.
TEST_F(TQSAdapterCredentialsTest, ReloadTakesWhatAnotherProcessStored) {
    auto service = newAdapter();
    ASSERT_EQ(service->importCredentials(kUser, kPassword), 0);
    EXPECT_EQ(service->reloadStoredCredentials(), 1);

    // a command-line instance stores a new user and password
    inSecondProcess([this] {
        // The step runs in the child, so its result has to be turned into the bool that
        // inSecondProcess hands back.
        return newAdapter()->importCredentials(QStringLiteral("operator"),
                                               QStringLiteral("Op-Pw-2")) == 0;
    });
    EXPECT_EQ(service->reloadStoredCredentials(), 0);
    EXPECT_EQ(held(*service), qMakePair(QStringLiteral("operator"), QStringLiteral("Op-Pw-2")));
    EXPECT_EQ(service->reloadStoredCredentials(), 1);

    // only the password changes, through a second adapter of this process
    ASSERT_EQ(
        newAdapter()->importCredentials(QStringLiteral("operator"), QStringLiteral("Op-Pw-3")), 0);
    EXPECT_EQ(service->reloadStoredCredentials(), 0);
    EXPECT_EQ(held(*service), qMakePair(QStringLiteral("operator"), QStringLiteral("Op-Pw-3")));

    // removed elsewhere, then new keys and credentials stored elsewhere
    inSecondProcess([this] {
        // Removing the only login deletes the key file, so the import that follows makes new keys.
        // The service still holds the old data key and must take the new one from disk, otherwise
        // it could not decrypt "Fresh-Pw-4".
        auto other = newAdapter();
        return other->removeStoredCredentials() == 0 &&
               other->importCredentials(kUser, QStringLiteral("Fresh-Pw-4")) == 0;
    });
    EXPECT_EQ(service->reloadStoredCredentials(), 0);
    EXPECT_EQ(held(*service), qMakePair(kUser, QStringLiteral("Fresh-Pw-4")));
    EXPECT_TRUE(storeErrors().isEmpty()) << storeErrors().join(QLatin1Char('\n')).toStdString();
}

// With no key file the reload returns 0 although nothing is loaded. With a key file but an
// incomplete login it returns 1.
TEST_F(TQSAdapterCredentialsTest, ReloadWithNothingToLoad) {
    auto adapter = newAdapter();
    // no key file, nothing held
    EXPECT_EQ(adapter->reloadStoredCredentials(), 0);
    // a stored user name without a password loads nothing
    ASSERT_EQ(adapter->importCredentials(kUser, kPassword), 0);
    // Edits the record directly to reach a state the imports here do not produce: the user name
    // and the keys are intact, only the password is empty.
    QJsonObject details = QJsonDocument::fromJson(readFile(kRecordFile)).object();
    details.insert(QStringLiteral("password"), QString());
    writeFile(kRecordFile, QJsonDocument(details).toJson());
    auto later = newAdapter();
    EXPECT_EQ(later->reloadStoredCredentials(), 1);
    EXPECT_EQ(held(*later), qMakePair(QString(), QString()));
    // The incomplete login must not make the reload go on to a certificate, as none is stored.
    EXPECT_FALSE(m_log->logged(QStringLiteral("Loading bmx certificate")));
}

// A certificate stored without a user name and password is loaded: added
// where none are stored, it would otherwise never be used.
TEST_F(TQSAdapterCredentialsTest, ReloadTakesACertificateStoredAlone) {
    // Stored by a temporary adapter, so the one created next can know the certificate only from
    // the files.
    ASSERT_EQ(newAdapter()->importCertificateFromFile(kCertificate, kPrivateKey, kKeyPassword), 0);
    auto later = newAdapter();
    EXPECT_EQ(later->reloadStoredCredentials(), 0);
    EXPECT_TRUE(m_log->logged(QStringLiteral("Loading bmx certificate")));
    // The certificate counts as loaded although user name and password stay empty, so held() alone
    // cannot show whether a login is in use.
    EXPECT_EQ(held(*later), qMakePair(QString(), QString()));
    // as loaded: nothing more to do
    EXPECT_EQ(later->reloadStoredCredentials(), 1);
    // removed by another process: it goes here too
    ASSERT_EQ(newAdapter()->removeStoredCertificate(), 0);
    // The certificate was the only login, so its removal took the key file along. This reload
    // returns 0 for the drop, and the count below shows that it loaded nothing again.
    EXPECT_EQ(later->reloadStoredCredentials(), 0);
    EXPECT_EQ(m_log->count(QStringLiteral("Loading bmx certificate")), 1);
}

TEST_F(TQSAdapterCredentialsTest, UndecryptableStoredPasswordLoadsAsEmpty) {
    ASSERT_EQ(newAdapter()->importCredentials(kUser, kPassword), 0);
    // Replaces only the password: the empty arguments leave the stored user name in place, as the
    // last check of this test shows. "00ff" was not made with the data key, so it cannot be
    // decrypted.
    ASSERT_EQ(newAdapter()->saveCredentialsRecord(QString(), QString(), QStringLiteral("00ff"), 0),
              0);
    auto later = newAdapter();
    // A password that cannot be decrypted does not fail the load: the user name is taken, the
    // password is left empty, and the log line is the sign of trouble.
    EXPECT_EQ(later->loadStoredCredentials(true), 0);
    EXPECT_TRUE(m_log->logged(QStringLiteral("Unable to decrypt bmx credentials")));
    EXPECT_EQ(held(*later), qMakePair(kUser, QString()));
}

// An import must reach the disk before the adapter takes the values over, otherwise the process
// would use a login that is lost at its next start.
TEST_F(TQSAdapterCredentialsTest, StoreFailuresLeaveTheHeldCredentials) {
    struct Case {
        const char* name;
        const char* blocked;  // made a directory, so it cannot be written
        const char* message;
    };
    const Case cases[] = {
        {"key file", "/opt/orq/vital/orq_aes", "Failed to write AES key to file"},
        {"record", "/opt/orq/vital/CORQBMXDetails.json", "Failed to update BMX credentials to DB"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Clears the directory the previous row put in place of a file. Without this the blocked
        // key file of the first row would make the second row fail for the wrong reason.
        QDir(rooted(QStringLiteral("/opt/orq/vital"))).removeRecursively();
        makeDir(QString::fromLatin1(row.blocked));
        auto adapter = newAdapter();
        EXPECT_NE(adapter->importCredentials(kUser, kPassword), 0);
        // The log is not reset between the rows; this works because each row waits for a different
        // message.
        EXPECT_TRUE(m_log->logged(QString::fromLatin1(row.message)));
        EXPECT_EQ(held(*adapter), qMakePair(QString(), QString()));
    }
}

// New key material is stored passphrase first and key file last: a stop
// between the two leaves no key file, so the next import makes both afresh
// instead of unwrapping a new key with an old passphrase for good.
TEST_F(TQSAdapterCredentialsTest, AStopBeforeTheKeyFileLeavesNoKeyFile) {
    // This import and the removal after it are there to reach one state: a record with an old
    // passphrase and no key file.
    ASSERT_EQ(newAdapter()->importCertificateFromFile(kCertificate, kPrivateKey, kKeyPassword), 0);
    // the certificate goes and with it the key file; the record keeps its passphrase
    ASSERT_EQ(newAdapter()->removeStoredCertificate(), 0);
    ASSERT_FALSE(exists(kKeyFile));
    ASSERT_FALSE(stored(QStringLiteral("passphrase")).isEmpty());

    // the next import stops between the two: its record cannot be written
    if (!setImmutable(rooted(kRecordFile), true)) {
        // Setting the flag needs support from the file system and sufficient rights, so a refusal
        // skips the test instead of failing it.
        GTEST_SKIP() << "the file system or the test's rights take no immutable flag";
    }
    // This is an EXPECT so that the test goes on and clears the flag whatever the result; an
    // immutable file could not be deleted at clean-up.
    EXPECT_NE(newAdapter()->importCredentials(kUser, kPassword), 0);
    ASSERT_TRUE(setImmutable(rooted(kRecordFile), false));
    // A key file here would be wrapped with a passphrase that never reached the record.
    EXPECT_FALSE(exists(kKeyFile));

    // the one after it makes both afresh, and a later process reads the password
    EXPECT_EQ(newAdapter()->importCredentials(kUser, kPassword), 0);
    EXPECT_EQ(decryptStored(QStringLiteral("password")), kPassword);
    auto later = newAdapter();
    EXPECT_EQ(later->loadStoredCredentials(true), 0);
    EXPECT_EQ(held(*later), qMakePair(kUser, kPassword));
}

TEST_F(TQSAdapterCredentialsTest, NoSecretInAnyFileOrLogLine) {
    // Debug output is switched on before the first adapter is made, so the search covers the most
    // talkative log.
    CGlobal::s_globalLogger->setDebugEnabled(true);
    auto first = newAdapter();
    ASSERT_EQ(first->importCredentials(kUser, kPassword), 0);
    ASSERT_EQ(first->importCertificateFromFile(kCertificate, kPrivateKey, kKeyPassword), 0);
    auto second = newAdapter();
    ASSERT_EQ(second->loadStoredCredentials(true), 0);
    // A changed password taken in by a reload brings the reload path into the searched log as
    // well.
    ASSERT_EQ(newAdapter()->importCredentials(kUser, QStringLiteral("Pw2-mM81zq")), 0);
    ASSERT_EQ(second->reloadStoredCredentials(), 0);
    ASSERT_EQ(held(*second), qMakePair(kUser, QStringLiteral("Pw2-mM81zq")));

    // These must not appear in any file. The data key is among them because with it alone the
    // stored passwords could be decrypted.
    const QStringList clearSecrets = {kPassword, kKeyPassword, QStringLiteral("Pw2-mM81zq"),
                                      dataKey()};
    // Hidden files and subdirectories are included, so a temporary or dot file left behind is
    // searched too.
    QDirIterator files(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int scanned = 0;
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        ++scanned;
        for (const QString& secret : clearSecrets) {
            EXPECT_FALSE(content.contains(secret.toUtf8())) << file.fileName().toStdString();
        }
    }
    // Guards against a search that passes because it found no files.
    EXPECT_GE(scanned, 3);  // key file, record, log

    // the stored forms stay out of the log too
    const QStringList storedSecrets =
        clearSecrets + QStringList{stored(QStringLiteral("passphrase")),
                                   stored(QStringLiteral("password")),
                                   stored(QStringLiteral("privatekeypassword")),
                                   QString::fromLatin1(readFile(kKeyFile))};
    // Proves that debug lines really reached the log; without them the checks below would pass on
    // an empty text.
    ASSERT_TRUE(m_log->mentions(QStringLiteral("Generate pass phrase using generateKey")));
    const QString log = m_log->text();
    for (const QString& secret : storedSecrets) {
        // Every text contains the empty string, so an empty entry would fail the next check with a
        // misleading message. It would also mean that a stored value is missing.
        ASSERT_FALSE(secret.isEmpty());
        EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
        // wrapped lines of a long value
        EXPECT_FALSE(CLogSession::mentions(log, secret.left(32)));
    }
}
