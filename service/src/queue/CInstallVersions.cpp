/*
 * Decides whether an installed component is newer than the one about to be installed, and removes
 * components through esxcli. The installed version comes from an esxcli listing, the candidate's
 * from the package's file name. Both are split into up to five parts, held in member arrays with
 * one slot for each version, and compared from the major part down. The parse fills these arrays
 * and the comparison reads them, so the order of calls matters: reset the text flags, parse both
 * slots, rule out unusable parts, then compare.
 */
#include <QRegularExpression>

#include "constants/Constants.h"
#include "global/CGlobal.h"
#include "platform/CPlatform.h"
#include "queue/CInstall.h"

namespace {

const QString kDetailsSuffix = QStringLiteral("_componentDetails.log");
const QString kZipEnding = QStringLiteral(".zip");
const QString kBundleComponentPrefix = QStringLiteral("Zest-Package-");

// Index into the member arrays for the version parts; the installed version always counts as the
// left side of the comparison.
enum Slot { Installed = 0, Candidate = 1 };
// the number of an unusable part: below every part that reads as a number
constexpr int kUnusablePart = -1;
// Has to match the number of rows in kVersionParts, which parseVersionParts indexes up to this
// count.
constexpr int kVersionPartCount = 5;

// an esxcli value that begins with "-" would be read as an option
bool isOptionLike(const QString& value) {
    return value.startsWith(QLatin1Char('-'));
}

}  // namespace

// Each row ties the text, number and text flag of one part together, so that the loops can treat
// the parts alike. The order of the rows is the order of weight: parsing and comparing both go
// through it from the top.
const CInstall::CVersionPart CInstall::kVersionParts[5] = {
    {&CInstall::m_majorText, &CInstall::m_major, &CInstall::m_majorIsText,
     "Major field value in version is set to -1"},
    {&CInstall::m_minorText, &CInstall::m_minor, &CInstall::m_minorIsText,
     "Minor field value in version is set to -1"},
    {&CInstall::m_subMinorText, &CInstall::m_subMinor, &CInstall::m_subMinorIsText,
     "SubMinor field value in version is set to -1"},
    {&CInstall::m_subSubMinorText, &CInstall::m_subSubMinor, &CInstall::m_subSubMinorIsText,
     "SubSubMinor field value in version is set to -1"},
    {&CInstall::m_subSubSubMinorText, &CInstall::m_subSubSubMinor,
     &CInstall::m_subSubSubMinorIsText, "subSubSubMinor field value in version is set to -1"},
};

// True only if the installed version is higher. With "foo_2.10.4.zip" and an installed "2.11.0-1",
// the versions are 2.10.4 and 2.11.0; the major parts tie, 11 beats 10, and the answer is true.
// The name is filled in from the listing even when the answer is false.
bool CInstall::isDowngrade(const QString& fileName, QString& name) {
    QString installedName;
    const QString installed = getInstalledComponentVersion(fileName, installedName);
    name = installedName;
    if (installed.isEmpty() || installedName.isEmpty()) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("Component %1 is not installed on the server. Skipping "
                               "uninstallation.")
                    .arg(fileName));
        return false;
    }
    const QString installedVersion = installed.section(QLatin1Char('-'), 0, 0);
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Component installed version is %1").arg(installedVersion));
    // the version in the name ends before ".zip": "foo_2.10.4.zip" is 2.10.4
    QString bare = fileName;
    if (bare.endsWith(kZipEnding, Qt::CaseInsensitive)) {
        bare.chop(kZipEnding.size());
    }
    // The version starts after the first underscore and ends at the next "-": "foo_2.10.4-1.zip"
    // gives "2.10.4". Without an underscore there is no candidate version.
    const int underscore = bare.indexOf(QLatin1Char('_'));
    const QString candidate =
        underscore < 0 ? QString() : bare.mid(underscore + 1).section(QLatin1Char('-'), 0, 0);
    ORQ_LOG(
        LogLevel::Info,
        QStringLiteral("Component to be installed is %1 with version %2").arg(fileName, candidate));
    // removing the installed component is only right when both versions are
    // known in full and the installed one is higher: an empty or unusable
    // candidate (a name without "_", "2.10.4.zip") removed a working driver
    if (candidate.isEmpty()) {
        return false;
    }
    // parseVersionParts sets these flags but does not clear them. One left from an earlier call
    // would send a plain number through the text comparison.
    for (const CVersionPart& part : kVersionParts) {
        (this->*part.isText)[Installed] = false;
        (this->*part.isText)[Candidate] = false;
    }
    if (!parseVersionParts(installedVersion, Installed)) {
        return false;
    }
    // A successful parse can still have left a part marked as unusable, hence the separate check
    // of both slots.
    if (!parseVersionParts(candidate, Candidate) || hasUnusablePart(Installed) ||
        hasUnusablePart(Candidate)) {
        return false;
    }
    return compareVersions() == 1;
}

