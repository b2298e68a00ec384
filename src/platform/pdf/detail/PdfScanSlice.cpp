#include "platform/pdf/detail/PdfScanSlice.h"

#include "platform/async/Cancellation.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PdfScanSlice {

namespace {

// What a scan's picture is made of, read from its dictionary.
struct Picture {
    QPDFObjectHandle stream;
    int width = 0;
    int height = 0;
    int components = 0; // 1 grey, 3 RGB
    bool jpeg = false;  // /DCTDecode, else /FlateDecode
};

// The one filter of the picture, when it is one the slice can decode: a JPEG, or Flate without a
// predictor; an empty name otherwise.
std::string plainFilter(QPDFObjectHandle dictionary)
{
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
    if (filter.isArray()) {
        if (filter.getArrayNItems() != 1)
            return {};
        filter = filter.getArrayItem(0);
        if (parameters.isArray())
            parameters = parameters.getArrayNItems() == 1 ? parameters.getArrayItem(0) : QPDFObjectHandle::newNull();
    }
    if (!filter.isName())
        return {};
    const bool noParameters = parameters.isNull() || (parameters.isDictionary() && parameters.getKeys().empty());
    const std::string name = filter.getName();
    if (name == "/DCTDecode")
        return noParameters ? name : std::string();
    if (name == "/FlateDecode") {
        if (noParameters)
            return name;
        QPDFObjectHandle predictor =
            parameters.isDictionary() ? parameters.getKey("/Predictor") : QPDFObjectHandle::newNull();
        return predictor.isNull() || (predictor.isInteger() && predictor.getIntValue() == 1) ? name : std::string();
    }
    return {};
}

// The picture the page's content draws, and where: the content must be exactly
// "[q] a 0 0 d e f cm /Name Do [Q]".
struct Drawing {
    std::string name;
    double a = 0, d = 0, e = 0, f = 0;
};

class ContentRecorder final : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object) override
    {
        if (objects.size() < 12)
            objects.push_back(object);
        else
            tooMany = true;
    }
    void handleEOF() override {}
    std::vector<QPDFObjectHandle> objects;
    bool tooMany = false;
};

std::optional<Drawing> onePicture(QPDFObjectHandle page)
{
    QPDFObjectHandle contents = page.getKey("/Contents");
    if (contents.isArray()) {
        if (contents.getArrayNItems() != 1)
            return std::nullopt;
        contents = contents.getArrayItem(0);
    }
    if (!contents.isStream())
        return std::nullopt;
    // A scan's content is a few dozen bytes; anything long draws more than a picture.
    QPDFObjectHandle length = contents.getDict().getKey("/Length");
    if (!length.isInteger() || length.getIntValue() > 1024)
        return std::nullopt;
    ContentRecorder recorder;
    QPDFObjectHandle::parseContentStream(contents, &recorder);
    std::vector<QPDFObjectHandle>& objects = recorder.objects;
    if (recorder.tooMany)
        return std::nullopt;
    const auto isOperator = [](QPDFObjectHandle object, const char* name) {
        return object.isOperator() && object.getOperatorValue() == name;
    };
    if (objects.size() == 11 && isOperator(objects.front(), "q") && isOperator(objects.back(), "Q"))
        objects = std::vector<QPDFObjectHandle>(objects.begin() + 1, objects.end() - 1);
    if (objects.size() != 9 || !isOperator(objects[6], "cm") || !objects[7].isName() || !isOperator(objects[8], "Do"))
        return std::nullopt;
    double matrix[6];
    for (int i = 0; i < 6; ++i) {
        if (!objects[size_t(i)].isNumber())
            return std::nullopt;
        matrix[i] = objects[size_t(i)].getNumericValue();
    }
    if (matrix[1] != 0 || matrix[2] != 0 || !(matrix[0] > 0) || !(matrix[3] > 0))
        return std::nullopt;
    return Drawing{objects[7].getName(), matrix[0], matrix[3], matrix[4], matrix[5]};
}

