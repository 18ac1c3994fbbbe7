#include "sync/CPlainFileName.h"

#include <algorithm>

#include "global/CGlobal.h"

namespace {

constexpr ushort kFirstPrintable = 0x20;
constexpr ushort kDelete = 0x7F;

bool isControl(QChar c) {
    return c.unicode() < kFirstPrintable || c.unicode() == kDelete;
}

}  // namespace

QString CPlainFileName::printable(const QString& name) {
    QString text;
    for (const QChar c : name) {
        if (isControl(c)) {
            text += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            text += c;
        }
    }
    return text;
}

bool CPlainFileName::isPlain(const QString& name) {
    // a control character (a line feed above all) would forge lines of the
    // log and the console that show the name
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && std::none_of(name.begin(), name.end(), isControl);
}

bool CPlainFileName::accept(const QString& name, const QString& origin) {
    if (isPlain(name)) {
        return true;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Refusing %1 [%2]: it is not a plain file name")
                                 .arg(origin, printable(name)));
    return false;
}
