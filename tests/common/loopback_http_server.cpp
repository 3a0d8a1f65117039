#include "common/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

int listenOnLoopback(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads back which one it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

bool LoopbackHttpServer::Connection::send(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a peer that has closed into a failed send instead of a SIGPIPE; a
        // partial send continues from where it stopped.
        const ssize_t n = ::send(fd_, data, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler))
{
    listenFd_ = listenOnLoopback(&port_);
    if (listenFd_ < 0)
        throw std::runtime_error("cannot listen on loopback");
    // Started last, once listenFd_ and port_ are set, since run reads them.
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopping_.store(true);
    // run polls with a 20 ms timeout, so it sees stopping_ within about that time, whether idle or
    // in the middle of reading a request.
    thread_.join();
    ::close(listenFd_);
}

QString LoopbackHttpServer::url(const QString& pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery);
}

QList<QByteArray> LoopbackHttpServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

QByteArray LoopbackHttpServer::reply(int status, const QList<QByteArray>& headers, const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    for (const QByteArray& header : headers)
        out += header + "\r\n";
    // Every reply closes its connection, which matches run serving one request per connection.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

quint16 LoopbackHttpServer::unusedPort()
{
    quint16 port = 0;
    const int fd = listenOnLoopback(&port);
    ::close(fd);  // nobody listens there any more: connections are refused
    return port;
}

QByteArray LoopbackHttpServer::target(const QByteArray& request)
{
    const QByteArray line = request.left(request.indexOf("\r\n"));
    const QList<QByteArray> parts = line.split(' ');
    // From "GET /a.zip?x=1 HTTP/1.1" this gives "/a.zip?x=1"; a request line with no space gives
    // an empty target.
    return parts.size() >= 2 ? parts[1] : QByteArray();
}

void LoopbackHttpServer::run()
{
    while (!stopping_.load()) {
        pollfd waitFor{listenFd_, POLLIN, 0};
        if (::poll(&waitFor, 1, 20) <= 0)
            continue;
        // Connections are served one at a time: a second client waits in the backlog of 16 until
        // this one is closed.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        // Read the request head; a GET has no body.
        QByteArray request;
        // Only the head is read. A request cut off before the blank line is dropped without
        // calling the handler.
        while (!request.contains("\r\n\r\n") && !stopping_.load()) {
            pollfd readable{fd, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            request.append(chunk, n);
        }
        if (request.contains("\r\n\r\n")) {
            {
                std::lock_guard lock(mutex_);
                requests_.append(request);
            }
            Connection connection(fd, stopping_);
            handler_(request, connection);
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}
