/*
 * Finds control characters by their code and rewrites a text so that they show as escapes instead
 * of taking effect.
 */
#include "global/PrintableText.h"

#include <algorithm>

namespace {

constexpr ushort kFirstPrintable = 0x20;
constexpr ushort kDelete = 0x7F;
constexpr ushort kFirstC1 = 0x80;
constexpr ushort kLastC1 = 0x9F;
constexpr ushort kLineSeparator = 0x2028;
constexpr ushort kParagraphSeparator = 0x2029;

}  // namespace

bool PrintableText::isControl(QChar c) {
    const ushort code = c.unicode();
    return code < kFirstPrintable || code == kDelete || (code >= kFirstC1 && code <= kLastC1);
}

bool PrintableText::holdsControl(const QString& text) {
    return std::any_of(text.begin(), text.end(), isControl);
}

QString PrintableText::of(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (isControl(c)) {
            // A tab becomes \x09. Two digits are enough, as the highest control code is 0x9F.
            shown += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        } else if (code == kLineSeparator || code == kParagraphSeparator) {
            // These two are no controls to isControl(), so holdsControl() can be false for a text
            // that is changed here.
            shown += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}
