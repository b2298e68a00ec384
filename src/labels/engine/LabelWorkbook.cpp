#include "labels/engine/LabelWorkbook.h"

#include "labels/engine/DataMatrix.h"
#include "platform/async/Cancellation.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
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

// Walks a text one grapheme cluster (user-perceived character) at a time, CR LF counting as one.
// Boundaries between two characters below U+0300 are known without tables (nothing there extends
// a cluster except LF after CR), so plain text needs no per-character attributes at all. Elsewhere
// a boundary finder runs over a window that starts at a known boundary and reaches just past the
// stretch of other characters; boundaries it reports are trusted only where the window also holds
// the following character and its possible low surrogate, and a cluster longer than the window
// doubles it. Memory stays at the window, never the whole text, and a boundary depends only on the
// characters around it (a finder over a whole text lets a far-away script run, e.g. Devanagari,
// change its boundaries, and even split a flag after an emoji).
class GraphemeCursor {
public:
    explicit GraphemeCursor(QStringView text) : text_(text) {}

    // The end of the cluster that starts at `start`, a cluster boundary below the text's size.
    qsizetype clusterEnd(qsizetype start)
    {
        const qsizetype size = text_.size();
        if (isPlain(start) && (start + 1 == size || isPlain(start + 1))) {
            if (text_[start] == u'\r' && start + 1 < size && text_[start + 1] == u'\n')
                return start + 2;
            return start + 1;
        }
        for (;;) {
            if (start >= windowStart_ && start < windowEnd_) {
                finder_.setPosition(start - windowStart_);
                const qsizetype end = windowStart_ + finder_.toNextBoundary();
                if (windowEnd_ == size || end + 1 < windowEnd_)
                    return end;
            }
            openWindow(start);
        }
    }

private:
    static constexpr char16_t kPlainLimit = 0x300; // the first character that can extend a cluster
    static constexpr qsizetype kLongestStretch = 4096;
    static constexpr qsizetype kMargin = 16;

    bool isPlain(qsizetype index) const { return text_[index].unicode() < kPlainLimit; }

    void openWindow(qsizetype start)
    {
        const qsizetype size = text_.size();
        qsizetype length;
        if (start == windowStart_ && windowEnd_ < size) {
            // The window could not hold one cluster.
            length = 2 * (windowEnd_ - windowStart_);
        } else {
            qsizetype end = start + 1;
            while (end < size && end - start < kLongestStretch && !(isPlain(end - 1) && isPlain(end)))
                ++end;
            length = end - start + kMargin;
        }
        length = std::min(length, size - start);
        windowStart_ = start;
        windowEnd_ = start + length;
        finder_ = QTextBoundaryFinder(QTextBoundaryFinder::Grapheme, text_.mid(start, length));
    }

    QStringView text_;
    qsizetype windowStart_ = -1;
    qsizetype windowEnd_ = -1;
    QTextBoundaryFinder finder_;
};

// True when the first three characters are exactly "A", "Z", ":" (so a colon carrying a combining
// mark is no prefix) and at least one more character follows.
bool isCodeShape(QStringView text)
{
    if (text.size() < 4 || !text.startsWith(u"AZ:"))
        return false;
    // Each of the three must be a whole cluster; the rest is at least one more character.
    GraphemeCursor cursor(text);
    return cursor.clusterEnd(0) == 1 && cursor.clusterEnd(1) == 2 && cursor.clusterEnd(2) == 3;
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
    if (!isCodeShape(QStringView(value)))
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
        const QStringView view(text);
        GraphemeCursor cursor(view);
        // Collected clusters are copied in runs: a run is open from its first collected cluster
        // to the next cluster that is not collected. A doubled quote starts a new run at its
        // second quote, which is the one quote it stands for.
        qsizetype runStart = -1;
        auto flushRun = [&](qsizetype upTo) {
            if (runStart >= 0) {
                firstField.append(view.mid(runStart, upTo - runStart));
                runStart = -1;
            }
        };
        auto collect = [&](qsizetype start) {
            if (inFirstField && runStart < 0)
                runStart = start;
        };
        for (qsizetype start = 0, end = 0; start < view.size(); start = end) {
            end = cursor.clusterEnd(start);
            const char16_t unit = end - start == 1 ? view[start].unicode() : 0;
            const bool crlf = end - start == 2 && view[start] == u'\r' && view[start + 1] == u'\n';
            const bool lineBreak = unit == u'\n' || unit == u'\r' || crlf;
            if (lineBreak)
                ++line;
            const bool quote = unit == u'"';
            const bool comma = unit == u',';
            switch (state) {
            case State::quoted:
                if (quote) {
                    flushRun(start);
                    state = State::quoteSeen;
                } else {
                    collect(start);
                }
                continue;
            case State::quoteSeen:
                if (quote) {
                    collect(start);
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
                flushRun(start);
                inFirstField = false;
                state = State::fieldStart;
            } else if (lineBreak) {
                flushRun(start);
                Cancellation::check();
                endRecord();
            } else {
                collect(start);
                state = State::unquoted;
            }
        }
        flushRun(view.size());
        if (state == State::quoted)
            throw ReadError::invalidCSV();
        endRecord();
    }

    if (codes.isEmpty())
        throw ReadError::noCSVCodes();
    return codes;
}

} // namespace LabelWorkbook
