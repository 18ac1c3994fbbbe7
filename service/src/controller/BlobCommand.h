#ifndef ORQ_BLOBCOMMAND_H
#define ORQ_BLOBCOMMAND_H

#include <QString>

// blob-store operations of the controller client
enum class BlobOperation { None, List, Delete, Read, Write };

// One blob-store command with its values apart, so a namespace, key or file
// may hold blanks or option words without adding an option.
struct BlobCommand {
    BlobOperation operation = BlobOperation::None;
    QString nameSpace;
    QString key;
    QString file;
};

// the command as its text form writes it, for the log
QString blobCommandText(const BlobCommand& command);

#endif  // ORQ_BLOBCOMMAND_H
