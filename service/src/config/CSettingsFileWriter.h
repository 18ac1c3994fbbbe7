#ifndef ORQ_CSETTINGSFILEWRITER_H
#define ORQ_CSETTINGSFILEWRITER_H

#include <QString>

// The text of a settings file as the import commands read it: one entry per
// setting, two lines each, the key line "[<KEY>]" and the value exactly as
// stored, every line ended by a single line feed. Beside it, the console
// summary of the public entries, one padded line each.
class CSettingsFileWriter {
public:
    // label and value columns of a summary line
    static constexpr int kSummaryColumnWidth = 50;

    // Appends the entry; false (and a log line) when the value cannot stand
    // on a value line of its own: it holds a line break, which breaks the
    // two-line layout, or it reads as a key line "[<...>]", which a reader
    // takes for the next key. Such an entry is left out whole.
    bool appendEntry(const QString& key, const QString& value);
    // the same, and the summary line when the entry was written
    bool appendPublicEntry(const QString& key, const QString& value, const QString& label);
    // A number as its entry; one the records could not give (the
    // framework's missing integer) is left out, logged: an import then keeps
    // the value it has, where the missing value would be taken for a setting
    // (a process id) or refuse the whole file (a checked range).
    bool appendNumberEntry(const QString& key, qlonglong value);
    bool appendPublicNumberEntry(const QString& key, qlonglong value, const QString& label);

    QString fileText() const { return m_fileText; }
    QString summaryText() const { return m_summaryText; }

    static QString flagText(bool value);
    static QString numberText(qlonglong value);
    // "label....:  value    " and a line feed
    static QString summaryLine(const QString& label, const QString& value);
    // whether a reader would read the value back as the value of its key
    static bool isWritableValue(const QString& value);

private:
    QString m_fileText;
    QString m_summaryText;
};

#endif  // ORQ_CSETTINGSFILEWRITER_H
