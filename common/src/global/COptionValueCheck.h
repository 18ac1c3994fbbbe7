#ifndef ORQ_COPTIONVALUECHECK_H
#define ORQ_COPTIONVALUECHECK_H

#include <QString>

// The value checks of the option keys (constants/OptionId.h), shared by the
// set and import commands and the validation of the namespace documents. A
// refusal text is printed unless quiet and always logged at info level.
class COptionValueCheck {
public:
    COptionValueCheck() = delete;

    // the ranges of the polling interval (minutes), the stage retry count
    // and the reboot delay (seconds), both ends allowed
    static constexpr int kPollingIntervalMin = 2;
    static constexpr int kPollingIntervalMax = 1440;
    static constexpr int kStageRetryMin = 0;
    static constexpr int kStageRetryMax = 10;
    static constexpr int kRebootDelayMin = 60;
    static constexpr int kRebootDelayMax = 3600;

    // true when value is acceptable for the option id; ids 4 and 23 may
    // rewrite it; a refusal is reported (except for id 21, which is silent)
    static bool validate(int optionId, QString& value, bool quiet);
    // prints unless quiet, always logs
    static void reportInvalidOption(const QString& message, bool quiet);
    static bool isValidOptionalComponents(const QString& value);
    // a list holding "ALL" becomes "ALL"
    static bool isValidForceValue(QString& value);
    // one of the reboot action words, letter case ignored; nothing reported
    static bool isRebootAction(const QString& value);
};

#endif  // ORQ_COPTIONVALUECHECK_H
