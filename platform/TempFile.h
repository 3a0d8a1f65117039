#pragma once

#include <QString>

#include <cstddef>

// A temporary file of our own: created empty with a unique hidden name in the temporary
// folder, readable and writable by the owner only, and open from creation until close().
// The destructor empties, closes and deletes a file that is still there, so no path
// leaves one behind.
class TTempFile {
public:
    TTempFile() = default;
    ~TTempFile();
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    // The folder for temporary files: $TMPDIR when set and not empty, else /tmp. Empty
    // when that is not an existing folder.
    static QString directory();

    // Creates a new empty file "." + prefix + six random characters in dir, mode 0600, and
    // keeps it open for reading and writing. False when it cannot be created (also when
    // this object already holds a file).
    bool create(const QString& dir, const QString& prefix);

    const QString& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }

    // Writes all size bytes at the current position; false on any failure.
    bool write(const char* data, std::size_t size);
    // Forces the written data to the storage device.
    bool flush();
    // Moves to the start and cuts the file there, so that it is empty.
    bool truncate();
    void close();
    // Closes the file if open, then deletes it. True when it is gone.
    bool remove();

private:
    int fd_ = -1;
    QString path_;
};
