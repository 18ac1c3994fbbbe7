#ifndef ORQ_TESTS_STATEWRITES_H
#define ORQ_TESTS_STATEWRITES_H

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "global/CGlobal.h"

// The deploy-state writes a log text records, "state/message key" each, in
// order: what the executor base logs once a state and its message are written.
inline QStringList loggedStateWrites(const QString& logText) {
    QStringList writes;
    const QRegularExpression pattern(
        QStringLiteral(" :: State successfully set to (\\S*)\n[\\s\\S]*? :: MessageID "
                       "successfully set to (\\S*)\n"));
    auto match = pattern.globalMatch(logText);
    while (match.hasNext()) {
        const auto m = match.next();
        writes << m.captured(1) + QLatin1Char('/') + m.captured(2);
    }
    return writes;
}

// the full message id of a code, as the records hold it
inline QString fullMessageId(int code) {
    QString id;
    CGlobal::getFullMessageId(code, id);
    return id;
}

// The additional messages a settings record holds, "id" or "id(arg|arg)"
// each (with emptyArgumentsAsNone an empty argument list shows as "id").
inline QStringList recordedAdditionalMessages(const QJsonObject& settings,
                                              bool emptyArgumentsAsNone = false) {
    QStringList messages;
    for (const QJsonValue& value :
         settings.value(QStringLiteral("AdditionalMessageIDs")).toArray()) {
        const QJsonObject message = value.toObject();
        const QString id = message.value(QStringLiteral("MessageID")).toString();
        if (id.isEmpty()) {
            continue;
        }
        QStringList arguments;
        for (const QJsonValue& argument : message.value(QStringLiteral("MessageArgs")).toArray()) {
            arguments << argument.toString();
        }
        const bool shown = message.contains(QStringLiteral("MessageArgs")) &&
                           !(emptyArgumentsAsNone && arguments.isEmpty());
        messages << (shown ? id + QLatin1Char('(') + arguments.join(QLatin1Char('|')) +
                                 QLatin1Char(')')
                           : id);
    }
    return messages;
}

#endif  // ORQ_TESTS_STATEWRITES_H
