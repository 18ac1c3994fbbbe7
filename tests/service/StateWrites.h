#ifndef ORQ_TESTS_STATEWRITES_H
#define ORQ_TESTS_STATEWRITES_H

#include <QRegularExpression>
#include <QString>
#include <QStringList>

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

#endif  // ORQ_TESTS_STATEWRITES_H
