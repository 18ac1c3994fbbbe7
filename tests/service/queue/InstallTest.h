#ifndef ORQ_TESTS_INSTALLTEST_H
#define ORQ_TESTS_INSTALLTEST_H

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "CLogSession.h"
#include "ServiceLogTest.h"
#include "ZipBuilder.h"
#include "global/CGlobal.h"
#include "queue/CInstall.h"

// a zip archive's bytes
inline QByteArray zipOf(const QList<ZipEntry>& entries) {
    QTemporaryFile file;
    if (!file.open() || !writeZip(file.fileName(), entries)) {
        ADD_FAILURE() << "cannot build a zip";
        return QByteArray();
    }
    return file.readAll();
}

// esxcli's answers to an apply
inline const QByteArray kAppliedOutput =
    "Installation Result\n   Message: Operation finished successfully.\n"
    "   Components Installed: foo_1.0-1\n   Reboot Required: false\n";
inline const QByteArray kRebootOutput =
    "Installation Result\n   Message: Operation finished successfully.\n"
    "   Components Installed: foo_1.0-1\n   Reboot Required: true\n";
inline const QByteArray kDependencyOutput =
    "[DependencyError]\n VIB foo violates extensibility rule checks.\n Please change the host "
    "acceptance level to PartnerSupported.\n";

// The component installer's tests: a host running ESXi 7.0.3 (the fake
// vmware), the fake esxcli, downloads in "/var/tmp/orq/queued" and the log
// directory "/opt/orq/tmp" under the test's root.
//
// A package that runs as a program is a small script (packageScript): it
// notes its working directory in "/package.cwd", appends a line to the
// shared component log and answers as the fake "package" (FAKE_PACKAGE_*:
// its argument vector in the fake log, its exit status, a sleep).
class InstallTest : public ServiceLogTest {
protected:
    void SetUp() override {
        ServiceLogTest::SetUp();
        setEsxiVersion("7.0.3");
        setNothingInstalled();
        m_downloads = makeDir(QStringLiteral("/var/tmp/orq/queued"));
        CGlobal::s_preferComponentBundle = true;
    }
    void TearDown() override {
        CGlobal::s_preferComponentBundle = true;
        ServiceLogTest::TearDown();
    }

    QString downloads() const { return m_downloads; }
    QString logDir() const { return rooted(QStringLiteral("/opt/orq/tmp")); }

    // a download in the downloads directory
    QString download(const QString& name, const QByteArray& bytes) const {
        return writeFile(QStringLiteral("/var/tmp/orq/queued/") + name, bytes);
    }

    static QByteArray packageScript() {
        return "#!/bin/sh\n"
               "pwd > \"$ORQ_ROOT/package.cwd\"\n"
               "echo 'console chatter'\n"
               "printf 'installed\\033[0m \\f fine\\n' >> \"$ORQ_ROOT/var/zrq/Component.log\"\n"
               ". '" +
               QFile::encodeName(orqFakesDir()) +
               "/lib/fake.sh'\n"
               "fake_main package \"$@\"\n";
    }

    // the phrase in the log, also when a long record was wrapped
    bool logged(const QString& phrase) const { return CLogSession::mentions(logText(), phrase); }

    // the depot validations esxcli was asked for: the paths listed
    QStringList validatedDepots() const {
        QStringList paths;
        for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
            if (call.mid(0, 5) == QStringList{"software", "sources", "component", "list", "-d"}) {
                paths << call.value(5);
            }
        }
        return paths;
    }

    // the calls of the fake esxcli whose first words are these
    QList<QStringList> esxcliCalls(const QStringList& words) const {
        QList<QStringList> calls;
        for (const QStringList& call : fakeCalls(QStringLiteral("esxcli"))) {
            QStringList rest = call;
            while (!rest.isEmpty() && rest.first().startsWith(QLatin1Char('-'))) {
                rest.removeFirst();  // leading options such as --formatter
            }
            if (rest.mid(0, words.size()) == words) {
                calls << call;
            }
        }
        return calls;
    }
    // what esxcli prints for an apply
    void setApplyOutput(const QByteArray& text) {
        setFakeStdout(QStringLiteral("esxcli-software-component-apply"), text);
        setFakeStdout(QStringLiteral("esxcli-software-vib-install"), text);
    }
    // esxcli's key-value listing of an installed component
    void setInstalled(const QString& name, const QString& displayVersion) {
        setFakeStdout(QStringLiteral("esxcli-software-component-get"),
                      QStringLiteral("Component.Component.Name.string=%1\n"
                                     "Component.Component.DisplayVersion.string=%2\n")
                          .arg(name, displayVersion)
                          .toUtf8());
    }
    void setNothingInstalled() {
        setFakeStdout(QStringLiteral("esxcli-software-component-get"),
                      "Error: [NoMatchError]\nNo component matches\n");
    }
    void setEsxiVersion(const QByteArray& version) {
        // another host: the process reads its version anew
        CGlobal::forgetHostFacts();
        setFakeStdout(QStringLiteral("vmware"), "VMware ESXi " + version + " build-1\n");
    }

    CInstall m_install;

private:
    QString m_downloads;
};

#endif  // ORQ_TESTS_INSTALLTEST_H
