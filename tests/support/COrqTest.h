#ifndef ORQ_TESTS_CORQTEST_H
#define ORQ_TESTS_CORQTEST_H

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "platform/CClock.h"

// Base fixture of every test that touches the host: a fresh root under which
// all fixed host paths land (ORQ_ROOT), the fake commands first on PATH, a
// log of the fakes' calls, and a virtual clock. Each test starts with the
// process-wide state forgotten (CProcessState), and everything is undone in
// TearDown (the environment, and CGlobal's process-wide directories a test
// points elsewhere), so tests may run in any order. A test that leaves the
// process with another root directory fails; the root and the working
// directory are put back.
class COrqTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // the test's root directory (ORQ_ROOT)
    QString root() const;
    // where a fixed host path lands under the root ("/opt/orq/tmp" ->
    // "<root>/opt/orq/tmp")
    QString rooted(const QString& hostPath) const;
    // creates a directory (and its parents) under the root; returns its path
    QString makeDir(const QString& hostPath) const;
    // writes a file under the root, creating its directory
    QString writeFile(const QString& hostPath, const QByteArray& content) const;
    QByteArray readFile(const QString& hostPath) const;
    bool exists(const QString& hostPath) const;
    // those of the paths that exist, in their order
    QStringList existing(const QStringList& hostPaths) const;
    // every entry below the root, hidden ones too, as paths under the root,
    // sorted
    QStringList entriesBelowRoot() const;

    // A per-test directory that stands before tests/fakes on PATH, for
    // fakes a single test writes itself.
    QString fakeBinDir() const;
    // writes an executable sh script named name into fakeBinDir()
    QString writeFakeScript(const QString& name, const QByteArray& body) const;

    // Sets how a fake answers: FAKE_<NAME>_<key> = value (see tests/fakes).
    void setFakeAnswer(const QString& fake, const QString& key, const QByteArray& value);
    void setFakeStdout(const QString& fake, const QByteArray& text) {
        setFakeAnswer(fake, QStringLiteral("STDOUT"), text);
    }
    void setFakeExit(const QString& fake, int status) {
        setFakeAnswer(fake, QStringLiteral("EXIT"), QByteArray::number(status));
    }
    // Every call of the fakes so far, in order: name first, then arguments.
    QList<QStringList> fakeCalls() const;
    // the calls of one fake, arguments only
    QList<QStringList> fakeCalls(const QString& fake) const;

    // Sets an environment variable for the rest of the test.
    void setEnv(const QString& name, const QByteArray& value);
    void unsetEnv(const QString& name);

    CVirtualClock& clock() { return m_clock; }

private:
    void rememberEnv(const QByteArray& name);

    std::unique_ptr<QTemporaryDir> m_dir;
    CVirtualClock m_clock;
    QList<QDir> m_savedDirs;  // CGlobal's log, temporary, application, branded
    QList<QPair<QByteArray, QByteArray>> m_savedEnv;  // name, old value
    QList<QByteArray> m_unsetEnv;                     // names unset before the test
    int m_rootAtStart = -1;                           // the process's root and working
    int m_cwdAtStart = -1;                            // directory when the test began
};

// the fake-commands directory of the source tree
QString orqFakesDir();
// the source tree's root
QString orqSourceDir();

#endif  // ORQ_TESTS_CORQTEST_H
