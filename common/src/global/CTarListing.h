#ifndef ORQ_CTARLISTING_H
#define ORQ_CTARLISTING_H

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>

// The entries of one tar archive as the host's tar lists them: "tar -tf"
// prints a name a line, "tar -tvf" the same entries in the same order with
// the type as the first letter of the mode ("-rw-r--r-- root/root 12 ...").
// The names come from the plain listing, so that no owner, size or date
// field can be taken for a part of a name.
class CTarListing {
public:
    CTarListing() = delete;

    struct Entry {
        QString name;
        // '-' a plain file, 'd' a directory, 'l' a symbolic link, 'h' a hard
        // link, 'c' 'b' 'p' devices and pipes, ...
        QChar type;
        bool isFileOrDirectory() const {
            return type == QLatin1Char('-') || type == QLatin1Char('d');
        }
    };

    // False when the two listings do not describe the same number of
    // entries or a verbose line is empty. A name holding a line end that tar
    // did not escape reads as several names: a ".." part or a leading "/"
    // it holds still shows in one of them.
    static bool parse(const QByteArray& names, const QByteArray& verbose, QList<Entry>& entries);
};

#endif  // ORQ_CTARLISTING_H
