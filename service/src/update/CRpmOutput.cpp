/*
 * Turns rpm's text answers into yes-or-no verdicts, package paths and key ids, working on strings
 * alone. The two checksig readers share one pattern, compiled on first use, while keyIdOf expects
 * the line that signatureField picked out. Whatever does not fit the expected form gives an empty
 * result or false, which a caller has to treat as not verified.
 */
#include "update/CRpmOutput.h"

#include <QRegularExpression>

#include "constants/PackageSignatureConstants.h"

namespace {

const QRegularExpression& checksigOk() {
    static const QRegularExpression pattern(RPM_CHECKSIG_OK_REGEX);
    return pattern;
}

}  // namespace

QStringList CRpmOutput::acceptedPackages(const QString& output, const QStringList& paths) {
    QStringList accepted;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = checksigOk().match(line);
        if (match.hasMatch() && paths.contains(match.captured(1))) {
            accepted.append(match.captured(1));
        }
    }
    return accepted;
}

bool CRpmOutput::canShareRun(const QString& path) {
    return !path.contains(QLatin1Char('\n'));
}

bool CRpmOutput::signatureAccepted(const QString& output, const QString& path) {
    const QRegularExpressionMatch match = checksigOk().match(output);
    if (!match.hasMatch() || match.captured(1) != path) {
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[\\s()]+"));
    // The search starts behind the path and its colon, so a word in the path cannot pass as a
    // verdict: for "/s/a.rpm: digests signatures OK" group 1 ends at 8 and the words come from
    // position 9 on.
    const QStringList words = output.mid(match.capturedEnd(1) + 1).split(separators);
    for (const QString& word : words) {
        if (RPM_CHECKSIG_SIGNATURE_WORDS.contains(word, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString CRpmOutput::signatureField(const QString& packageInfo) {
    QString field;
    int found = 0;
    for (const QString& line : packageInfo.split(QLatin1Char('\n'))) {
        const int colon = line.indexOf(QLatin1Char(':'));
        // Above 0 rules out both a line without a colon (-1) and one with nothing before it (0).
        if (colon > 0 &&
            line.left(colon).trimmed().compare(RPM_SIGNATURE_FIELD, Qt::CaseInsensitive) == 0) {
            field = line;
            ++found;
        }
    }
    return found == 1 ? field : QString();
}

QString CRpmOutput::keyIdOf(const QString& signatureField) {
    if (!signatureField.contains(RPM_KEY_ID_TEXT, Qt::CaseInsensitive)) {
        return QString();
    }
    return signatureField.split(QLatin1Char(' ')).last().trimmed();
}
