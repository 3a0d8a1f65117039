// Fuzz target: a downloaded archive as the player stages and extracts it - written to an
// unnamed temporary file, then the first "*.mid" member taken out through the archive layer.

#include "fuzz/FuzzEnvironment.h"

#include "net/Extract.h"
#include "platform/Exception.h"
#include "platform/TempFile.h"

#include <QFile>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzEnvironment::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TTempFile staged;
    if (!staged.create(TTempFile::directory(), QStringLiteral("Win"))
        || !staged.write(reinterpret_cast<const char*>(data), size))
        return 0;
    try {
        const std::unique_ptr<QBuffer> member = extract(QFile::encodeName(staged.path()));
        (void)member->size();
    } catch (const Exception&) {
    }
    return 0;
}
