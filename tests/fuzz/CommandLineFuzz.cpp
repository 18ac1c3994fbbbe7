// The command-line parser with the validators of every command, and the
// masking of its log lines. A command it accepts has a record; every
// password it accepted is hidden by the mask the log lines pass through;
// the mask keeps the text's blank-separated words in place.

#include "CFuzzRoot.h"
#include "FuzzCheck.h"
#include "command/CCommand.h"
#include "command/CCommandLineParser.h"
#include "constants/BaseConstants.h"
#include "global/CGlobal.h"

namespace {

// the parameters that carry a password
bool isPasswordParameter(const QString& name) {
    return name.compare(PARAMETER_BMXPASSWORD, Qt::CaseInsensitive) == 0 ||
           name.compare(PARAMETER_APP_PASSWORD, Qt::CaseInsensitive) == 0;
}

QString withoutQuotes(QString text) {
    text.remove(QLatin1Char('\''));
    text.remove(QLatin1Char('"'));
    return text;
}

// the logged text shows control characters as escapes ("\\n", "\\x06"),
// whose letters are no part of the password: every side is compared escaped
QString escaped(const QString& text) {
    QString out;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code >= 0x20 && code != 0x7f) {
            out += c;
        } else if (code == '\n' || code == '\r' || code == '\t') {
            out += QLatin1Char('\\');
            out += QLatin1Char(code == '\n' ? 'n' : code == '\r' ? 'r' : 't');
        } else {
            out += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// At least one place the password stands in the text is masked. Quote
// characters count for nothing: the mask keeps them, to show where a quoted
// argument ended. A value that is part of the mask cannot be told apart.
void checkPasswordMasked(const QString& text, const QString& masked, const QString& value) {
    const QString password = withoutQuotes(escaped(value));
    if (password.isEmpty() || CREDENTIAL_MASK.contains(password)) {
        return;
    }
    ORQ_FUZZ_CHECK(
        withoutQuotes(masked).count(password) < withoutQuotes(escaped(text)).count(password),
        QStringLiteral("password [%1] in %2").arg(password, masked));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // export paths name any directory by design; outside the root they are
    // refused instead of made
    CFuzzRoot::setEscape(CFuzzRoot::Escape::Refuse);
    CFuzzInput input(data, size);
    const QString text = input.text();

    const QString masked = CGlobal::maskSecrets(text);
    ORQ_FUZZ_CHECK(masked.split(QLatin1Char(' ')).size() == text.split(QLatin1Char(' ')).size(),
                   masked);
    CGlobal::maskSecrets(text.split(QLatin1Char(' ')));

    CCommandLineParser parser(nullptr);
    if (!parser.parse(text)) {
        return 0;
    }
    const KSharedPtr record = parser.getCommands();
    ORQ_FUZZ_CHECK(!record.isNull(), text);
    bool ok = false;
    const KSharedPtr parameters = record->getChild(COMMAND_PARAMETERS_ATTRIBUTE, &ok);
    if (parameters.isNull()) {
        return 0;
    }
    for (const KSharedPtr& parameter : parameters->getIntentList(PARAMETER_LIST_ATTRIBUTE, &ok)) {
        if (isPasswordParameter(parameter->getString(PARAMETER_NAME_ATTRIBUTE, &ok))) {
            checkPasswordMasked(text, masked, parameter->getString(PARAMETER_VALUE_ATTRIBUTE, &ok));
        }
    }
    return 0;
}