std::optional<Picture> scanPicture(QPDFObjectHandle page, const std::string& name)
{
    QPDFObjectHandle resources = QPDFPageObjectHelper(page).getAttribute("/Resources", false);
    if (!resources.isDictionary())
        return std::nullopt;
    QPDFObjectHandle pictures = resources.getKey("/XObject");
    if (!pictures.isDictionary())
        return std::nullopt;
    QPDFObjectHandle stream = pictures.getKey(name);
    if (!stream.isStream())
        return std::nullopt;
    QPDFObjectHandle dictionary = stream.getDict();
    const auto is = [&](const char* key, const char* value) {
        QPDFObjectHandle entry = dictionary.getKey(key);
        return entry.isName() && entry.getName() == value;
    };
    const auto integer = [&](const char* key) {
        QPDFObjectHandle entry = dictionary.getKey(key);
        return entry.isInteger() ? entry.getIntValue() : 0;
    };
    // Masks, decode arrays and colour spaces other than plain grey and RGB are left to the renderer.
    QPDFObjectHandle imageMask = dictionary.getKey("/ImageMask");
    if (!is("/Subtype", "/Image") || integer("/BitsPerComponent") != 8 || !dictionary.getKey("/Mask").isNull()
        || !dictionary.getKey("/SMask").isNull() || !dictionary.getKey("/Decode").isNull()
        || !(imageMask.isNull() || (imageMask.isBool() && !imageMask.getBoolValue())))
        return std::nullopt;
    const std::string filter = plainFilter(dictionary);
    const int components = is("/ColorSpace", "/DeviceGray") ? 1 : is("/ColorSpace", "/DeviceRGB") ? 3 : 0;
    const long long width = integer("/Width");
    const long long height = integer("/Height");
    if (filter.empty() || components == 0 || width < 1 || height < 1 || width > 100'000 || height > 100'000)
        return std::nullopt;
    return Picture{stream, int(width), int(height), components, filter == "/DCTDecode"};
}

// Whether a JPEG's own frame header describes `picture`, and libjpeg decodes it row by row. A JPEG
// of another size or other components would be decoded whole before its rows showed the mismatch
// (its size may be 65535 × 65535 over a few bytes of data); a progressive or non-interleaved one
// makes libjpeg hold the whole picture's coefficients, which for a large picture is left to the
// renderer. Only frames libjpeg reads as 8-bit Huffman-coded are taken.
bool jpegDescribes(const Picture& picture, const Buffer& data)
{
    const unsigned char* bytes = data.getBuffer();
    const size_t size = data.getSize();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    const auto word = [&](size_t at) { return (unsigned(bytes[at]) << 8) | bytes[at + 1]; };
    bool framed = false;
    bool progressive = false;
    for (size_t at = 2; at + 4 <= size;) {
        if (bytes[at] != 0xFF)
            return false;
        const unsigned marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // markers without a segment
            continue;
        const size_t length = word(at);
        if (length < 2 || at + length > size || marker == 0xD9)
            return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // A frame header: precision, height, width, components.
            if (framed || length < 8 || !(marker == 0xC0 || marker == 0xC1 || marker == 0xC2) || bytes[at + 2] != 8
                || int(word(at + 3)) != picture.height || int(word(at + 5)) != picture.width
                || bytes[at + 7] != picture.components)
                return false;
            framed = true;
            progressive = marker == 0xC2;
        } else if (marker == 0xDA) {
            // The first scan: all components at once, or libjpeg buffers the picture.
            if (!framed || length < 3)
                return false;
            const bool whole = progressive || bytes[at + 2] != picture.components;
            const double samples = double(picture.width) * picture.height * picture.components;
            if (whole && samples > 64.0 * 1024 * 1024)
                return false;
            // Each 8 × 8 block of the full-size component costs at least a bit of Huffman code
            // (its DC difference): less data is cut short, and libjpeg would decode the whole
            // size out of nothing.
            const double blocks = std::ceil(picture.width / 8.0) * std::ceil(picture.height / 8.0);
            return double(size) >= blocks / 8;
        }
        at += length;
    }
    return false;
}

// The source pixel each of `count` target pixels starting at target pixel `first` shows, `ratio`
// source pixels per target pixel: the one under the target pixel's centre, as poppler's painter
// draws pictures (so that recognition reads what it read from poppler's slices).
std::vector<int> samples(int first, int count, double ratio, int sourceCount)
{
    std::vector<int> all(size_t(std::max(0, count)));
    // Clamped before the conversion: a page box a fraction of a point wide puts the centres far past
    // the picture.
    for (int i = 0; i < count; ++i)
        all[size_t(i)] = static_cast<int>(
            std::clamp(std::floor((double(first) + i + 0.5) * ratio), 0.0, double(sourceCount - 1)));
    return all;
}

// Takes the decoded picture row by row and keeps, of the rows a slice shows, the pixels it shows.
class RowSampler final : public Pipeline {
public:
    // `rows`: the picture row each slice row shows, in ascending order.
    RowSampler(const Picture& picture, const std::vector<int>& rows, std::vector<int> columns)
        : Pipeline("scan rows", nullptr),
          rowBytes_(size_t(picture.width) * size_t(picture.components)),
          components_(size_t(picture.components)),
          pictureRows_(picture.height),
          columns_(std::move(columns)),
          row_(rowBytes_)
    {
        for (int row : rows)
            if (wanted_.empty() || wanted_.back() != row)
                wanted_.push_back(row);
        kept_.resize(wanted_.size() * columns_.size() * components_);
    }

