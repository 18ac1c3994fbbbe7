/*
 * Holds the storage for the shared string, empty until something assigns it.
 */
#include "adapter/LastBMXMessageId.h"

QString g_lastBMXMessageId;