bool CInstall::hasUnusablePart(int slot) const {
    for (const CVersionPart& part : kVersionParts) {
        if ((this->*part.number)[slot] == kUnusablePart) {
            return true;
        }
    }
    return false;
}

// Asks esxcli about the part of the file name before the first "_" and parses the listing from a
// temporary file in the log directory. An empty version stands for a refused name, a command that
// did not run or a listing that could not be read. For "foo_2.10.4.zip" the query is for "foo" and
// the file is "foo_2.10.4_componentDetails.log".
QString CInstall::getInstalledComponentVersion(const QString& fileName, QString& name) {
    QString version;
    const QString shortName = fileName.section(QLatin1Char('_'), 0, 0);
    const QString details = withoutZip(fileName) + kDetailsSuffix;
    const QString path = CGlobal::s_logDir.absoluteFilePath(details);
    // Quoting does not stop esxcli from taking a leading "-" as an option, and a "/" would move
    // the listing out of the log directory.
    if (shortName.isEmpty() || isOptionLike(shortName) || details.contains(QLatin1Char('/'))) {
        ORQ_LOG(LogLevel::Info,
                QStringLiteral("No component name can be taken from [%1]").arg(fileName));
        return version;
    }
    const QString command = QStringLiteral("%1 %2 > %3 2>&1")
                                .arg(ESXCLI_COMPONENT_GET.trimmed(),
                                     CPlatform::shellQuote(shortName), CPlatform::shellQuote(path));
    ORQ_LOG(LogLevel::Info,
            QStringLiteral("Running command [%1] to validate version of the bundle file")
                .arg(CGlobal::maskSecrets(command)));
    int status = 0;
    // the status says nothing: the listing does
    if (runInstallerCommand(command, status)) {
        QString text;
        if (CGlobal::readTextFile(text, path)) {
            version = CEsxcliOutputParser::parseComponentNameAndVersion(text, name);
        } else {
            ORQ_LOG(LogLevel::Info, QStringLiteral("Read from file [%1] failed").arg(details));
        }
    }
    // Done whether or not the command ran; a listing that cannot be deleted does not affect the
    // version already read.
    if (!CGlobal::deleteFile(path)) {
        ORQ_LOG(LogLevel::Info, QStringLiteral("Failed to remove  %1 file").arg(details));
    }
    return version;
}

// Fills one slot from the text before the first space. "2.10b.x" gives the number 2, then the text
// "10b" with its flag set and its number left at 0, then -1 for "x", where parsing stops. False
// means that there is no version at all; an unusable part still returns true, so callers need
// hasUnusablePart as well.
bool CInstall::parseVersionParts(const QString& version, int slot) {
    for (const CVersionPart& part : kVersionParts) {
        (this->*part.text)[slot].clear();
        (this->*part.number)[slot] = 0;
    }
    if (version.isEmpty()) {
        return true;
    }
    const QString token = version.section(QLatin1Char(' '), 0, 0);
    if (token.isEmpty()) {
        return false;
    }
    static const QRegularExpression suffixed(QStringLiteral("^[0-9][0-9a-zA-Z]+$"));
    const QStringList pieces = token.split(QLatin1Char('.'));
    for (int index = 0; index < kVersionPartCount; ++index) {
        const CVersionPart& part = kVersionParts[index];
        // value() gives an empty string past the end of the list, so a short version ends here and
        // its remaining parts stay 0: "2.10" equals "2.10.0". Parts after the fifth are not looked
        // at.
        const QString piece = pieces.value(index);
        if (piece.isEmpty()) {
            // a missing first part makes no version; later ones are absent
            return index != 0;
        }
        bool ok = false;
        const int number = piece.toInt(&ok, 10);
        if (ok) {
            (this->*part.number)[slot] = number;
            continue;
        }
        // Takes a digit followed by digits or letters, such as "10b"; "b10" does not match and is
        // marked unusable.
        if (suffixed.match(piece).hasMatch()) {
            (this->*part.text)[slot] = piece;
            (this->*part.isText)[slot] = true;
            continue;
        }
        (this->*part.number)[slot] = kUnusablePart;
        ORQ_LOG(LogLevel::Error, QString::fromLatin1(part.unusableMessage));
        return true;
    }
    return true;
}

