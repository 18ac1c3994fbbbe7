#ifndef ORQ_TESTS_COMMANDTESTSUPPORT_H
#define ORQ_TESTS_COMMANDTESTSUPPORT_H

#include <QList>
#include <QString>
#include <QStringList>

#include <ostream>

#include "command/CCommand.h"

// readable failure messages
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// One parameter record as a row: "NAME=value" (or "NAME=value@index" when
// the index matters), in the order of the record list.
inline QStringList parameterRows(const KSharedPtr& parameters, bool withIndex = false) {
    QStringList rows;
    if (parameters == nullptr) {
        return rows;
    }
    bool ok = false;
    for (const KSharedPtr& p : parameters->getIntentList(PARAMETER_LIST_ATTRIBUTE, &ok)) {
        QString row = p->getString(PARAMETER_NAME_ATTRIBUTE, &ok) + QLatin1Char('=') +
                      p->getString(PARAMETER_VALUE_ATTRIBUTE, &ok);
        if (withIndex) {
            row +=
                QLatin1Char('@') + QString::number(p->getLongLong(PARAMETER_INDEX_ATTRIBUTE, &ok));
        }
        rows << row;
    }
    return rows;
}

// the parameters of a built command record; empty when it is not built
inline QStringList recordRows(const KSharedPtr& commandRecord, bool withIndex = false) {
    if (commandRecord == nullptr || !commandRecord->hasAttribute(COMMAND_NAME_ATTRIBUTE)) {
        return {};
    }
    bool ok = false;
    return parameterRows(commandRecord->getChild(COMMAND_PARAMETERS_ATTRIBUTE, &ok), withIndex);
}

inline bool isBuilt(const KSharedPtr& commandRecord) {
    return commandRecord != nullptr && commandRecord->hasAttribute(COMMAND_NAME_ATTRIBUTE);
}

#endif  // ORQ_TESTS_COMMANDTESTSUPPORT_H
