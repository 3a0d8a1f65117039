#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The base of every exception the program raises: it carries the user-facing message.
// The outermost handler shows message() with ShowMessageBox.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString& message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A failed operating-system call.
class EOSError : public Exception {
public:
    using Exception::Exception;
};
