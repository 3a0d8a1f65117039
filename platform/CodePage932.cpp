#include "CodePage932.h"

#include "Exception.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>

namespace {

// glibc's converter for code page 932 with the Windows extensions (NEC and IBM rows,
// user-defined area); plain "SHIFT_JIS" lacks them.
constexpr const char* CodePage = "CP932";
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr const char* Utf16 = "UTF-16LE";
#else
constexpr const char* Utf16 = "UTF-16BE";
#endif

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter openConverter(const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        const int error = errno;
        throw EOSError(QStringLiteral("iconv cannot convert from %1 to %2: %3")
                           .arg(QLatin1String(from), QLatin1String(to), QString::fromLocal8Bit(std::strerror(error))));
    }
    return Converter(cd);
}

// A growable output buffer for iconv, addressed by its raw bytes.
class OutputBuffer {
public:
    explicit OutputBuffer(qsizetype capacity) : data_(capacity, '\0') {}

    char** cursor() { return &cursor_; }
    size_t* left() { return &left_; }

    void begin()
    {
        cursor_ = data_.data();
        left_ = size_t(data_.size());
    }

    // Makes room for at least `bytes` more, keeping what was written.
    void reserve(qsizetype bytes)
    {
        if (left_ >= size_t(bytes))
            return;
        const qsizetype used = cursor_ - data_.data();
        data_.resize(std::max(data_.size() * 2, used + bytes));
        cursor_ = data_.data() + used;
        left_ = size_t(data_.size() - used);
    }

    void append(const void* bytes, qsizetype count)
    {
        reserve(count);
        std::memcpy(cursor_, bytes, size_t(count));
        cursor_ += count;
        left_ -= size_t(count);
    }

    QByteArray take()
    {
        data_.truncate(cursor_ - data_.data());
        return std::move(data_);
    }

private:
    QByteArray data_;
    char* cursor_ = nullptr;
    size_t left_ = 0;
};

}  // namespace

namespace CodePage932 {

QString toUnicode(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    Converter cd = openConverter(Utf16, CodePage);

    // Every character of the code page, single or double byte, is one UTF-16 unit.
    OutputBuffer out(bytes.size() * 2 + 2);
    out.begin();
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    while (inLeft > 0) {
        if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, out.cursor(), out.left()) != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.reserve(qsizetype(*out.left() + inLeft * 2) + 4);
            continue;
        }
        // EILSEQ (no character here) or EINVAL (a lead byte at the very end): one
        // replacement character for the pair, or for the single byte if no pair is formed.
        const auto lead = static_cast<unsigned char>(in[0]);
        size_t skip = 1;
        if (inLeft >= 2 && isLeadByte(lead) && isTrailByte(static_cast<unsigned char>(in[1])))
            skip = 2;
        const char16_t replacement = u'\uFFFD';
        out.append(&replacement, sizeof replacement);
        in += skip;
        inLeft -= skip;
    }
    const QByteArray utf16 = out.take();
    return QString(reinterpret_cast<const QChar*>(utf16.constData()), utf16.size() / 2);
}

std::optional<QByteArray> fromUnicode(QStringView text, qsizetype* failedAt)
{
    if (failedAt)
        *failedAt = -1;
    if (text.isEmpty())
        return QByteArray();
    Converter cd = openConverter(CodePage, Utf16);

    const char* const start = reinterpret_cast<const char*>(text.utf16());
    char* in = const_cast<char*>(start);
    size_t inLeft = size_t(text.size()) * 2;
    OutputBuffer out(text.size() * 2 + 2);
    out.begin();
    while (inLeft > 0) {
        if (iconv(static_cast<iconv_t>(cd.get()), &in, &inLeft, out.cursor(), out.left()) != size_t(-1))
            break;
        if (errno == E2BIG) {
            out.reserve(qsizetype(*out.left() + inLeft) + 4);
            continue;
        }
        // EILSEQ: a character without a code page 932 form; EINVAL: a high surrogate at
        // the end of the text.
        if (failedAt)
            *failedAt = (in - start) / 2;
        return std::nullopt;
    }
    return out.take();
}

}  // namespace CodePage932
