#pragma once

// Plain blocking sockets on 127.0.0.1 for the far end of a channel under
// test, written from threads of their own so that nothing of Qt's event loop
// paces them. Header only, so that the benchmarks stand on the same ends.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vn::test {

// Sends all of `size` bytes; false once the other end has gone.
inline bool sendWhole(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

inline bool sendWhole(int fd, const QByteArray& bytes)
{
    return sendWhole(fd, bytes.constData(), bytes.size());
}

// A TCP socket listening on 127.0.0.1, on a port the system picked, for one
// channel to connect to as a tcp-client.
class LoopbackListener {
public:
    LoopbackListener()
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_fd, 1);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(m_fd); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int fd() const { return m_fd; }
    quint16 port() const { return m_port; }
    // An accept waiting on another thread gives up.
    void shutdown() { ::shutdown(m_fd, SHUT_RDWR); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

// A UDP socket whose datagrams go to `port` on 127.0.0.1.
class LoopbackDatagrams {
public:
    explicit LoopbackDatagrams(quint16 port)
        : m_fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~LoopbackDatagrams() { ::close(m_fd); }
    LoopbackDatagrams(const LoopbackDatagrams&) = delete;
    LoopbackDatagrams& operator=(const LoopbackDatagrams&) = delete;

    // Whether the whole datagram went out.
    bool send(const char* data, qsizetype size) const { return ::send(m_fd, data, size_t(size), 0) == size; }

private:
    int m_fd = -1;
};

} // namespace vn::test
