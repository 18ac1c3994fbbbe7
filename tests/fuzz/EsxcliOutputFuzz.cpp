// Arbitrary console output of esxcli fed to the parser the installer reads
// it with: as an installation output, as an exit-status text and as a
// component listing. A result the installer takes as installed (types 0 to
// 2) must come from an "Installation Result" section or a real status line;
// every type must carry its own word; nothing may crash, hang or leak.
//
// Input: the output's bytes (UTF-8).
#include <cstdint>
#include <cstdlib>

#include <QRegularExpression>
#include <QString>

#include "constants/Constants.h"
#include "update/CEsxcliOutputParser.h"

namespace {

using Parser = CEsxcliOutputParser;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void checkInstallation(const QString& output) {
    Parser parser;
    check(parser.parse(output, Parser::InstallationOutput) == 0);
    int type = -1;
    QString word;
    check(parser.getResult(type, word) == 0);
    const QString header = output.trimmed().section(QLatin1Char('\n'), 0, 0).simplified();
    const bool resultSection = header == QLatin1String("Installation Result") ||
                               header == QLatin1String("Installation Result:");
    switch (type) {
        case Parser::Success:
        case Parser::AlreadyUpToDate:
            check(resultSection && word == TASK_RESULT_SUCCESS);
            break;
        case Parser::SystemResetRequired:
            check(resultSection && word == TASK_RESULT_SYSTEM_RESET_REQUIRED);
            break;
        case Parser::DowngradeRefused:
            check(header == QLatin1String("[ComponentDowngradeError]") &&
                  word == TASK_RESULT_UPDATE_FAILED);
            break;
        case Parser::DependencyFailure:
            check(word == TASK_RESULT_DEPENDENCY_FAILURE);
            break;
        case Parser::Unrecognised:
            check(word == TASK_RESULT_UPDATE_FAILED);
            break;
        case Parser::InternalError:
            check(word == TASK_RESULT_INVALID_FILE);
            break;
        default:
            check(false);
    }
    // after a clear nothing is reported, and a downgrade stays a failure
    parser.clear();
    check(parser.getResult(type, word) == 1);
}

void checkExitStatus(const QString& output) {
    Parser parser;
    check(parser.parse(output, Parser::ExitStatus) == 0);
    int type = -1;
    QString word;
    check(parser.getResult(type, word) == 0);
    check(word == Parser::wordForType(type));
    static const QRegularExpression status(QStringLiteral("Exit Status: ([0-9]+)"));
    const QRegularExpressionMatch match = status.match(output);
    bool ok = false;
    const int expected = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
    check(type == (ok ? expected : int(Parser::Unrecognised)));
}

void checkListing(const QString& output) {
    QString name = QStringLiteral("untouched");
    const QString version = Parser::parseComponentNameAndVersion(output, name);
    if (name != QLatin1String("untouched")) {
        check(!name.isEmpty() && !version.isEmpty());
        check(!name.contains(QLatin1Char('\n')) && !version.contains(QLatin1Char('\n')));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString output =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    checkInstallation(output);
    checkExitStatus(output);
    checkListing(output);
    return 0;
}
