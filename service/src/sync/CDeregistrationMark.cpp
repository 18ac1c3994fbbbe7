/*
 * Keeps a yes-or-no decision on disk as the presence of one file. Nothing is cached: each call
 * looks at the path again, so a change made by another process is seen at once.
 */
#include "sync/CDeregistrationMark.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "constants/BaseConstants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"

namespace {
constexpr int kMarkMode = 0600;
}

QString CDeregistrationMark::path() {
    return CPlatform::hostPath(DEREGISTRATION_MARK_PATH);
}

// exists() follows links and is false for one whose target is gone; the second test makes such a
// link count as set too.
bool CDeregistrationMark::isSet() {
    const QFileInfo mark(path());
    return mark.exists() || mark.isSymLink();
}

bool CDeregistrationMark::set() {
    // the content is for a reader of the directory; only the file counts
    const QByteArray text = QStringLiteral("deregistered by the administrator at %1\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODate))
                                .toUtf8();
    if (!CGlobal::writeFileAtomically(path(), text, kMarkMode)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to keep the deregistration in %1").arg(path()));
        return false;
    }
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("ORQ stays deregistered until it is registered again (%1)").arg(path()));
    return true;
}

bool CDeregistrationMark::clear() {
    // Nothing to remove is a success, so the call can be repeated.
    if (!isSet()) {
        return true;
    }
    if (!QFile::remove(path())) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Unable to remove the deregistration mark %1").arg(path()));
        return false;
    }
    ORQ_LOG(LogLevel::Info, QStringLiteral("The deregistration mark %1 is removed").arg(path()));
    return true;
}
