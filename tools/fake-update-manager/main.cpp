// fake-update-manager: the stand-in update manager of the tests, installed
// into a fake bundle as "x64/zam_bin_x64" (older managers "x64/kxzam_bin_x64").
//
//   zam_bin_x64 -v
//   zam_bin_x64 [-tpmbypass | -ignore_tpm] [-overridedb] [-ignore_warnings]
//               -inputfileenc FILE
//
// "-v" prints "Zam Manager <version>". A run reads one line from standard
// input, the wrapped session key, unwraps it, decrypts FILE and parses its
// KEY=VALUE lines; an unknown argument, a wrong key or a wrong layout ends it
// with 254. The scenario (FAKE_ZAM_SCENARIO, see README.md) chooses the rest.
// Every call is journaled: argv, the root variables and the decrypted lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamWriter>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "CFakeZamInput.h"
#include "CFakeZamScenario.h"
#include "platform/CPlatform.h"

namespace {

constexpr int kBadParameter = 254;
const QString kProductName = QStringLiteral("Zam Manager");
const QString kExecutionDetailsDir = QStringLiteral("/var/log/zam");
const QString kReportDirKey = QStringLiteral("REPORTDIR=");
// the input line of the runs that leave a combined report (stage and verify)
const QString kCombinedReportLine = QStringLiteral("COMBINED_REPORT=YES");
// the input line of the runs that install nothing; the others (deploys)
// leave the install details
const QString kDryRunLine = QStringLiteral("DRYRUN=YES");
// the per-host log directory and its install-details report, by generation
const QString kInstallDetailsDir = QStringLiteral("/var/log/zam/localhost");
const QString kInstallDetailsDirOld = QStringLiteral("/var/kx/log/localhost");
const QString kInstallDetailsName = QStringLiteral("ZAM_InstallDetails.xml");
const QString kInstallDetailsNameOld = QStringLiteral("KXZAM_InstallDetails.xml");
const char* const kPsListingVariable = "FAKE_PS_STDOUT_FILE";
const QStringList kRootVariables = {QStringLiteral("ZAM_ROOT"), QStringLiteral("KXZAM_ROOT")};
// the arguments of a run that take no value
const QStringList kFlags = {QStringLiteral("-tpmbypass"), QStringLiteral("-ignore_tpm"),
                            QStringLiteral("-overridedb"), QStringLiteral("-ignore_warnings")};

// a manager before build 800, by the name it runs under
bool isOldGeneration(const QString& program) {
    return QFileInfo(program).fileName().startsWith(QLatin1String("kxzam"));
}

void pauseMs(int ms) {
    if (ms > 0) {
        ::usleep(useconds_t(ms) * 1000);
    }
}

// appends one record; the journal holds the decrypted credentials: 0600
void journal(const QString& path, const QJsonObject& record) {
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    ssize_t ignored = ::write(fd, line.constData(), size_t(line.size()));
    (void)ignored;
    ::close(fd);
}

bool writeWhole(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// the service process the manager leaves running, as the ps fake lists it
void addServiceProcess(const QString& program) {
    const char* listing = std::getenv(kPsListingVariable);
    if (listing == nullptr || *listing == '\0') {
        return;
    }
    const QString name = isOldGeneration(program) ? QStringLiteral("kxzam_service_x64")
                                                  : QStringLiteral("zam_service_x64");
    QFile file(QString::fromLocal8Bit(listing));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(QStringLiteral("%1 ?        00:00:00 %2\n").arg(::getpid()).arg(name).toUtf8());
    }
}

// the manager directory's top-level entries as the run found them,
// directories with a trailing "/"
QJsonArray managerDirectoryListing(const QString& program) {
    const QDir directory(QFileInfo(QFileInfo(program).absolutePath()).absolutePath());
    QJsonArray names;
    for (const QFileInfo& entry : directory.entryInfoList(
             QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        names.append(entry.fileName() + (entry.isDir() ? QStringLiteral("/") : QString()));
    }
    return names;
}

QJsonValue environmentValue(const QString& name) {
    const char* value = std::getenv(name.toLatin1().constData());
    return value == nullptr ? QJsonValue() : QJsonValue(QString::fromLocal8Bit(value));
}

// reads and checks the input file: 0, or 254 with the reason in the record
int readInput(const QStringList& arguments, QJsonObject& record, QStringList& lines) {
    QString inputFile;
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("-inputfileenc") && i + 1 < arguments.size() &&
            inputFile.isEmpty()) {
            inputFile = arguments.at(++i);
        } else if (!kFlags.contains(arguments.at(i))) {
            record.insert(QStringLiteral("refused"), QStringLiteral("argument"));
            return kBadParameter;
        }
    }
    if (inputFile.isEmpty()) {
        record.insert(QStringLiteral("refused"), QStringLiteral("argument"));
        return kBadParameter;
    }
    QByteArray sessionKey;
    if (!CFakeZamInput::unwrapKey(CFakeZamInput::readKeyLine(), sessionKey)) {
        record.insert(QStringLiteral("refused"), QStringLiteral("key"));
        return kBadParameter;
    }
    QFile file(inputFile);
    QByteArray plain;
    if (!file.open(QIODevice::ReadOnly) ||
        !CFakeZamInput::decrypt(file.readAll(), sessionKey, plain) ||
        !CFakeZamInput::parseLines(plain, lines)) {
        record.insert(QStringLiteral("refused"), QStringLiteral("input"));
        return kBadParameter;
    }
    record.insert(QStringLiteral("lines"), QJsonArray::fromStringList(lines));
    return 0;
}

