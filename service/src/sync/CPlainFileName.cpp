#include "sync/CPlainFileName.h"

#include "global/CGlobal.h"
#include "global/PrintableText.h"

QString CPlainFileName::printable(const QString& name) {
    return PrintableText::of(name);
}

bool CPlainFileName::isPlain(const QString& name) {
    // a control character (a line feed above all) would forge lines of the
    // log and the console that show the name
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !PrintableText::holdsControl(name);
}

bool CPlainFileName::accept(const QString& name, const QString& origin) {
    if (isPlain(name)) {
        return true;
    }
    ORQ_LOG(LogLevel::Error, QStringLiteral("Refusing %1 [%2]: it is not a plain file name")
                                 .arg(origin, printable(name)));
    return false;
}
