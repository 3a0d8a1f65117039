// Fuzz target: an audition file as the player reads it.

#include "fuzz/FuzzEnvironment.h"

#include "vavadiza/VavadizaFile.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzEnvironment::start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    try {
        const VavadizaFile file = VavadizaFile::LoadFromStream(stream);
        // What the window does with the fields: their lengths choose the reveal's pace.
        (void)(file.VavadizaTitle.size() + file.VavadizaArtist.size() + file.VavadizaUrl.size() + file.PlayLimit);
    } catch (const Exception&) {
    }
    return 0;
}
