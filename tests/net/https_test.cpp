// https downloads against servers on loopback whose certificates come from a certificate
// authority made for the test (openssl): only a certificate that the client trusts for the
// host it asked for is accepted.

#include "common/loopback_http_server.h"
#include "common/zip_fixture.h"

#include "common/TestEnv.h"
#include "net/DownloadVavadizaData.h"
#include "net/HttpClient.h"
#include "platform/Exception.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Runs openssl with arguments in dir; false when it fails.
bool openssl(const QString& dir, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << "openssl " << qPrintable(arguments.join(' ')) << ": "
                      << process.readAllStandardError().constData();
        return false;
    }
    return true;
}

const QStringList NewKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

// A certificate authority and server certificates made in a folder of the test's own.
class Certificates {
public:
    Certificates() : dir_(TestEnv::makeDir(QStringLiteral("tls")))
    {
        openssl(dir_, QStringList{"req", "-x509"} + NewKey
                          + QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "1", "-subj",
                                        "/CN=Lumo Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                        "keyUsage=critical,keyCertSign"});
    }

    QString authority() const { return dir_ + QStringLiteral("/ca.crt"); }

    // A server certificate for subjectAltName (e.g. "IP:127.0.0.1"), signed by the test's
    // authority or by itself. Returns the base path: NAME.crt and NAME.key.
    QString server(const QString& name, const QString& altName, bool selfSigned = false) const
    {
        if (selfSigned) {
            openssl(dir_, QStringList{"req", "-x509"} + NewKey
                              + QStringList{"-keyout", name + ".key", "-out", name + ".crt", "-days", "1", "-subj",
                                            "/CN=127.0.0.1", "-addext", "subjectAltName=" + altName});
        } else {
            ZipFixture::writeFile(dir_ + '/' + name + ".ext", "subjectAltName=" + altName.toLatin1() + "\n");
            openssl(dir_, QStringList{"req", "-new"} + NewKey
                              + QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj",
                                            "/CN=lumo test server"});
            openssl(dir_, {"x509", "-req", "-in", name + ".csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                           "-days", "1", "-out", name + ".crt", "-extfile", name + ".ext"});
        }
        return dir_ + '/' + name;
    }

private:
    QString dir_;
};

// openssl's test server on loopback, answering every GET /NAME with the file NAME of its
// folder, which holds the whole reply.
class TlsServer {
public:
    TlsServer(const QString& certificate, const QByteArray& reply)
    {
        const QString www = TestEnv::makeDir(QStringLiteral("www"));
        ZipFixture::writeFile(www + QStringLiteral("/song.zip"), reply);
        process_.setWorkingDirectory(www);
        process_.start(QStringLiteral("openssl"), {"s_server", "-accept", "127.0.0.1:0", "-cert", certificate + ".crt",
                                                   "-key", certificate + ".key", "-HTTP"});
        // It names the port it listens on once it is ready.
        const QRegularExpression accept(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
        QByteArray output;
        while (port_ == 0 && process_.waitForReadyRead(10000)) {
            output += process_.readAllStandardOutput();
            const QRegularExpressionMatch match = accept.match(QString::fromLatin1(output));
            if (match.hasMatch())
                port_ = match.captured(1).toUShort();
        }
        EXPECT_NE(port_, 0) << output.constData() << process_.readAllStandardError().constData();
    }
    ~TlsServer()
    {
        process_.kill();
        process_.waitForFinished();
    }

    QString url() const { return QStringLiteral("https://127.0.0.1:%1/song.zip").arg(port_); }

private:
    QProcess process_;
    quint16 port_ = 0;
};

TEST(Https, OnlyATrustedCertificateForTheHostIsAccepted)
{
    const QByteArray song = ZipFixture::smallSong();
    const QString zip = QDir(TestEnv::makeDir(QStringLiteral("served"))).filePath(QStringLiteral("a.zip"));
    const QByteArray reply = LoopbackHttpServer::reply(200, {"Content-Type: application/zip"},
                                                       ZipFixture::readFile(ZipFixture::make(zip, {{"a.mid", song}})));
    const QString refused = QString::fromUtf8(DownloadFailedMessage) + QStringLiteral("(-1)");

    Certificates certificates;
    struct Case {
        const char* name;
        QString certificate;
        QString outcome;
    } cases[] = {
        {"signed by the trusted authority", certificates.server(QStringLiteral("good"), QStringLiteral("IP:127.0.0.1")),
         QString()},
        {"self-signed", certificates.server(QStringLiteral("self"), QStringLiteral("IP:127.0.0.1"), true), refused},
        {"for another host", certificates.server(QStringLiteral("other"), QStringLiteral("DNS:other.example")),
         refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsServer server(c.certificate, reply);
        THttpClient client;
        client.CertificateAuthorities = certificates.authority();
        try {
            const std::unique_ptr<QBuffer> stream = DownloadVavadizaData(client, server.url());
            EXPECT_EQ(c.outcome, QString());
            EXPECT_EQ(stream->data(), song);
        } catch (const Exception& e) {
            EXPECT_EQ(e.message(), c.outcome);
        }
    }
    EXPECT_TRUE(TestEnv::tempDirEntries().isEmpty());
}

}  // namespace
