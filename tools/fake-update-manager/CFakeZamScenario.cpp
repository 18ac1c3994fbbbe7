/*
 * Fills a scenario from the JSON file an environment variable names, over the defaults. The
 * journal path is set before anything can fail, so a caller that gets false can still journal the
 * run. Only a file that cannot be opened or holds no JSON object gives false; a member that is
 * missing or of the wrong type falls back to its default.
 */
#include "CFakeZamScenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>

#include "platform/CPlatform.h"

namespace {

const char* const kScenarioVariable = "FAKE_ZAM_SCENARIO";
const QString kDefaultJournal = QStringLiteral("/fake-update-manager.journal");

// A value that is no array gives an empty list; an element that is no text becomes an empty one
// and keeps its place.
QStringList texts(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        list.append(element.toString());
    }
    return list;
}

}  // namespace

bool CFakeZamScenario::load(CFakeZamScenario& scenario) {
    scenario.journal = CPlatform::hostPath(kDefaultJournal);
    const char* file = std::getenv(kScenarioVariable);
    // No scenario named is a valid case: the run goes on with the defaults.
    if (file == nullptr || *file == '\0') {
        return true;
    }
    QFile input(QString::fromLocal8Bit(file));
    if (!input.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll());
    // Malformed JSON ends here too, since fromJson then returns a null document.
    if (!document.isObject()) {
        return false;
    }
    const QJsonObject root = document.object();
    scenario.version = root.value(QStringLiteral("version")).toString(scenario.version);
    // toInt takes whole numbers only, so 1.5 gives the default 0.
    scenario.versionExitCode = root.value(QStringLiteral("versionExitCode")).toInt(0);
    scenario.exitCode = root.value(QStringLiteral("exitCode")).toInt(0);
    scenario.runMs = root.value(QStringLiteral("runMs")).toInt(0);
    scenario.fault = root.value(QStringLiteral("fault")).toString();
    scenario.serviceProcess = root.value(QStringLiteral("serviceProcess")).toBool(false);
    scenario.journal = root.value(QStringLiteral("journal")).toString(scenario.journal);
    scenario.combinedReport = root.value(QStringLiteral("combinedReport")).toObject();
    scenario.installDetails = root.value(QStringLiteral("installDetails")).toObject();
    for (const QJsonValue& value : root.value(QStringLiteral("executionDetails")).toArray()) {
        const QJsonObject object = value.toObject();
        // The braces fill the struct by position, so the values must stay in its member order.
        scenario.executionDetails.append({object.value(QStringLiteral("name")).toString(),
                                          texts(object.value(QStringLiteral("steps"))),
                                          object.value(QStringLiteral("stepMs")).toInt(0)});
    }
    for (const QJsonValue& value : root.value(QStringLiteral("reports")).toArray()) {
        const QJsonObject object = value.toObject();
        scenario.reports.append({object.value(QStringLiteral("path")).toString(),
                                 object.value(QStringLiteral("content")).toString()});
    }
    return true;
}
