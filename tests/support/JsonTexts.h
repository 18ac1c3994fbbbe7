#ifndef ORQ_TESTS_JSONTEXTS_H
#define ORQ_TESTS_JSONTEXTS_H

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

// the texts of a JSON array (a journal's argument vector or lines)
inline QStringList jsonTexts(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& element : value.toArray()) {
        list.append(element.toString());
    }
    return list;
}

#endif  // ORQ_TESTS_JSONTEXTS_H
