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

// A step failed without a text of its own: the operation that catches it says in its own
// words what failed (a download, an extraction), and the user sees that text.
class EFailureWithoutText : public Exception {
public:
    EFailureWithoutText() : Exception(QString()) {}
};

// A failed operating-system call.
class EOSError : public Exception {
public:
    using Exception::Exception;
};
