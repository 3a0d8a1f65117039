// demo-server: serves the files of one folder over HTTP on the loopback interface, for the
// built-in demo audition.
//
//   demo-server [--port N] FOLDER
//
// Listens on 127.0.0.1 (port N, or a free one), prints the port on standard output once it
// listens, and answers GET requests for files directly in FOLDER (a ".zip" as
// application/zip); anything else is 404. It runs until it is ended by a signal, and ends
// with the process that started it.
//
// Exit status: 0 when ended, 1 when it cannot listen, 2 for a usage error.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr qsizetype MaxRequestHead = 16 * 1024;

QByteArray reply(const QByteArray& status, const QByteArray& type, const QByteArray& body)
{
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

// The reply to one request head.
QByteArray answer(const QDir& folder, const QByteArray& head)
{
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET")
        return reply("405 Method Not Allowed", "text/plain", "GET only\n");
    // Only a plain file name directly in the folder: no folders, no way out of it.
    const QString name = QUrl::fromPercentEncoding(QUrl(QString::fromLatin1(requestLine[1])).path().toUtf8()).mid(1);
    const QFileInfo file(folder.filePath(name));
    QFile data(file.filePath());
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')) || !file.isFile()
        || !data.open(QIODevice::ReadOnly))
        return reply("404 Not Found", "text/plain", "not found\n");
    const QByteArray type = name.endsWith(QLatin1String(".zip")) ? "application/zip" : "application/octet-stream";
    return reply("200 OK", type, data.readAll());
}

}  // namespace

int main(int argc, char** argv)
{
    // A script that starts the server and is killed before it can stop it takes it along.
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        return 0;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    quint16 port = 0;
    if (args.size() == 3 && args[0] == QLatin1String("--port")) {
        bool ok = false;
        port = args[1].toUShort(&ok);
        if (!ok)
            args.clear();
        else
            args = args.mid(2);
    }
    if (args.size() != 1 || !QFileInfo(args[0]).isDir()) {
        std::fputs("usage: demo-server [--port N] FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(args[0]);

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "demo-server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &folder] {
                if (socket->property("answered").toBool())
                    return;
                QByteArray head = socket->property("head").toByteArray() + socket->readAll();
                socket->setProperty("head", head);
                if (head.size() > MaxRequestHead) {
                    socket->abort();
                    return;
                }
                if (!head.contains("\r\n\r\n"))
                    return;
                socket->setProperty("answered", true);
                socket->write(answer(folder, head));
                socket->disconnectFromHost();
            });
        }
    });

    std::printf("%u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
