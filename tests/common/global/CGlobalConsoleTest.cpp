#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTextCodec>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "CPseudoTerminal.h"
#include "global/CGlobal.h"

// Puts standard input and output of the test process on a pseudo-terminal
// that starts as a user's does (canonical input, echo on), so the prompt,
// the keys and the echo pass through a real terminal.
class CGlobalConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_terminal.isOpen());
        std::fflush(stdout);
        m_savedIn = ::dup(STDIN_FILENO);
        m_savedOut = ::dup(STDOUT_FILENO);
        ::dup2(m_terminal.slave(), STDIN_FILENO);
        ::dup2(m_terminal.slave(), STDOUT_FILENO);
        __fpurge(stdin);
        std::clearerr(stdin);
        ASSERT_EQ(::tcgetattr(STDIN_FILENO, &m_before), 0);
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
    }

    // Runs read on this thread while another types keys the moment the
    // prompt is on the screen, noting whether the terminal echoed then;
    // afterwards the terminal must be as it was before.
    QString readTyped(const std::function<QString()>& read, const QByteArray& prompt,
                      const QByteArray& keys, bool* echoAtPrompt) {
        std::thread typist([&] {
            m_terminal.readUntil(prompt);
            *echoAtPrompt = m_terminal.echoes();
            m_terminal.type(keys);
        });
        const QString text = read();
        typist.join();
        std::fflush(stdout);
        m_terminal.readRest();
        expectTerminalAsBefore();
        return text;
    }

    void expectTerminalAsBefore() {
        termios after{};
        ASSERT_EQ(::tcgetattr(STDIN_FILENO, &after), 0);
        EXPECT_EQ(after.c_lflag, m_before.c_lflag);
        EXPECT_TRUE(m_terminal.echoes());
    }

    CPseudoTerminal m_terminal;
    termios m_before{};
    int m_savedIn = -1;
    int m_savedOut = -1;
};

TEST_F(CGlobalConsoleTest, PasswordKeysAreEditedWithoutEcho) {
    bool echo = true;
    // the delete key takes a whole character, however many bytes it is
    const QString text =
        readTyped([] { return CGlobal::readPassword("Enter:", false); }, "Enter:\n",
                  "ab\x7f"
                  "c\xc3\xa9\xe2\x82\xac\x7f\n",
                  &echo);
    EXPECT_EQ(text, QStringLiteral("ac\u00e9"));
    EXPECT_FALSE(echo);
    EXPECT_EQ(m_terminal.screen(), QByteArray("Enter:\n\n"));
}

TEST_F(CGlobalConsoleTest, VisibleEntryEchoesKeysAndErasures) {
    bool echo = true;
    // DEL on an empty line does nothing; the terminal itself echoes nothing
    const QString text = readTyped([] { return CGlobal::readPassword("Name:", true); }, "Name:\n",
                                   "\x7f"
                                   "ab\x7f"
                                   "c\xe2\x82\xac\x7f\n",
                                   &echo);
    EXPECT_EQ(text, QStringLiteral("ac"));
    EXPECT_FALSE(echo);
    EXPECT_EQ(m_terminal.screen(), QByteArray("Name:\nab\b \bc\xe2\x82\xac\b \b\n"));
}

// The terminal's output is stopped and its queue filled, so the prompt
// cannot be written until the test lets it: whatever the entry switched
// before its prompt is in force while it waits there. Echo must be off
// already then (before, it was switched off only around each key, after
// the prompt, and back on between keys).
TEST_F(CGlobalConsoleTest, EchoIsOffFromThePromptOn) {
    ASSERT_EQ(::tcflow(STDOUT_FILENO, TCOOFF), 0);
    const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
    ASSERT_EQ(::fcntl(STDOUT_FILENO, F_SETFL, flags | O_NONBLOCK), 0);
    const QByteArray filler(4096, 'f');
    while (::write(STDOUT_FILENO, filler.constData(), size_t(filler.size())) > 0) {
    }
    ASSERT_EQ(::fcntl(STDOUT_FILENO, F_SETFL, flags), 0);

    const pid_t reader = pid_t(::syscall(SYS_gettid));
    bool echoWhileBlocked = true;
    std::thread typist([&] {
        // until the reader waits in the write of its prompt
        QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(reader));
        for (int i = 0; i < 30000; ++i) {
            if (syscall.open(QIODevice::ReadOnly) &&
                syscall.readAll().split(' ').value(0).toLong() == SYS_write) {
                break;
            }
            syscall.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        echoWhileBlocked = m_terminal.echoes();
        ::tcflow(STDOUT_FILENO, TCOON);
        m_terminal.readUntil("Password: \n");
        m_terminal.type("s3cret\n");
    });
    const QString text = CGlobal::promptPassword(QString());
    typist.join();
    EXPECT_FALSE(echoWhileBlocked);
    EXPECT_EQ(text, QStringLiteral("s3cret"));
    std::fflush(stdout);
    EXPECT_FALSE(m_terminal.readRest().contains("s3cret"));
    expectTerminalAsBefore();
}

TEST_F(CGlobalConsoleTest, TerminalSettingsAreRestoredAfterEachKey) {
    m_terminal.type("z\n");
    EXPECT_EQ(CGlobal::readCharacterNoEcho(), int('z'));
    expectTerminalAsBefore();
}

TEST_F(CGlobalConsoleTest, EndOfInputReturnsWhatWasTyped) {
    std::thread typist([&] {
        m_terminal.readUntil("Name:\n");
        m_terminal.type("xy");
        // hang up once the entry has taken (and shown) both keys
        m_terminal.readUntil("Name:\nxy");
        m_terminal.closeMaster();
    });
    const QString text = CGlobal::readPassword(QStringLiteral("Name:"), true);
    typist.join();
    EXPECT_EQ(text, QStringLiteral("xy"));
}

TEST_F(CGlobalConsoleTest, PromptPasswordDefaultsThePromptAndTrims) {
    bool echo = true;
    EXPECT_EQ(readTyped([] { return CGlobal::promptPassword(QString()); }, "Password: \n",
                        " pass word \n", &echo),
              QStringLiteral("pass word"));
    EXPECT_EQ(m_terminal.screen(), QByteArray("Password: \n\n"));
    EXPECT_EQ(readTyped([] { return CGlobal::promptPassword(QStringLiteral("Key:")); }, "Key:\n",
                        "k\n", &echo),
              QStringLiteral("k"));
    EXPECT_EQ(m_terminal.screen(), QByteArray("Password: \n\nKey:\n\n"));
}

TEST_F(CGlobalConsoleTest, PrintToConsoleWritesUtf8AndSetsTheLocaleCodec) {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    CGlobal::printToConsole(QStringLiteral("gr\u00fc\u00df %s %n"), true);
    CGlobal::printToConsole(QStringLiteral("no newline"), false);
    EXPECT_EQ(m_terminal.readUntil("no newline"),
              QByteArray("gr\xc3\xbc\xc3\x9f %s %n\nno newline"));
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
}

TEST_F(CGlobalConsoleTest, PrintTimestampedPrefixesTheTime) {
    CGlobal::printTimestamped(QStringLiteral("hello"));
    const QByteArray text = m_terminal.readUntil("hello\n");
    // hh:mm:ss:zzz:: then the message
    ASSERT_EQ(text.size(), 14 + 5 + 1);
    EXPECT_EQ(text.mid(2, 1), QByteArray(":"));
    EXPECT_EQ(text.mid(12, 2), QByteArray("::"));
    EXPECT_EQ(text.mid(14), QByteArray("hello\n"));
}
