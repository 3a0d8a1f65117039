#pragma once

// Running the benchmark's programs as a desktop user runs them: as an ordinary user (the
// benchmark itself runs as root), in folders of that user's own, with RealtimeKit on a
// system bus of the benchmark's own when asked for, and with the machine kept busy by a load
// generator at the normal priority.

#include "common/realtime_kit_session.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>

#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace benchuser {

class User {
public:
    // name empty: the benchmark's own user. folder: created for the user's HOME, runtime and
    // settings.
    User(const QString& name, const QString& folder) : folder_(folder)
    {
        QDir().mkpath(folder_ + QStringLiteral("/runtime"));
        QFile::setPermissions(folder_ + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (name.isEmpty())
            return;
        const passwd* pw = getpwnam(name.toLocal8Bit().constData());
        if (!pw)
            qFatal("bench: no user %s", qPrintable(name));
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
        for (const QString& path : {folder_, folder_ + QStringLiteral("/runtime")})
            if (chown(QFile::encodeName(path).constData(), uid_, gid_) != 0)
                qFatal("bench: cannot give %s to %s", qPrintable(path), qPrintable(name));
    }

    bool IsOther() const { return uid_ != uid_t(-1); }
    // Gives a file or folder made by the benchmark to the user.
    void Own(const QString& path) const
    {
        if (IsOther() && chown(QFile::encodeName(path).constData(), uid_, gid_) != 0)
            qFatal("bench: cannot give %s to the user", qPrintable(path));
    }
    // argv run as the user.
    QStringList Command(const QStringList& argv) const
    {
        if (!IsOther())
            return argv;
        return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid_),
                           QStringLiteral("--regid=%1").arg(gid_), QStringLiteral("--clear-groups")}
               + argv;
    }
    // The environment of the user's programs: private folders, and the system bus of
    // RealtimeKit's session when there is one (else none at all).
    QStringList Environment(const QString& systemBus, const QStringList& extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"})
            env.insert(QString::fromLatin1(name), folder_);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_ + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   systemBus.isEmpty() ? QStringLiteral("unix:path=%1/no-bus").arg(folder_) : systemBus);
        env.remove(QStringLiteral("LUMO_MIDI_MAPPER"));
        env.remove(QStringLiteral("PULSE_SERVER"));
        for (const QString& e : extra)
            env.insert(e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1));
        return env.toStringList();
    }
    QString Folder() const { return folder_; }

private:
    QString folder_;
    uid_t uid_ = uid_t(-1);
    gid_t gid_ = gid_t(-1);
};

// A load generator keeping cores busy at the normal priority for as long as it lives.
class Load {
public:
    explicit Load(int cores)
    {
        if (cores <= 0)
            return;
        process_.start(QStringLiteral("stress-ng"),
                       {QStringLiteral("--cpu"), QString::number(cores), QStringLiteral("--quiet")});
        if (!process_.waitForStarted(5000))
            qFatal("bench: stress-ng did not start (scripts/bench installs it)");
    }
    ~Load()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
        process_.waitForFinished(2000);
    }

private:
    QProcess process_;
};

}  // namespace benchuser
