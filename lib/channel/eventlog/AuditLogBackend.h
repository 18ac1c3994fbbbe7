#ifndef ORQ_AUDITLOGBACKEND_H
#define ORQ_AUDITLOGBACKEND_H

// Installs the event-log client as the audit log's event-log operations
// (CAuditLog::setBackend). The program calls it once at start-up, before
// anything is logged; without it the audit log never reaches the controller.
void InstallAuditLogBackend();

#endif  // ORQ_AUDITLOGBACKEND_H
