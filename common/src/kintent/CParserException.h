#ifndef ORQ_CPARSEREXCEPTION_H
#define ORQ_CPARSEREXCEPTION_H

#include <QString>
#include <exception>

// The one error of the condition parser: the rule's text followed by the
// part of the condition read so far. what() stays the base class's.
class CParserException : public std::exception {
public:
    explicit CParserException(const QString& message) : m_message(message) {}

    QString message() const { return m_message; }

private:
    QString m_message;
};

#endif  // ORQ_CPARSEREXCEPTION_H