// the report directory the input file names, else the manager's own
QString reportDirectory(const QStringList& lines, const QString& program) {
    for (const QString& line : lines) {
        if (line.startsWith(kReportDirKey)) {
            return line.mid(kReportDirKey.size());
        }
    }
    return QFileInfo(QFileInfo(program).absolutePath()).absolutePath();
}

// one element per member of the object, its text the member's text
void writeComponent(QXmlStreamWriter& xml, const QJsonObject& component) {
    xml.writeStartElement(QStringLiteral("component"));
    for (auto member = component.begin(); member != component.end(); ++member) {
        if (member.key() == QLatin1String("reason")) {
            xml.writeStartElement(QStringLiteral("failed_dependencies_list"));
            xml.writeTextElement(QStringLiteral("failed_dependency"), member.value().toString());
            xml.writeEndElement();
        } else {
            xml.writeTextElement(member.key(), member.value().toString());
        }
    }
    xml.writeEndElement();
}

void writeComponents(QXmlStreamWriter& xml, const QJsonValue& components) {
    for (const QJsonValue& component : components.toArray()) {
        writeComponent(xml, component.toObject());
    }
}

// the combined report of the scenario, named after the manager's generation
void writeCombinedReport(const QJsonObject& report, const QString& reportDir,
                         const QString& program) {
    const QString prefix =
        isOldGeneration(program) ? QStringLiteral("KXZAM_") : QStringLiteral("ZAM_");
    const QString name = report.value(QStringLiteral("name"))
                             .toString(prefix + QStringLiteral("Combined_Report_localhost.xml"));
    QByteArray content;
    QXmlStreamWriter xml(&content);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("combinedreport"));
    xml.writeStartElement(QStringLiteral("updatetobeappliedreport"));
    xml.writeStartElement(QStringLiteral("system"));
    xml.writeTextElement(QStringLiteral("has_failed_dependencies"),
                         report.value(QStringLiteral("hasFailedDependencies")).toString("false"));
    xml.writeTextElement(QStringLiteral("has_omitted_components"),
                         report.value(QStringLiteral("hasOmittedComponents")).toString("false"));
    xml.writeStartElement(QStringLiteral("needs_install"));
    writeComponents(xml, report.value(QStringLiteral("needsInstall")));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("inventoryreport"));
    writeComponents(xml, report.value(QStringLiteral("inventory")));
    xml.writeEndElement();
    xml.writeStartElement(QStringLiteral("faileddependencyreport"));
    xml.writeStartElement(QStringLiteral("system"));
    writeComponents(xml, report.value(QStringLiteral("failedDependencies")));
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    writeWhole(reportDir + QLatin1Char('/') + name, content);
}

// a scenario value as element text: texts as they are, numbers and booleans
// as JSON writes them
QString elementText(const QJsonValue& value) {
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', 17);
    }
    return value.toString();
}

