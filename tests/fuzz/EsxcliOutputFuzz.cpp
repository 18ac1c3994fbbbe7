// Arbitrary console output of esxcli fed to the parser the installer reads
// it with: as an installation output, as an exit-status text and as a
// component listing. A result the installer takes as installed (types 0 to
// 2) must come from an "Installation Result" section or a real status line;
// every type must carry its own word; nothing may crash, hang or leak.
//
// Input: the output's bytes (UTF-8).
#include <cstdint>

#include <QRegularExpression>
#include <QString>

#include "FuzzCheck.h"
#include "constants/Constants.h"
#include "update/CEsxcliOutputParser.h"

namespace {

using Parser = CEsxcliOutputParser;

// the type and word of a result, for a finding's report
QString seen(int type, const QString& word) {
    return QString::number(type) + QLatin1Char(' ') + word;
}

void checkInstallation(const QString& output) {
    Parser parser;
    ORQ_FUZZ_CHECK(parser.parse(output, Parser::InstallationOutput) == 0, output);
    int type = -1;
    QString word;
    ORQ_FUZZ_CHECK(parser.getResult(type, word) == 0, output);
    const QString header = output.trimmed().section(QLatin1Char('\n'), 0, 0).simplified();
    const bool resultSection = header == QLatin1String("Installation Result") ||
                               header == QLatin1String("Installation Result:");
    switch (type) {
        case Parser::Success:
        case Parser::AlreadyUpToDate:
            ORQ_FUZZ_CHECK(resultSection && word == TASK_RESULT_SUCCESS, seen(type, word));
            break;
        case Parser::SystemResetRequired:
            ORQ_FUZZ_CHECK(resultSection && word == TASK_RESULT_SYSTEM_RESET_REQUIRED,
                           seen(type, word));
            break;
        case Parser::DowngradeRefused:
            ORQ_FUZZ_CHECK(header == QLatin1String("[ComponentDowngradeError]") &&
                               word == TASK_RESULT_UPDATE_FAILED,
                           seen(type, word));
            break;
        case Parser::DependencyFailure:
            ORQ_FUZZ_CHECK(word == TASK_RESULT_DEPENDENCY_FAILURE, seen(type, word));
            break;
        case Parser::Unrecognised:
            ORQ_FUZZ_CHECK(word == TASK_RESULT_UPDATE_FAILED, seen(type, word));
            break;
        case Parser::InternalError:
            ORQ_FUZZ_CHECK(word == TASK_RESULT_INVALID_FILE, seen(type, word));
            break;
        default:
            ORQ_FUZZ_CHECK(false, seen(type, word));
    }
    // after a clear nothing is reported, and a downgrade stays a failure
    parser.clear();
    ORQ_FUZZ_CHECK(parser.getResult(type, word) == 1, output);
}

void checkExitStatus(const QString& output) {
    Parser parser;
    ORQ_FUZZ_CHECK(parser.parse(output, Parser::ExitStatus) == 0, output);
    int type = -1;
    QString word;
    ORQ_FUZZ_CHECK(parser.getResult(type, word) == 0, output);
    ORQ_FUZZ_CHECK(word == Parser::wordForType(type), seen(type, word));
    static const QRegularExpression status(QStringLiteral("Exit Status: ([0-9]+)"));
    const QRegularExpressionMatch match = status.match(output);
    bool ok = false;
    const int expected = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
    ORQ_FUZZ_CHECK(type == (ok ? expected : int(Parser::Unrecognised)), seen(type, word));
}

void checkListing(const QString& output) {
    QString name = QStringLiteral("untouched");
    const QString version = Parser::parseComponentNameAndVersion(output, name);
    if (name != QLatin1String("untouched")) {
        ORQ_FUZZ_CHECK(!name.isEmpty() && !version.isEmpty(), name + QLatin1Char('=') + version);
        ORQ_FUZZ_CHECK(!name.contains(QLatin1Char('\n')) && !version.contains(QLatin1Char('\n')),
                       name + QLatin1Char('=') + version);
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
