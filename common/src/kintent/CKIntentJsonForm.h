#ifndef ORQ_CKINTENTJSONFORM_H
#define ORQ_CKINTENTJSONFORM_H

// What the writer of the record files and its two readers (the event
// reader over the text, the tree reader over a parsed Json::Value) share:
// the double form, member and string texts from UTF-8, and the array rule.
// Internal to the record framework.

#include <QString>
#include <QStringList>

#include "kintent/CKIntent.h"

class CKIntentJsonForm {
public:
    CKIntentJsonForm() = delete;

    // class name of the root record the readers build
    static const QString& rootClassName();

    // The shortest text that reads back as the same double, always with a
    // point or an exponent so that it reads back as a double and not as an
    // integer. JSON has no infinities or NaN: they are written as null.
    static void appendDouble(QString& out, double value);

    // the text of UTF-8 bytes; a leading U+FEFF stays
    static QString fromUtf8(const char* begin, const char* end);

    // One array of a document by the array rule: objects make a record
    // list, strings and booleans a string list, whichever holds more (an
    // empty array is an empty string list); an array of numbers alone is an
    // integer list, or a double list when one of them is not an integer;
    // numbers among strings go to the string list as their text. The
    // readers drop nulls and nested arrays before they get here.
    class CArray {
    public:
        void addRecord(const KSharedPtr& record) { m_records.append(record); }
        void addString(const QString& text) { m_strings.append(text); }
        void addBool(bool value);
        void addInteger(qlonglong value);
        void addDouble(double value);
        // stores the array under name by the setters' kind rules
        void store(CKIntent* record, const QString& name) const;

    private:
        QStringList m_strings;
        KIntentList m_records;
        IntList m_integers;
        DoubleList m_doubles;
        bool m_allIntegers = true;
    };
};

#endif  // ORQ_CKINTENTJSONFORM_H
