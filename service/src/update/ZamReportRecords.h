#ifndef ORQ_ZAMREPORTRECORDS_H
#define ORQ_ZAMREPORTRECORDS_H

// The update manager's XML reports as the attribute form reads them (every
// value the text of an element), and the inventory records made from them.

#include <QString>

#include "kintent/CKIntent.h"

namespace ZamReportRecords {

// the elements of that name below a record, a single one read as a list of one
inline KIntentList elements(const KSharedPtr& parent, const QString& name) {
    if (parent.isNull() || !parent->hasAttribute(name)) {
        return KIntentList();
    }
    parent->toListAttribute(name);
    return parent->getIntentList(name, nullptr);
}

// An element's text as a number; a missing or non-numeric one, or one no
// int holds, reads as the missing integer. The typed access reads any text
// as a number (0 when it is none), and a node return code of 0 is a success.
inline int integer(const CKIntent& record, const QString& name) {
    bool ok = false;
    const int value = record.getString(name, nullptr).trimmed().toInt(&ok);
    return ok ? value : int(CKIntent::kMissingInteger);
}

// a record list member written afresh as copies, whatever it held before
inline bool storeList(CKIntent& record, const QString& member, const KIntentList& list) {
    record.removeAttribute(member);
    return record.setIntentList(member, list, true);
}

}  // namespace ZamReportRecords

#endif  // ORQ_ZAMREPORTRECORDS_H
