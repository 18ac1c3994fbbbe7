#ifndef ORQ_LASTBMXMESSAGEID_H
#define ORQ_LASTBMXMESSAGEID_H

#include <QString>

// The "MessageId" of the first extended-info entry of the last controller
// error reply that carried one, kept for the whole process: the adapter's
// request path stores it, nothing clears it, and every message list the
// executors build starts with it once it is set.
extern QString g_lastBMXMessageId;

#endif  // ORQ_LASTBMXMESSAGEID_H
