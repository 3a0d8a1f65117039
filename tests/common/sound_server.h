#pragma once

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

// A desktop sound server of the test's own: a user-space PulseAudio with one null sink (no
// sound card needed), started in the test's runtime folder ($XDG_RUNTIME_DIR/pulse/native,
// where a desktop's programs look for it) and stopped with this object. Its home, cookie
// and state stay in the test's folders. Programs started with Environment() find it as
// they would on a desktop.
class SoundServer {
public:
    SoundServer();
    ~SoundServer();

    // Starts the server and waits until it answers; false with the reason in Error().
    bool Start();
    QString Error() const { return error_; }

    // The environment for the programs that use the server (the test's own, with a private
    // HOME so that the client library's cookie stays in the test's folders).
    QProcessEnvironment Environment() const { return environment_; }

    // Records what the null sink plays (its monitor) to a raw file: 16-bit little-endian,
    // stereo, 44.1 kHz. StopRecording ends it.
    bool StartRecording(const QString& rawPath);
    void StopRecording();

    // The properties of the streams playing now, one map per stream ("application.name"
    // and so on), from the server's own list.
    QList<QMap<QString, QString>> Streams() const;

    // Runs a client tool of the server (pactl ...) and returns its output.
    QString Control(const QStringList& arguments) const;

private:
    QString folder_;
    QProcessEnvironment environment_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> recorder_;
    QString error_;
};
