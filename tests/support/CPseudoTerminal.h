#ifndef ORQ_TESTS_CPSEUDOTERMINAL_H
#define ORQ_TESTS_CPSEUDOTERMINAL_H

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <cstdlib>

// A real pseudo-terminal: the test types on the master side and reads what
// the program shows; the program reads and writes the slave side, as it
// would a user's terminal. The terminal starts as a user's does: canonical
// input with echo on.
class CPseudoTerminal {
public:
    CPseudoTerminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            return;
        }
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios settings{};
        if (m_slave >= 0 && ::tcgetattr(m_slave, &settings) == 0) {
            // output as written: no line feed becomes carriage return and line feed
            settings.c_oflag &= ~tcflag_t(OPOST);
            settings.c_lflag |= tcflag_t(ICANON | ECHO | ISIG);
            ::tcsetattr(m_slave, TCSANOW, &settings);
        }
    }
    ~CPseudoTerminal() {
        closeSlave();
        closeMaster();
    }
    CPseudoTerminal(const CPseudoTerminal&) = delete;
    CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;

    bool isOpen() const { return m_master >= 0 && m_slave >= 0; }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

    bool type(const QByteArray& keys) const {
        return ::write(m_master, keys.constData(), size_t(keys.size())) == keys.size();
    }
    // the terminal's echo, as the program set it
    bool echoes() const {
        termios settings{};
        return ::tcgetattr(m_slave, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }
    // What the program shows, read until it holds the text (or the terminal
    // stays silent for long: a failing program must not hang the test).
    QByteArray readUntil(const QByteArray& text) {
        while (!m_screen.contains(text) && readSome(30000)) {
        }
        return m_screen;
    }
    // whatever else arrives while the terminal keeps talking
    QByteArray readRest() {
        while (readSome(500)) {
        }
        return m_screen;
    }
    // reads until every program has closed the slave side
    QByteArray readToEnd() {
        while (readSome(30000)) {
        }
        return m_screen;
    }
    QByteArray screen() const { return m_screen; }
    void closeSlave() {
        if (m_slave >= 0) {
            ::close(m_slave);
            m_slave = -1;
        }
    }
    void closeMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

private:
    bool readSome(int waitMs) {
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, waitMs) <= 0 || (pfd.revents & POLLIN) == 0) {
            return false;
        }
        char buffer[256];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_screen.append(buffer, int(n));
        return true;
    }

    int m_master = -1;
    int m_slave = -1;
    QByteArray m_screen;
};

#endif  // ORQ_TESTS_CPSEUDOTERMINAL_H
