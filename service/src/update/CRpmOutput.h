#ifndef ORQ_CRPMOUTPUT_H
#define ORQ_CRPMOUTPUT_H

#include <QString>
#include <QStringList>

// What the package verification reads in rpm's answers. A package's own
// header (its name, its description, any text field) can hold line ends
// and any text, so a line is believed only where rpm alone can have
// written it.
class CRpmOutput {
public:
    CRpmOutput() = delete;

    // The packages of one "rpm --checksig PATHS" run that rpm accepted, in
    // its order: each line that as a whole matches RPM_CHECKSIG_OK_REGEX and
    // names one of the paths given, exactly. rpm prints each path as it is,
    // so a path holding a line end could write a verdict line of another
    // package: such paths must not be in the run (see canShareRun).
    static QStringList acceptedPackages(const QString& output, const QStringList& paths);
    // whether the path can be one of the paths of a shared checksig run
    static bool canShareRun(const QString& path);

    // The answer of "rpm --checksig PATH" for one package: true when it
    // matches RPM_CHECKSIG_OK_REGEX for that path and its verdict reports a
    // signature, not just digests ("digests OK" is all an unsigned package
    // gets).
    static bool signatureAccepted(const QString& output, const QString& path);

    // The one line of "rpm -qpi" output that holds the field "Signature";
    // empty when there is none, or more than one: a second one was written
    // by the package into one of its own fields.
    static QString signatureField(const QString& packageInfo);

    // The key id that ends a Signature field ("... Key ID 0123456789abcdef"):
    // its last blank-separated piece; empty when the field names no key id.
    static QString keyIdOf(const QString& signatureField);
};

#endif  // ORQ_CRPMOUTPUT_H
