#ifndef ORQ_TESTS_SERVICE_STANDINEXECUTOR_H
#define ORQ_TESTS_SERVICE_STANDINEXECUTOR_H

#include <QString>
#include <QStringList>

#include "executor/CCommandExecutor.h"

// An executor of a chain that only notes that it ran and answers a chosen
// result.
class StandIn : public CCommandExecutor {
public:
    StandIn(CORQMetadataInterface* metadata, QString name, int result, QStringList* ran)
        : CCommandExecutor(false, true, metadata),
          m_name(std::move(name)),
          m_result(result),
          m_ran(ran) {}
    int execute() override {
        m_ran->append(m_name);
        return m_result;
    }

private:
    QString m_name;
    int m_result;
    QStringList* m_ran;
};

#endif  // ORQ_TESTS_SERVICE_STANDINEXECUTOR_H