    void write(unsigned char const* data, size_t length) override
    {
        // Data past the picture's rows does not fit the dictionary: stop decoding it (a few bytes of
        // Flate can hold gigabytes).
        if (length > 0 && rowIndex_ == pictureRows_) {
            overlong_ = true;
            throw std::length_error("the picture's data is longer than its rows");
        }
        while (length > 0) {
            const bool wanted = next_ < wanted_.size() && wanted_[next_] == rowIndex_;
            const size_t take = std::min(length, rowBytes_ - filled_);
            if (wanted)
                std::copy(data, data + take, row_.begin() + std::ptrdiff_t(filled_));
            filled_ += take;
            data += take;
            length -= take;
            if (filled_ == rowBytes_) {
                if (wanted)
                    keep();
                filled_ = 0;
                if (++rowIndex_ == pictureRows_ && length > 0) {
                    overlong_ = true;
                    throw std::length_error("the picture's data is longer than its rows");
                }
            }
        }
    }
    void finish() override {}

    // Whether the data held exactly the picture's rows: other lengths mean that the dictionary does
    // not describe the data (a JPEG of other components or size), which the renderer then judges.
    bool complete() const { return !overlong_ && rowIndex_ == pictureRows_ && filled_ == 0; }
    // The kept pixels of picture row `row` (one of the rows given): `components` bytes per column.
    const unsigned char* row(int row) const
    {
        const size_t index = size_t(std::lower_bound(wanted_.begin(), wanted_.end(), row) - wanted_.begin());
        return kept_.data() + index * columns_.size() * components_;
    }

private:
    void keep()
    {
        unsigned char* out = kept_.data() + next_ * columns_.size() * components_;
        for (int column : columns_) {
            const unsigned char* pixel = row_.data() + size_t(column) * components_;
            out = std::copy(pixel, pixel + components_, out);
        }
        ++next_;
    }

    size_t rowBytes_;
    size_t components_;
    int pictureRows_;
    std::vector<int> columns_;
    std::vector<unsigned char> row_;
    std::vector<int> wanted_;
    std::vector<unsigned char> kept_;
    size_t next_ = 0; // the next of wanted_ to come
    int rowIndex_ = 0;
    size_t filled_ = 0;
    bool overlong_ = false;
};

} // namespace

QImage render(QPDFObjectHandle page, const PageGeometry& geometry, double xdpi, double ydpi, const QRect& slice)
{
    const QRectF box = geometry.visibleBox();
    if (geometry.rotation != 0 || box.isEmpty() || slice.isEmpty() || !(xdpi > 0) || !(ydpi > 0))
        return {};
    std::optional<Picture> picture;
    try {
        QPDFObjectHandle annotations = page.getKey("/Annots");
        if (annotations.isArray() && annotations.getArrayNItems() > 0)
            return {};
        const std::optional<Drawing> drawing = onePicture(page);
        // The picture must cover the visible box exactly, or the page's white would show around it.
        const double tolerance = 0.01;
        if (!drawing || std::abs(drawing->e - box.x()) > tolerance || std::abs(drawing->f - box.y()) > tolerance
            || std::abs(drawing->a - box.width()) > tolerance || std::abs(drawing->d - box.height()) > tolerance)
            return {};
        picture = scanPicture(page, drawing->name);
    } catch (const std::exception&) {
        return {}; // the renderer meets the same damage and reports it
    }
    if (!picture)
        return {};

    // The slice must lie on the render of the box (a pixel of rounding aside), which also bounds
    // what it allocates by the render the caller asked for.
    const double renderWidth = box.width() * xdpi / 72.0;
    const double renderHeight = box.height() * ydpi / 72.0;
    if (slice.x() < -1 || slice.y() < -1 || !(double(slice.x()) + slice.width() <= std::ceil(renderWidth) + 1)
        || !(double(slice.y()) + slice.height() <= std::ceil(renderHeight) + 1))
        return {};
    // Source pixels per slice pixel; the picture's row 0 is the top of the box.
    const double xRatio = picture->width / renderWidth;
    const double yRatio = picture->height / renderHeight;
    if (!(renderWidth >= 1) || !(renderHeight >= 1) || !std::isfinite(xRatio) || !std::isfinite(yRatio))
        return {};
    const std::vector<int> rows = samples(slice.y(), slice.height(), yRatio, picture->height);
    RowSampler sampler(*picture, rows, samples(slice.x(), slice.width(), xRatio, picture->width));
    Cancellation::check();
    try {
        if (picture->jpeg && !jpegDescribes(*picture, *picture->stream.getRawStreamData()))
            return {};
        if (!picture->stream.pipeStreamData(&sampler, nullptr, 0, qpdf_dl_all, true, false) || !sampler.complete())
            return {};
    } catch (const std::exception&) {
        return {};
    }
    Cancellation::check();

    QImage image(slice.size(), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int y = 0; y < slice.height(); ++y) {
        const unsigned char* pixel = sampler.row(rows[size_t(y)]);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < slice.width(); ++x, pixel += picture->components)
            out[x] = picture->components == 1 ? qRgb(pixel[0], pixel[0], pixel[0]) : qRgb(pixel[0], pixel[1], pixel[2]);
    }
    return image;
}

} // namespace PdfScanSlice
