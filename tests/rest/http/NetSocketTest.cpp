#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "COrqTest.h"
#include "TcpListener.h"
#include "core/ResultCodes.h"
#include "http/NetSocket.h"

namespace {

// the socket's time limits on the test's virtual clock
class NetSocketLimitTest : public COrqTest {};

}  // namespace

// A peer that takes no connection: the connect fails once its limit passed
// on the clock, and the socket stays closed.
TEST_F(NetSocketLimitTest, AConnectNobodyTakesFailsAfterItsLimit) {
    TcpListener listener(0);
    ASSERT_NE(listener.port, 0);
    ASSERT_TRUE(listener.fill());
    kxsrv::NetSocket socket;
    const qint64 start = clock().nowMs();
    EXPECT_EQ(socket.Connect("127.0.0.1", listener.port, false, nullptr), KXSRV_RC_CannotConnect);
    EXPECT_EQ(clock().nowMs() - start, kxsrv::kNetConnectLimitMs);
    EXPECT_FALSE(socket.IsOpen());
}

// A peer that takes the connection but reads nothing: the writes fill its
// buffers, and the write fails once its limit passed on the clock.
TEST_F(NetSocketLimitTest, AWriteNobodyReadsFailsAfterItsLimit) {
    TcpListener listener(4);
    ASSERT_NE(listener.port, 0);
    kxsrv::NetSocket socket;
    qint64 start = clock().nowMs();
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.port, false, nullptr), KXSRV_RC_Success);
    // a prompt peer costs no time
    EXPECT_EQ(clock().nowMs() - start, 0);
    const std::string block(64 << 20, 'x');
    start = clock().nowMs();
    int result = socket.Write(block.data(), block.size());
    if (result == KXSRV_RC_Success) {
        result = socket.Flush();
    }
    EXPECT_EQ(result, KXSRV_RC_IOError);
    EXPECT_EQ(clock().nowMs() - start, kxsrv::kNetWriteLimitMs);
}

// A write into a connection the peer closed is a failed write, not the end of
// the process: SIGPIPE stays away, and the caller's signal mask is as it was.
TEST(NetSocketTest, WritingToAClosedPeerFailsWithoutSigpipe) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    kxsrv::NetSocket socket;
    ASSERT_EQ(socket.Attach(pair[0]), KXSRV_RC_Success);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    EXPECT_EQ(socket.WriteString("GET / HTTP/1.1\r\n\r\n"), KXSRV_RC_Success);  // buffered
    EXPECT_EQ(socket.Flush(), KXSRV_RC_IOError);
    EXPECT_EQ(socket.Write("more", 4), KXSRV_RC_Success);
    EXPECT_EQ(socket.Flush(), KXSRV_RC_IOError);
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
    size_t count = 1;
    EXPECT_EQ(socket.Read(&count, 1, &count), KXSRV_RC_NotConnected);
}
