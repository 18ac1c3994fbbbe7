/*
 * Moves absolute host paths into and out of a test root taken from the environment. hostPath adds
 * the root, agentPath strips it, and shellPath quotes what hostPath returns; with an empty root
 * both mappings hand the path back unchanged.
 */
#include "platform/CPlatform.h"

#include <QByteArray>
#include <QtGlobal>

const char* const CPlatform::kRootVariable = "ORQ_ROOT";

QString CPlatform::root() {
    QString value = QString::fromLocal8Bit(qgetenv(kRootVariable));
    // Trailing slashes go so that joining never doubles one: "/t/r//" becomes "/t/r".
    while (value.size() > 1 && value.endsWith(QLatin1Char('/'))) {
        value.chop(1);
    }
    if (value == QLatin1String("/")) {
        return QString();
    }
    return value;
}

QString CPlatform::hostPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("/dev/")) ||
        path == QLatin1String("/dev")) {
        return path;
    }
    const QString base = root();
    // A path already under the root is kept, so mapping it twice adds the root once.
    if (base.isEmpty() || path.startsWith(base + QLatin1Char('/')) || path == base) {
        return path;
    }
    return base + path;
}

QString CPlatform::agentPath(const QString& path) {
    const QString base = root();
    if (base.isEmpty() || !path.startsWith(base)) {
        return path;
    }
    if (path.size() == base.size()) {
        return QStringLiteral("/");
    }
    // With root "/t", the path "/tx" only shares letters and is returned whole.
    return path.at(base.size()) == QLatin1Char('/') ? path.mid(base.size()) : path;
}

QString CPlatform::shellPath(const QString& path) {
    return shellQuote(hostPath(path));
}

QString CPlatform::shellQuote(const QString& text) {
    QString quoted = text;
    // inside single quotes nothing is special but the quote itself
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
