#ifndef ORQ_TESTS_SERVICE_APP_APPLICATIONFIXTURE_H
#define ORQ_TESTS_SERVICE_APP_APPLICATIONFIXTURE_H

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include "AccessFixture.h"
#include "app/CKXTOOLSApplication.h"
#include "global/CGlobal.h"

// The application's start-up operations over the access fixture's adapter,
// local store and interfaces (the one application object of a process is
// the program's), with the program's directory in the test's root.
class ApplicationFixture : public AccessFixture {
protected:
    void SetUp() override {
        AccessFixture::SetUp();
        m_savedApplicationDir = CGlobal::s_applicationDir;
        CGlobal::s_applicationDir = QDir(makeDir(QStringLiteral("/opt/orq/bin")));
        makeDir(QStringLiteral("/opt/orq/config"));
        makeDir(QStringLiteral("/opt/orq/data"));
    }
    void TearDown() override {
        CGlobal::s_applicationDir = m_savedApplicationDir;
        AccessFixture::TearDown();
    }

    CKXTOOLSApplication::Context context(bool supportedPlatform = true, bool talvarMode = false) {
        CORQMetadataInterface* interface = metadata();
        return {interface,  &adapter(),       interface->tqsInterface(), interface->jsonInterface(),
                talvarMode, supportedPlatform};
    }
    // the agent's root namespace as the controller view loaded it
    void loadProviderType(const QString& type) {
        view().setLoadedDocument(QStringLiteral("KXORQ"),
                                 CKIntent::fromJson(QString::fromUtf8(
                                     QJsonDocument(QJsonObject{{"@odata.type", type}}).toJson())));
    }
    bool recordFileExists(const QString& className) const {
        return QFile::exists(
            rooted(QStringLiteral("/opt/orq/vital/") + className + QStringLiteral(".json")));
    }

private:
    QDir m_savedApplicationDir;
};

#endif  // ORQ_TESTS_SERVICE_APP_APPLICATIONFIXTURE_H
