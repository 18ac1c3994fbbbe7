#ifndef ORQ_TESTS_CFUZZROOT_H
#define ORQ_TESTS_CFUZZROOT_H

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// The private host every fuzz target runs in. Made once per process (the
// support's LLVMFuzzerInitialize): a fresh directory from mkdtemp under
// $TMPDIR becomes ORQ_ROOT (and, while an input runs, the working directory
// and TMPDIR), and is removed at exit. Standard output goes to
// /dev/null (the record store prints failed statements there); libFuzzer
// reports on standard error.
//
// While an input runs (CFuzzInput), every call that creates, writes,
// renames or removes a file outside the root is caught: it aborts, so a
// parser that writes where its input says is a finding, or, for targets
// whose input may name any path by design (command lines), it is refused.
class CFuzzRoot {
public:
    enum class Escape { Abort, Refuse };

    static QString path();
    // where a fixed host path lands ("/opt/orq/vital" -> "<root>/opt/orq/vital")
    static QString hostPath(const QString& fixedPath);
    // writes the bytes to the file (a path below the root), creating its
    // directory; returns the path
    static QString writeFile(const QString& path, const QByteArray& data);
    // everything below the root goes; the root stays
    static void clear();
    // what a write outside the root does; Abort unless a target says
    static void setEscape(Escape escape);
};

// One input's run: the root is the working directory and TMPDIR, and the
// write guard is on, while it lives; when it ends the root is emptied, so no
// input sees what an earlier one left, and both are libFuzzer's again.
class CFuzzInput {
public:
    CFuzzInput(const uint8_t* data, size_t size);
    ~CFuzzInput();
    CFuzzInput(const CFuzzInput&) = delete;
    CFuzzInput& operator=(const CFuzzInput&) = delete;

    // the input as bytes, and as UTF-8 text
    const QByteArray& bytes() const { return m_bytes; }
    QString text() const { return QString::fromUtf8(m_bytes); }

private:
    QByteArray m_bytes;
    int m_previousDirectory = -1;
    bool m_hadTemporary = false;
    QByteArray m_previousTemporary;
};

#endif  // ORQ_TESTS_CFUZZROOT_H