// "10b" gives "10" and "b". Whatever follows the first run of non-digits is left out, so "10b3"
// gives the same pair.
QStringList CInstall::splitDigitsAndSuffix(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d*)(\\D*)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) {
        return {QString(), QString()};
    }
    return {match.captured(1), match.captured(2)};
}

// At least one side has to be a text part, which compareVersions ensures; two equal plain numbers
// would come out as -1 here. Digits decide first, so "9b" is below "10a".
int CInstall::compareVersionPart(const QString& leftText, int leftNumber, bool leftIsText,
                                 const QString& rightText, int rightNumber, bool rightIsText) {
    // a suffixed part counts by its leading digits, then by its letters
    const auto split = [](const QString& text, int& number, QString& suffix) {
        const QStringList parts = splitDigitsAndSuffix(text);
        bool ok = false;
        number = parts.at(0).toInt(&ok, 10);
        if (!ok) {
            number = kUnusablePart;
        }
        suffix = parts.at(1);
    };
    int left = leftNumber;
    int right = rightNumber;
    QString leftSuffix;
    QString rightSuffix;
    if (leftIsText) {
        split(leftText, left, leftSuffix);
    }
    if (rightIsText) {
        split(rightText, right, rightSuffix);
    }
    if (left != right) {
        return left < right ? -1 : 1;
    }
    // The digits tie and the left side is a plain number, so the right one has the suffix and
    // ranks higher: 10 is below "10b".
    if (!leftIsText) {
        return -1;
    }
    if (!rightIsText) {
        return 1;
    }
    // Reduced to -1, 0 or 1, because compare() promises only a sign and isDowngrade tests for
    // exactly 1.
    const int order = leftSuffix.compare(rightSuffix, Qt::CaseSensitive);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The first part that differs decides. Plain parts compare as numbers, so 2.9 is below 2.10.
int CInstall::compareVersions() {
    for (const CVersionPart& part : kVersionParts) {
        // One flagged side is enough: its number field is still 0 and must not be compared
        // directly.
        if ((this->*part.isText)[Installed] || (this->*part.isText)[Candidate]) {
            const int order = compareVersionPart(
                (this->*part.text)[Installed], (this->*part.number)[Installed],
                (this->*part.isText)[Installed], (this->*part.text)[Candidate],
                (this->*part.number)[Candidate], (this->*part.isText)[Candidate]);
            if (order != 0) {
                return order;
            }
            continue;
        }
        const int installed = (this->*part.number)[Installed];
        const int candidate = (this->*part.number)[Candidate];
        if (installed != candidate) {
            return installed < candidate ? -1 : 1;
        }
    }
    return 0;
}

// Removes by the name esxcli knows, which differs from the file name. A bundle's name loses its
// ending and, on hosts with component commands, gains the package prefix; other names are passed
// on unchanged.
void CInstall::uninstallComponent(const QString& component, const QString& logPath,
                                  int esxiMajorVersion) {
    const bool asComponent = esxiMajorVersion >= kComponentEsxiMajor;
    const QString& removal = asComponent ? ESXCLI_COMPONENT_REMOVE : ESXCLI_VIB_REMOVE;
    QString argument = component;
    if (component.endsWith(VMW_BUNDLE_ENDING, Qt::CaseInsensitive)) {
        argument.remove(VMW_BUNDLE_ENDING);
        if (asComponent) {
            argument.prepend(kBundleComponentPrefix);
        }
    }
    // Tested on the final argument, since that is what esxcli gets to see after the shell has
    // taken the quotes away.
    if (argument.isEmpty() || isOptionLike(argument)) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Uninstalling component (%1) refused: no component name")
                    .arg(component));
        return;
    }
    // Appends, so the output of the installation in the same log is kept.
    const QString command =
        QStringLiteral("%1 %2 >> %3 2>&1")
            .arg(removal, CPlatform::shellQuote(argument), CPlatform::shellQuote(logPath));
    ORQ_LOG(LogLevel::Info, QStringLiteral("Uninstalling component (%1) using command (%2)")
                                .arg(component, CGlobal::maskSecrets(command)));
    int status = 0;
    if (!runInstallerCommand(command, status)) {
        return;
    }
    // The caller is not told of a failure; the log entry is its only trace.
    if (status != 0) {
        ORQ_LOG(LogLevel::Error,
                QStringLiteral("Uninstalling component (%1) failed with return code %2 ")
                    .arg(component, QString::number(status)));
    }
}
