#ifndef ORQ_PRINTABLETEXT_H
#define ORQ_PRINTABLETEXT_H

#include <QChar>
#include <QString>

// Text from outside (the controller's namespaces, a settings file, a queue
// item) as it may stand in a log line, on a terminal or in a host command's
// message: a control character in it would end the line and forge the next,
// or steer the terminal that shows it.
namespace PrintableText {

// below 0x20 (NUL among them), 0x7f, and U+0080 to U+009F (U+0085 ends a
// line for many readers, U+009B starts a terminal's escape sequence)
bool isControl(QChar c);
bool holdsControl(const QString& text);
// the text with every control character as \xNN and the line and paragraph
// separators as \u2028 and \u2029; everything else as itself
QString of(const QString& text);

}  // namespace PrintableText

#endif  // ORQ_PRINTABLETEXT_H
