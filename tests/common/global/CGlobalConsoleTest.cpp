#include <gtest/gtest.h>

#include <QByteArray>
#include <QTextCodec>

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "global/CGlobal.h"

// Puts standard input and output of the test process on a pseudo-terminal,
// so the prompt, the keys and the echo pass through a real terminal.
class CGlobalConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::fflush(stdout);
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(m_master, 0);
        ASSERT_EQ(::grantpt(m_master), 0);
        ASSERT_EQ(::unlockpt(m_master), 0);
        m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_slave, 0);
        // keys reach the program as typed: the terminal itself neither edits
        // nor echoes them, and line feeds stay line feeds
        termios settings{};
        ASSERT_EQ(::tcgetattr(m_slave, &settings), 0);
        settings.c_lflag &= ~tcflag_t(ICANON | ECHO);
        settings.c_oflag &= ~tcflag_t(OPOST);
        ASSERT_EQ(::tcsetattr(m_slave, TCSANOW, &settings), 0);
        m_savedIn = ::dup(STDIN_FILENO);
        m_savedOut = ::dup(STDOUT_FILENO);
        ::dup2(m_slave, STDIN_FILENO);
        ::dup2(m_slave, STDOUT_FILENO);
        __fpurge(stdin);
        std::clearerr(stdin);
    }

    void TearDown() override {
        std::fflush(stdout);
        __fpurge(stdin);
        std::clearerr(stdin);
        if (m_savedIn >= 0) {
            ::dup2(m_savedIn, STDIN_FILENO);
            ::close(m_savedIn);
        }
        if (m_savedOut >= 0) {
            ::dup2(m_savedOut, STDOUT_FILENO);
            ::close(m_savedOut);
        }
        closeMaster();
        if (m_slave >= 0) {
            ::close(m_slave);
        }
    }

    void type(const QByteArray& keys) {
        ASSERT_EQ(::write(m_master, keys.constData(), size_t(keys.size())), keys.size());
    }

    // everything the program wrote to the terminal so far; the terminal
    // passes output on a moment later, more so on a busy machine
    QByteArray screen() {
        std::fflush(stdout);
        QByteArray text;
        pollfd pfd{m_master, POLLIN, 0};
        while (::poll(&pfd, 1, text.isEmpty() ? 5000 : 500) > 0 && (pfd.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, int(n));
        }
        return text;
    }

    void closeMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    // hangs the terminal up once the program has taken every typed key
    std::thread hangUpWhenRead() {
        return std::thread([this] {
            int pending = 1;
            while (::ioctl(m_slave, FIONREAD, &pending) == 0 && pending > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            closeMaster();
        });
    }

    int m_master = -1;
    int m_slave = -1;
    int m_savedIn = -1;
    int m_savedOut = -1;
};

TEST_F(CGlobalConsoleTest, PasswordKeysAreEditedWithoutEcho) {
    type(
        "ab\x7f"
        "c\n");
    EXPECT_EQ(CGlobal::readPassword(QStringLiteral("Enter:"), false), QStringLiteral("ac"));
    EXPECT_EQ(screen(), QByteArray("Enter:\n\n"));
}

TEST_F(CGlobalConsoleTest, VisibleEntryEchoesKeysAndErasures) {
    type(
        "\x7f"
        "ab\x7f"
        "c\n");  // DEL on an empty line does nothing
    EXPECT_EQ(CGlobal::readPassword(QStringLiteral("Name:"), true), QStringLiteral("ac"));
    EXPECT_EQ(screen(), QByteArray("Name:\nab\b \bc\n"));
}

TEST_F(CGlobalConsoleTest, TerminalSettingsAreRestoredAfterEachKey) {
    termios before{};
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &before), 0);
    type("z");
    EXPECT_EQ(CGlobal::readCharacterNoEcho(), int('z'));
    termios after{};
    ASSERT_EQ(::tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST_F(CGlobalConsoleTest, EndOfInputReturnsWhatWasTyped) {
    type("xy");
    // the terminal delivers typed keys a moment later; hang up only after
    // they arrived and were taken
    int pending = 0;
    while (::ioctl(m_slave, FIONREAD, &pending) == 0 && pending < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::thread hangUp = hangUpWhenRead();
    const QString text = CGlobal::readPassword(QStringLiteral("Password: "), false);
    hangUp.join();
    EXPECT_EQ(text, QStringLiteral("xy"));
}

TEST_F(CGlobalConsoleTest, PromptPasswordDefaultsThePromptAndTrims) {
    type(" pass word \n");
    EXPECT_EQ(CGlobal::promptPassword(QString()), QStringLiteral("pass word"));
    EXPECT_EQ(screen(), QByteArray("Password: \n\n"));
    type("k\n");
    EXPECT_EQ(CGlobal::promptPassword(QStringLiteral("Key:")), QStringLiteral("k"));
    EXPECT_EQ(screen(), QByteArray("Key:\n\n"));
}

TEST_F(CGlobalConsoleTest, PrintToConsoleWritesUtf8AndSetsTheLocaleCodec) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    CGlobal::printToConsole(QStringLiteral("gr\u00fc\u00df %s %n"), true);
    CGlobal::printToConsole(QStringLiteral("no newline"), false);
    EXPECT_EQ(screen(), QByteArray("gr\xc3\xbc\xc3\x9f %s %n\nno newline"));
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

TEST_F(CGlobalConsoleTest, PrintTimestampedPrefixesTheTime) {
    CGlobal::printTimestamped(QStringLiteral("hello"));
    const QByteArray text = screen();
    // hh:mm:ss:zzz:: then the message
    ASSERT_EQ(text.size(), 14 + 5 + 1);
    EXPECT_EQ(text.mid(2, 1), QByteArray(":"));
    EXPECT_EQ(text.mid(12, 2), QByteArray("::"));
    EXPECT_EQ(text.mid(14), QByteArray("hello\n"));
}
