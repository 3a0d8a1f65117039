#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A tiny HTTP server on 127.0.0.1 for the tests: one connection at a time, one request
// per connection. It records every request's raw bytes and lets the test's handler write
// the reply (on the server thread); the connection is closed after the handler returns.
class LoopbackHttpServer {
public:
    class Connection {
    public:
        explicit Connection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
        // Sends all bytes; false once the client has gone away.
        bool send(const QByteArray& bytes);
        bool stopping() const { return stopping_.load(); }

    private:
        int fd_;
        const std::atomic<bool>& stopping_;
    };

    // request: the raw request head including the empty line.
    using Handler = std::function<void(const QByteArray& request, Connection& connection)>;

    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();

    quint16 port() const { return port_; }
    // "http://127.0.0.1:PORT" + pathAndQuery
    QString url(const QString& pathAndQuery) const;
    QList<QByteArray> requests() const;

    // A complete reply with Content-Length and "Connection: close" added.
    static QByteArray reply(int status, const QList<QByteArray>& headers = {}, const QByteArray& body = {});
    // A loopback port nobody listens on.
    static quint16 unusedPort();
    // The request target of a raw request ("/path?query" or an absolute URL).
    static QByteArray target(const QByteArray& request);

private:
    void run();

    Handler handler_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
    std::thread thread_;
};
