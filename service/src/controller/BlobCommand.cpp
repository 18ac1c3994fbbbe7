/*
 * Writes a blob-store command as one line of option words for the log. The operation comes first,
 * and empty fields leave out their option too.
 */
#include "controller/BlobCommand.h"

#include <QStringList>

QString blobCommandText(const BlobCommand& command) {
    QStringList words;
    switch (command.operation) {
        case BlobOperation::List:
            words << QStringLiteral("--list");
            break;
        case BlobOperation::Delete:
            words << QStringLiteral("--delete");
            break;
        case BlobOperation::Read:
            words << QStringLiteral("--read");
            break;
        case BlobOperation::Write:
            words << QStringLiteral("--write");
            break;
        case BlobOperation::None:
            break;
    }
    if (!command.key.isEmpty()) {
        words << QStringLiteral("--key") << command.key;
    }
    if (!command.nameSpace.isEmpty()) {
        words << QStringLiteral("--namespace") << command.nameSpace;
    }
    if (!command.file.isEmpty()) {
        words << QStringLiteral("-f") << command.file;
    }
    // Values are joined without quotes, so one that holds blanks cannot be told from separate
    // words; the fields of BlobCommand keep them apart.
    return words.join(QLatin1Char(' '));
}
