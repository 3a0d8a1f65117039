#pragma once

#include <QString>

#include <cstddef>

// A temporary file of our own that no other process can find and nothing can leave behind:
// it has no name in the file system (made unnamed, or - where the file system cannot make
// unnamed files - deleted the moment it has been created with a unique hidden name), is
// readable and writable by the owner only, and lives while it is open. Even a process
// killed while it holds the file leaves nothing in the temporary folder.
class TTempFile {
public:
    TTempFile() = default;
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // The folder for temporary files: $TMPDIR when set and not empty, else /tmp. Empty
    // when that is not an existing folder.
    static QString directory();

    // Creates a new empty file in dir, mode 0600, and keeps it open for reading and
    // writing. prefix names the file for the moment it may need a name: "." + prefix + six
    // random characters. False when it cannot be created (also when this object already
    // holds a file).
    bool create(const QString& dir, const QString& prefix);

    // A path that opens this very file while it is open (/proc/self/fd/N), for code that
    // takes a path; empty when no file is open.
    const QString& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

    // Writes all size bytes at the current position; false on any failure.
    bool write(const char* data, std::size_t size);
    // Forces the written data to the storage device.
    bool flush();
    // Moves to the start and cuts the file there, so that it is empty.
    bool truncate();
    // Closes the file, which is the end of it.
    void close();

private:
    int fd_ = -1;
    QString path_;
};
