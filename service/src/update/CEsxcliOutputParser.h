#ifndef ORQ_CESXCLIOUTPUTPARSER_H
#define ORQ_CESXCLIOUTPUTPARSER_H

#include <QHash>
#include <QString>

// Reads what esxcli printed while it installed one component (captured in a
// console log) and turns it into a result type and the task result word
// that goes with it. The parser never refuses text: what it does not
// understand is type 7. The same scale rates the exit codes of packages
// that run as programs.
class CEsxcliOutputParser {
public:
    enum ResultType {
        Success = 0,
        SystemResetRequired = 1,
        AlreadyUpToDate = 2,
        DowngradeRefused = 3,
        Failed = 4,
        Cancelled = 5,
        DependencyFailure = 6,
        Unrecognised = 7,
        InternalError = 100
    };
    // what parse() reads
    enum Kind { InstallationOutput = 0, ExitStatus = 1 };

    CEsxcliOutputParser();
    ~CEsxcliOutputParser();
    CEsxcliOutputParser(const CEsxcliOutputParser&) = delete;
    CEsxcliOutputParser& operator=(const CEsxcliOutputParser&) = delete;

    // forgets the section read and the parsed flag; the output text and the
    // result stay
    void clear();
    // 0 for kind 0 (installation output) and 1 (exit status only); 1 for
    // any other kind
    int parse(const QString& output, int kind);
    // 1 (outs untouched) when nothing was parsed since the last clear
    int getResult(int& type, QString& word) const;
    // sets the result type and its word; a downgrade refusal just read
    // keeps 3 a failure
    void setResultType(int type, QString& word);

    // The display version of a component in esxcli's key-value listing, or
    // empty; name is written only when both were found.
    static QString parseComponentNameAndVersion(const QString& output, QString& name);

    // the task result word of a result type, without the header rule
    static QString wordForType(int type);

private:
    void readHeader();
    void readAttributes();
    void parseInstallationResult();
    void parseExitStatus();
    void resultWordForType();
    void setResult(int type, const QString& word);
    // type 7 with the failure word, the error and the output logged
    void setUnrecognised(const QString& error);
    void logOutput() const;

    QString m_outputText;
    QString m_header;
    QHash<QString, int> m_knownHeaders;
    QHash<QString, QString> m_attributes;
    QString m_message;
    int m_resultType = InternalError;
    QString m_resultWord;
    bool m_parsed = false;
};

#endif  // ORQ_CESXCLIOUTPUTPARSER_H
