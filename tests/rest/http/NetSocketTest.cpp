#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/ResultCodes.h"
#include "http/NetSocket.h"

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
