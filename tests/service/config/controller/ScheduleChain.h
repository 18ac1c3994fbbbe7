#ifndef ORQ_TESTS_SERVICE_CONFIG_SCHEDULECHAIN_H
#define ORQ_TESTS_SERVICE_CONFIG_SCHEDULECHAIN_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "executor/CCommandExecutor.h"

// The steps of the schedule's chain that its tests leave out (the reboot,
// register and verify of the deploy, the stage's clear-staging step):
// answering 0 and doing nothing.
class QuietStandIn : public CCommandExecutor {
public:
    QuietStandIn() : CCommandExecutor(true, true, nullptr) {}
    int execute() override { return 0; }
};

// the fake update manager's scenario of a deploy that installs nic.zip and
// asks for a reboot
inline QByteArray rebootAskingDeployScenario() {
    const QJsonArray components{
        QJsonObject{{"ComponentName", "nic.zip"}, {"IsComponentSuccess", "true"}}};
    return QJsonDocument(QJsonObject{{"version", "8.1.0"},
                                     {"exitCode", 1},
                                     {"installDetails", QJsonObject{{"components", components}}}})
        .toJson();
}

#endif  // ORQ_TESTS_SERVICE_CONFIG_SCHEDULECHAIN_H