// the install details of the scenario in the per-host log directory of the
// manager's generation
void writeInstallDetails(const QJsonObject& details, int exitCode, const QString& program) {
    const bool old = isOldGeneration(program);
    const QString name = details.value(QStringLiteral("name"))
                             .toString(old ? kInstallDetailsNameOld : kInstallDetailsName);
    const QString directory = CPlatform::hostPath(old ? kInstallDetailsDirOld : kInstallDetailsDir);
    const QJsonValue components = details.value(QStringLiteral("components"));
    // a member the scenario leaves out takes its default; null leaves the element out
    const auto member = [&details](const char* key, const QJsonValue& fallback) {
        const QJsonValue value = details.value(QLatin1String(key));
        return value.isUndefined() ? fallback : value;
    };
    const bool success = exitCode == 0 || exitCode == 1 || exitCode == 3;
    const QList<QPair<QString, QJsonValue>> node = {
        {QStringLiteral("IsInstallerSuccess"), member("isInstallerSuccess", success)},
        {QStringLiteral("HasOmittedComponents"), member("hasOmittedComponents", false)},
        {QStringLiteral("HasFailedDependencies"), member("hasFailedDependencies", false)},
        {QStringLiteral("NodeReturnCode"), member("nodeReturnCode", exitCode)},
        {QStringLiteral("ComponentCount"), member("componentCount", components.toArray().size())}};
    QByteArray content;
    QXmlStreamWriter xml(&content);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("installdetails"));
    for (const auto& [element, value] : node) {
        // null leaves the element out
        if (!value.isNull()) {
            xml.writeTextElement(element, elementText(value));
        }
    }
    if (components.isArray()) {
        xml.writeStartElement(QStringLiteral("ComponentResults"));
        for (const QJsonValue& component : components.toArray()) {
            const QJsonObject texts = component.toObject();
            xml.writeStartElement(QStringLiteral("Component"));
            for (auto text = texts.begin(); text != texts.end(); ++text) {
                xml.writeTextElement(text.key(), elementText(text.value()));
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    writeWhole(directory + QLatin1Char('/') + name, content);
}

void writeOutputs(const CFakeZamScenario& scenario, const QStringList& lines,
                  const QString& program) {
    const QString detailsDir = CPlatform::hostPath(kExecutionDetailsDir);
    for (const CFakeZamScenario::DetailsFile& details : scenario.executionDetails) {
        for (const QString& step : details.steps) {
            writeWhole(detailsDir + QLatin1Char('/') + details.name, step.toUtf8());
            pauseMs(details.stepMs);
        }
    }
    const QString reportDir = reportDirectory(lines, program);
    for (const CFakeZamScenario::Report& report : scenario.reports) {
        const QString path = report.path.startsWith(QLatin1Char('/'))
                                 ? CPlatform::hostPath(report.path)
                                 : reportDir + QLatin1Char('/') + report.path;
        writeWhole(path, report.content.toUtf8());
    }
    if (!scenario.combinedReport.isEmpty() && lines.contains(kCombinedReportLine)) {
        writeCombinedReport(scenario.combinedReport, reportDir, program);
    }
    if (!scenario.installDetails.isEmpty() && !lines.contains(kDryRunLine)) {
        writeInstallDetails(scenario.installDetails, scenario.exitCode, program);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CFakeZamScenario scenario;
    const bool loaded = CFakeZamScenario::load(scenario);
    if (loaded && scenario.fault == QLatin1String("nostart")) {
        // no exit code reaches the agent, as when the manager never ran
        ::raise(SIGKILL);
    }
    const QString program = QString::fromLocal8Bit(argv[0]);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    QJsonObject record;
    record.insert(QStringLiteral("program"), QFileInfo(program).fileName());
    record.insert(QStringLiteral("argv"), QJsonArray::fromStringList(arguments));
    record.insert(QStringLiteral("cwd"), QDir::currentPath());
    record.insert(QStringLiteral("managerDirectory"), managerDirectoryListing(program));
    record.insert(QStringLiteral("pid"), qint64(::getpid()));
    for (const QString& name : kRootVariables) {
        record.insert(name, environmentValue(name));
    }
    if (!loaded) {
        record.insert(QStringLiteral("refused"), QStringLiteral("scenario"));
        journal(scenario.journal, record);
        std::fprintf(stderr, "fake-update-manager: unreadable scenario\n");
        return kBadParameter;
    }

    if (arguments == QStringList{QStringLiteral("-v")}) {
        record.insert(QStringLiteral("exitCode"), scenario.versionExitCode);
        journal(scenario.journal, record);
        std::printf("%s %s\n", kProductName.toUtf8().constData(),
                    scenario.version.toUtf8().constData());
        return scenario.versionExitCode;
    }

    QStringList lines;
    const int refused = readInput(arguments, record, lines);
    const int exitCode = refused != 0 ? refused : scenario.exitCode;
    record.insert(QStringLiteral("exitCode"), exitCode);
    journal(scenario.journal, record);
    if (refused != 0) {
        std::fprintf(stderr, "fake-update-manager: bad parameter\n");
        return refused;
    }
    if (scenario.fault == QLatin1String("hang")) {
        for (;;) {
            ::pause();
        }
    }
    if (scenario.serviceProcess) {
        addServiceProcess(program);
    }
    writeOutputs(scenario, lines, program);
    pauseMs(scenario.runMs);
    std::printf("%s run finished\n", kProductName.toUtf8().constData());
    return exitCode;
}
