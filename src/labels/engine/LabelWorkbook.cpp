#include "labels/engine/LabelWorkbook.h"

#include "labels/engine/DataMatrix.h"
#include "platform/async/Cancellation.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <cerrno>
#include <iconv.h>

namespace LabelWorkbook {

QString ReadError::message() const
{
    switch (kind_) {
    case Kind::invalidCode:
        return QStringLiteral("CSV 第 ") + QString::number(line_) + QStringLiteral(" 行的码值过长或含有无法编码的字符。");
    case Kind::invalidCSV:
        return QStringLiteral("无法读取 CSV，请检查文件格式和 UTF-8、GB18030 或 UTF-16 编码。");
    case Kind::noCSVCodes:
        return QStringLiteral("CSV 第一列没有有效的 AZ: 码。");
    }
    return {};
}

namespace {

// Qt's UTF-16 decoder neither rejects unpaired surrogates nor a dangling odd byte, so UTF-16 is
// decoded here with both treated as failures.
std::optional<QString> decodeUTF16(const char* data, qsizetype size, bool bigEndian)
{
    if (size % 2 != 0)
        return std::nullopt;
    QString text(size / 2, Qt::Uninitialized);
    QChar* out = text.data();
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (qsizetype i = 0; i < size / 2; ++i) {
        const unsigned char first = bytes[2 * i];
        const unsigned char second = bytes[2 * i + 1];
        out[i] = QChar(char16_t(bigEndian ? (first << 8 | second) : (second << 8 | first)));
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return std::nullopt;
            ++i;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return text;
}

std::optional<QString> decodeUTF8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// glibc's converter without //IGNORE stops with EILSEQ at an invalid sequence and EINVAL at a
// truncated one; both fail the decoding instead of dropping bytes.
std::optional<QString> decodeGB18030(const QByteArray& bytes)
{
    iconv_t converter = iconv_open("UTF-8", "GB18030");
    if (converter == iconv_t(-1))
        return std::nullopt;
    QByteArray utf8;
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char buffer[16384];
    bool failed = false;
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
        utf8.append(buffer, qsizetype(out - buffer));
        if (result == size_t(-1) && errno != E2BIG) {
            failed = true;
            break;
        }
    }
    if (!failed) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        if (iconv(converter, nullptr, nullptr, &out, &outLeft) == size_t(-1))
            failed = true;
        utf8.append(buffer, qsizetype(out - buffer));
    }
    iconv_close(converter);
    if (failed)
        return std::nullopt;
    return QString::fromUtf8(utf8);
}

bool holdsNUL(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

bool isLineBreak(QStringView c)
{
    return c == u"\n" || c == u"\r" || c == u"\r\n";
}

// True when the first three characters are exactly "A", "Z", ":" (so a colon carrying a combining
// mark is no prefix) and at least one more character follows.
bool isCodeShape(const QString& text)
{
    static const char16_t prefix[] = u"AZ:";
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (int index = 0; index < 4; ++index) {
        const qsizetype end = finder.toNextBoundary();
        if (end == -1)
            return false;
        if (index < 3 && QStringView(text).mid(start, end - start) != QStringView(prefix + index, 1))
            return false;
        start = end;
    }
    return true;
}

} // namespace

std::optional<QString> decodeCSV(const QByteArray& bytes)
{
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]);
        const auto b1 = static_cast<unsigned char>(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF))
            return decodeUTF16(bytes.constData() + 2, bytes.size() - 2, b0 == 0xFE);
    }
    if (auto text = decodeUTF8(bytes); text && !holdsNUL(*text))
        return text;
    if (auto text = decodeGB18030(bytes); text && !holdsNUL(*text))
        return text;
    return decodeUTF16(bytes.constData(), bytes.size(), false);
}

std::optional<QString> labelCode(const QString& firstField)
{
    QString value = firstField.trimmed();
    if (!isCodeShape(value))
        return std::nullopt;
    return value;
}

QStringList readCSV(const QByteArray& bytes)
{
    std::optional<QString> decoded = decodeCSV(bytes);
    if (!decoded)
        throw ReadError::invalidCSV();
    QString text = std::move(*decoded);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    enum class State { fieldStart, unquoted, quoted, quoteSeen };
    State state = State::fieldStart;
    bool inFirstField = true;
    QString firstField;
    qint64 line = 1;
    qint64 recordLine = 1;
    QStringList codes;

    auto endRecord = [&] {
        if (std::optional<QString> code = labelCode(firstField)) {
            try {
                DataMatrix::encode(*code);
            } catch (const DataMatrix::EncodingError&) {
                throw ReadError::invalidCode(recordLine);
            }
            codes.append(std::move(*code));
        }
        firstField.clear();
        inFirstField = true;
        state = State::fieldStart;
        recordLine = line;
    };

    if (!text.isEmpty()) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end != -1; start = end, end = finder.toNextBoundary()) {
            const QStringView c = QStringView(text).mid(start, end - start);
            const bool lineBreak = isLineBreak(c);
            if (lineBreak)
                ++line;
            const bool quote = c == u"\"";
            const bool comma = c == u",";
            switch (state) {
            case State::quoted:
                if (quote) {
                    state = State::quoteSeen;
                } else if (inFirstField) {
                    firstField.append(c);
                }
                continue;
            case State::quoteSeen:
                if (quote) {
                    if (inFirstField)
                        firstField.append(u'"');
                    state = State::quoted;
                    continue;
                }
                if (!comma && !lineBreak)
                    throw ReadError::invalidCSV();
                break;
            case State::fieldStart:
                if (quote) {
                    state = State::quoted;
                    continue;
                }
                break;
            case State::unquoted:
                if (quote)
                    throw ReadError::invalidCSV();
                break;
            }
            // fieldStart, unquoted or quoteSeen, and not a quote.
            if (comma) {
                inFirstField = false;
                state = State::fieldStart;
            } else if (lineBreak) {
                Cancellation::check();
                endRecord();
            } else {
                if (inFirstField)
                    firstField.append(c);
                state = State::unquoted;
            }
        }
        if (state == State::quoted)
            throw ReadError::invalidCSV();
        endRecord();
    }

    if (codes.isEmpty())
        throw ReadError::noCSVCodes();
    return codes;
}

} // namespace LabelWorkbook
