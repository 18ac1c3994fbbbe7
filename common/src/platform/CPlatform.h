#ifndef ORQ_CPLATFORM_H
#define ORQ_CPLATFORM_H

#include <QString>

// Fixed host paths ("/opt/orq/...", "/var/run/vmware/...", "/proc/...") are all
// built here, so that a test can move the whole host under a directory of its
// own by setting ORQ_ROOT.
class CPlatform {
public:
    CPlatform() = delete;

    // name of the variable that moves every fixed host path
    static const char* const kRootVariable;

    // The directory every fixed host path is placed under: empty when ORQ_ROOT
    // is unset or empty. Read on every call, so a test may change it.
    static QString root();

    // hostPath("/opt/orq/tmp") is "/opt/orq/tmp" on a real host and
    // "<ORQ_ROOT>/opt/orq/tmp" under a test root. Relative paths and device
    // nodes ("/dev/null", "/dev/urandom") are returned unchanged.
    static QString hostPath(const QString& path);

    // The other way: the path as the agent names it, with the test root in
    // front taken away ("<ORQ_ROOT>/opt/orq/tmp" -> "/opt/orq/tmp", the root
    // itself -> "/"). Any other path is returned unchanged.
    static QString agentPath(const QString& path);

    // The same path as one single-quoted shell word, for the few command
    // lines that must go through /bin/sh.
    static QString shellPath(const QString& path);

    // Quotes any text as one single-quoted POSIX shell word.
    static QString shellQuote(const QString& text);
};

#endif  // ORQ_CPLATFORM_H
