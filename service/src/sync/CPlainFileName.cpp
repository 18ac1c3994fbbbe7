#include "sync/CPlainFileName.h"

#include "global/CGlobal.h"

namespace {

// the name as it may stand in a log line: control characters as \xNN
QString printable(const QString& name) {
    QString text;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            text += c;
        }
    }
    return text;
}

}  // namespace

bool CPlainFileName::isPlain(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool CPlainFileName::accept(const QString& name, const QString& origin) {
    if (isPlain(name)) {
        return true;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Refusing %1 [%2]: it is not a plain file name")
                                 .arg(origin, printable(name)));
    return false;
}
