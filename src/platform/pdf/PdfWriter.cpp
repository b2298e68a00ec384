#include "platform/pdf/PdfWriter.h"

#include "platform/pdf/PdfDocument.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// `value` × 10^P rounded, written with P decimals at most, trailing zeros dropped; false when
// the scaled value does not fit an integer exactly enough.
template <int P>
bool appendScaled(std::string& out, double value)
{
    constexpr unsigned long long power = [] {
        unsigned long long p = 1;
        for (int i = 0; i < P; ++i)
            p *= 10;
        return p;
    }();
    const double scaled = value * double(power);
    if (!(std::fabs(scaled) < 9.0e15))
        return false;
    const double rounded = scaled < 0 ? -std::floor(-scaled + 0.5) : std::floor(scaled + 0.5);
    if (rounded == 0) {
        out += '0';
        return true;
    }
    const auto magnitude = static_cast<unsigned long long>(std::fabs(rounded));
    unsigned long long fraction = magnitude % power;
    char buffer[32];
    if (rounded < 0)
        out += '-';
    const auto whole = std::to_chars(buffer, buffer + sizeof buffer, magnitude / power);
    out.append(buffer, whole.ptr);
    if (fraction != 0) {
        int digits = P;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        char* end = buffer + digits;
        for (char* p = end; p != buffer;) {
            *--p = char('0' + fraction % 10);
            fraction /= 10;
        }
        out += '.';
        out.append(buffer, end);
    }
    return true;
}

// Content-stream numbers: fixed notation, no exponent, locale-independent, trailing zeros dropped.
// Label exports write hundreds of numbers per page, so the usual precisions are formatted as
// scaled integers instead of through floating-point to_chars.
void appendNumber(std::string& out, double value, int precision = 4)
{
    if (!std::isfinite(value))
        value = 0;
    switch (precision) {
    case 2:
        if (appendScaled<2>(out, value))
            return;
        break;
    case 3:
        if (appendScaled<3>(out, value))
            return;
        break;
    case 4:
        if (appendScaled<4>(out, value))
            return;
        break;
    case 6:
        if (appendScaled<6>(out, value))
            return;
        break;
    default:
        break;
    }
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (ec != std::errc{}) {
        out += '0';
        return;
    }
    char* last = end;
    if (precision > 0) {
        while (last[-1] == '0')
            --last;
        if (last[-1] == '.')
            --last;
    }
    if (last - buffer == 2 && buffer[0] == '-' && buffer[1] == '0') {
        out += '0';
        return;
    }
    out.append(buffer, last);
}

std::string numberText(double value, int precision = 4)
{
    std::string text;
    appendNumber(text, value, precision);
    return text;
}

QPDFObjectHandle numberObject(double value) { return QPDFObjectHandle::newReal(numberText(value)); }

QPDFObjectHandle rectangleObject(const QRectF& rect)
{
    return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
        numberObject(rect.left()), numberObject(rect.top()), numberObject(rect.right()), numberObject(rect.bottom())});
}

void appendRect(std::string& out, const QRectF& rect)
{
    appendNumber(out, rect.x());
    out += ' ';
    appendNumber(out, rect.y());
    out += ' ';
    appendNumber(out, rect.width());
    out += ' ';
    appendNumber(out, rect.height());
    out += " re";
}

// Path points to 0.01 pt (3.5 µm): glyph outlines are most of a numbered label page's bytes.
void appendPoint(std::string& out, double x, double y)
{
    appendNumber(out, x, 2);
    out += ' ';
    appendNumber(out, y, 2);
    out += ' ';
}

void appendPath(std::string& out, const QPainterPath& path)
{
    const int count = path.elementCount();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            appendPoint(out, e.x, e.y);
            out += "m\n";
            break;
        case QPainterPath::LineToElement:
            appendPoint(out, e.x, e.y);
            out += "l\n";
            break;
        case QPainterPath::CurveToElement:
            if (i + 2 < count) {
                const QPainterPath::Element c2 = path.elementAt(i + 1);
                const QPainterPath::Element p = path.elementAt(i + 2);
                appendPoint(out, e.x, e.y);
                appendPoint(out, c2.x, c2.y);
                appendPoint(out, p.x, p.y);
                out += "c\n";
                i += 2;
            }
            break;
        case QPainterPath::CurveToDataElement:
            break; // consumed with its curve
        }
    }
}

// A named page resource shared by all pages that use it; `stamp` marks the last page that listed it.
struct Resource {
    std::string name;
    QPDFObjectHandle object;
    unsigned stamp = 0;
};

class OutputDocument;

constexpr size_t kSmallestCompressedStream = 256;

// Deflates content streams with one zlib stream reset per use: a fresh stream per page (what the
// writer's own filter does) spends more time setting up its tables than compressing a label page.
class Deflater {
public:
    Deflater()
    {
        // A 4 KiB window and a small hash table: a page stream is a few KiB, and a reset clears the table.
        if (deflateInit2(&stream_, kLevel, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY) != Z_OK)
            throw PdfError("cannot start compression");
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The zlib stream (/FlateDecode data) of `data`.
    std::string compress(const std::string& data)
    {
        if (deflateReset(&stream_) != Z_OK)
            throw PdfError("cannot compress a content stream");
        std::string out(deflateBound(&stream_, static_cast<uLong>(data.size())), '\0');
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream_.avail_in = static_cast<uInt>(data.size());
        stream_.next_out = reinterpret_cast<Bytef*>(out.data());
        stream_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END)
            throw PdfError("cannot compress a content stream");
        out.resize(out.size() - stream_.avail_out);
        return out;
    }

private:
    static constexpr int kLevel = 1;
    z_stream stream_{};
};

// Compresses finished pages' content streams on a few threads of its own while the caller draws
// the next pages; write() collects the results. Deflating is most of a label page's cost, and the
// pages do not depend on each other. Only the worker threads touch a job's strings between submit()
// and finish(); qpdf objects stay on the caller's thread.
class BackgroundDeflater {
public:
    struct Job {
        std::string raw;
        std::string compressed;
    };

    BackgroundDeflater() = default;
    BackgroundDeflater(const BackgroundDeflater&) = delete;
    BackgroundDeflater& operator=(const BackgroundDeflater&) = delete;
    ~BackgroundDeflater()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Queues `raw` for compression; the job stays valid (and its address fixed) until finish().
    Job& submit(std::string raw)
    {
        std::unique_lock lock(mutex_);
        if (threads_.empty())
            start();
        jobs_.push_back(Job{std::move(raw), {}});
        queue_.push_back(&jobs_.back());
        lock.unlock();
        wake_.notify_one();
        return jobs_.back();
    }

    // Waits for every queued job, calls `use` with each in submission order, then forgets them.
    // Throws PdfError when a compression failed.
    template <typename Use>
    void finish(Use&& use)
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
        const bool failed = failed_;
        failed_ = false;
        lock.unlock();
        if (!failed)
            for (Job& job : jobs_)
                use(job);
        lock.lock();
        jobs_.clear();
        if (failed)
            throw PdfError("cannot compress a content stream");
    }

private:
    void start()
    {
        const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
        const unsigned count = std::clamp(processors / 2, 1u, 3u);
        for (unsigned i = 0; i < count; ++i)
            threads_.emplace_back([this] { run(); });
    }

    void run()
    {
        Deflater deflater;
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            Job* job = queue_.front();
            queue_.pop_front();
            ++busy_;
            lock.unlock();
            bool ok = true;
            try {
                job->compressed = deflater.compress(job->raw);
                std::string().swap(job->raw);
            } catch (const std::exception&) {
                ok = false;
            }
            lock.lock();
            --busy_;
            failed_ = failed_ || !ok;
            if (queue_.empty() && busy_ == 0)
                done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job> jobs_;
    std::deque<Job*> queue_;
    int busy_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

class PdfCanvas final : public Canvas {
public:
    explicit PdfCanvas(OutputDocument& output) : output_(output) {}

    void start();
    std::string finish();

    void save() override;
    void restore() override;
    void concat(const QTransform& transform) override;
    void clip(const QRectF& rect) override;
    void clip(const QPainterPath& path) override;
    void fillRect(const QRectF& rect, const RGBColor& color) override;
    void fillPath(const QPainterPath& path, const RGBColor& color) override;
    void fillText(const ShapedLine& line, const RGBColor& color) override;
    void drawPage(PdfDocument& document, int pageIndex, const QRectF& frame) override;

private:
    struct State {
        double red = 0, green = 0, blue = 0;
        size_t alpha = SIZE_MAX; // index of the ExtGState in force; SIZE_MAX = the default (1)
    };
    void setFill(const RGBColor& color);

    OutputDocument& output_;
    std::string content_;
    State state_;
    std::vector<State> saved_;
};

class OutputDocument {
public:
    explicit OutputDocument(PdfWriter::Options options) : options_(options), canvas_(*this)
    {
        pdf_.emptyPDF();
        pagesRoot_ = pdf_.getRoot().getKey("/Pages");
    }

    Canvas& beginPage(QSizeF size)
    {
        if (pageOpen_)
            throw PdfError("a page is already open");
        if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height()))
            throw PdfError("page size must be positive and finite");
        pageOpen_ = true;
        pageSize_ = size;
        ++stamp_;
        usedForms_.clear();
        usedAlphas_.clear();
        canvas_.start();
        return canvas_;
    }

    void endPage()
    {
        if (!pageOpen_)
            throw PdfError("no page is open");
        pageOpen_ = false;
        try {
            std::string content = canvas_.finish();
            // Deflating a few dozen bytes only adds a filter entry per page. Larger streams are
            // compressed here and written as they are.
            QPDFObjectHandle contents;
            if (content.size() < kSmallestCompressedStream) {
                contents = pdf_.newStream(content);
            } else {
                // The data arrives before the next write (collectCompressed).
                contents = pdf_.newStream();
                compressing_.push_back(contents);
                deflater_.submit(std::move(content));
            }
            contents.setFilterOnWrite(false);
            std::map<std::string, QPDFObjectHandle> page{
                {"/Type", QPDFObjectHandle::newName("/Page")},
                {"/Parent", pagesRoot_},
                {"/Contents", contents},
                {"/Resources", resourcesForPage()},
            };
            // The first page's size is stored once on the page tree, where pages inherit it; only
            // pages of another size carry their own box.
            const QRectF box(QPointF(0, 0), pageSize_);
            std::string boxKey = numberText(box.width()) + ' ' + numberText(box.height());
            if (pages_.empty()) {
                pagesRoot_.replaceKey("/MediaBox", rectangleObject(box));
                treeBox_ = std::move(boxKey);
            } else if (boxKey != treeBox_) {
                page.emplace("/MediaBox", rectangleObject(box));
            }
            QPDFObjectHandle pageObject = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary(page));
            pages_.push_back(pageObject);
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
    }

    int pageCount() const { return static_cast<int>(pages_.size()); }

    void checkWritable() const
    {
        if (pageOpen_)
            throw PdfError("a page is still open");
    }

    void write(QPDFWriter& writer)
    {
        checkWritable();
        try {
            collectCompressed();
            if (pagesInTree_ != pages_.size()) {
                pagesRoot_.replaceKey("/Kids", QPDFObjectHandle::newArray(pages_));
                pagesRoot_.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages_.size())));
                pagesInTree_ = pages_.size();
                // The writer builds qpdf's page cache; later appends must refresh it.
                if (written_)
                    pdf_.updateAllPagesCache();
            }
            writer.setObjectStreamMode(qpdf_o_generate);
            writer.setCompressStreams(true);
            // Streams are written as they are: ours are compressed already or get compressed
            // here, copied ones keep their own filters. Decoding every stream first to see whether
            // it could be re-encoded costs more than writing a label file's pages.
            writer.setDecodeLevel(qpdf_dl_none);
            writer.write();
            written_ = true;
        } catch (const PdfError&) {
            throw;
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
    }

    QPDF& pdf() { return pdf_; }

    // Name of the ExtGState whose fill and stroke alpha is `alpha`, listed on the open page.
    size_t alphaState(double alpha)
    {
        const std::string key = numberText(std::clamp(alpha, 0.0, 1.0), 3);
        auto found = alphaIndex_.find(key);
        size_t index;
        if (found == alphaIndex_.end()) {
            QPDFObjectHandle state = QPDFObjectHandle::newDictionary({
                {"/Type", QPDFObjectHandle::newName("/ExtGState")},
                {"/ca", QPDFObjectHandle::newReal(key)},
                {"/CA", QPDFObjectHandle::newReal(key)},
            });
            index = alphas_.size();
            alphas_.push_back({"/G" + std::to_string(index), pdf_.makeIndirectObject(state), 0});
            alphaIndex_.emplace(key, index);
        } else {
            index = found->second;
        }
        use(alphas_, usedAlphas_, index);
        return index;
    }
    const std::string& alphaName(size_t index) const { return alphas_[index].name; }

    // The form XObject of a source page in this output, made on first use and listed on the open
    // page.
    const std::string& formFor(PdfDocument& document, int pageIndex)
    {
        const auto key = std::make_pair(&document, pageIndex);
        auto found = formIndex_.find(key);
        size_t index;
        if (found == formIndex_.end()) {
            index = forms_.size();
            forms_.push_back({"/X" + std::to_string(index), makeForm(document, pageIndex), 0});
            formIndex_.emplace(key, index);
        } else {
            index = found->second;
        }
        use(forms_, usedForms_, index);
        return forms_[index].name;
    }

    // The form XObject of one glyph outline of `line`'s font at its size, made on first use and
    // listed on the open page. The form sets no colour: it fills with the one in force.
    const std::string& glyphFor(const ShapedLine& line, const ShapedLine::Glyph& glyph)
    {
        const GlyphKey key{line.font().impl().get(), glyph.id, line.points()};
        auto found = glyphIndex_.find(key);
        size_t index;
        if (found == glyphIndex_.end()) {
            const QPainterPath outline = line.outline(glyph);
            std::string data;
            appendPath(data, outline);
            data += "f\n";
            QPDFObjectHandle form = pdf_.newStream(data);
            QPDFObjectHandle dict = form.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            dict.replaceKey("/BBox", rectangleObject(outline.controlPointRect().adjusted(-1, -1, 1, 1)));
            dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            index = forms_.size();
            forms_.push_back({"/X" + std::to_string(index), form, 0});
            glyphIndex_.emplace(key, index);
            // The key holds the font's address: keep the font alive while the key may be compared.
            glyphFonts_.push_back(line.font());
        } else {
            index = found->second;
        }
        use(forms_, usedForms_, index);
        return forms_[index].name;
    }

private:
    using GlyphKey = std::tuple<const void*, unsigned, double>;

    void collectCompressed()
    {
        std::vector<QPDFObjectHandle> streams = std::move(compressing_);
        compressing_.clear();
        std::size_t next = 0;
        deflater_.finish([&](BackgroundDeflater::Job& job) {
            QPDFObjectHandle& stream = streams.at(next++);
            stream.replaceStreamData(job.compressed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
            stream.setFilterOnWrite(false);
        });
    }

    void use(std::vector<Resource>& all, std::vector<size_t>& used, size_t index)
    {
        if (all[index].stamp != stamp_) {
            all[index].stamp = stamp_;
            used.push_back(index);
        }
    }

    // Pages that use the same forms and alpha states share one resource dictionary.
    QPDFObjectHandle resourcesForPage()
    {
        std::sort(usedForms_.begin(), usedForms_.end());
        std::sort(usedAlphas_.begin(), usedAlphas_.end());
        auto key = std::make_pair(usedForms_, usedAlphas_);
        auto found = resourceSets_.find(key);
        if (found != resourceSets_.end())
            return found->second;
        std::map<std::string, QPDFObjectHandle> resources;
        if (!usedForms_.empty())
            resources["/XObject"] = resourceDictionary(forms_, usedForms_);
        if (!usedAlphas_.empty())
            resources["/ExtGState"] = resourceDictionary(alphas_, usedAlphas_);
        QPDFObjectHandle dictionary = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary(resources));
        resourceSets_.emplace(std::move(key), dictionary);
        return dictionary;
    }

    static QPDFObjectHandle resourceDictionary(const std::vector<Resource>& all, const std::vector<size_t>& used)
    {
        std::map<std::string, QPDFObjectHandle> items;
        for (size_t index : used)
            items.emplace(all[index].name, all[index].object);
        return QPDFObjectHandle::newDictionary(items);
    }

    // The QPDF whose pages are placed: the document's own, or a private parse with the annotations
    // flattened into the page contents (so the caller's document stays as it was).
    QPDF& sourceOf(PdfDocument& document)
    {
        if (!options_.drawAnnotations)
            return document.qpdf();
        auto found = flattened_.find(&document);
        if (found != flattened_.end())
            return found->second.pdf ? *found->second.pdf : document.qpdf();
        Flattened entry;
        entry.bytes = document.bytes();
        entry.pdf = std::make_unique<QPDF>();
        entry.pdf->setSuppressWarnings(true);
        try {
            entry.pdf->processMemoryFile("source", entry.bytes.constData(), static_cast<size_t>(entry.bytes.size()));
        } catch (const std::exception&) {
            // Bytes that need a password: flatten the caller's already unlocked document instead.
            entry.pdf.reset();
            entry.bytes.clear();
        }
        QPDF& pdf = entry.pdf ? *entry.pdf : document.qpdf();
        QPDFPageDocumentHelper(pdf).flattenAnnotations(0, an_invisible | an_hidden | an_no_view);
        flattened_.emplace(&document, std::move(entry));
        return pdf;
    }

    QPDFObjectHandle makeForm(PdfDocument& document, int pageIndex)
    {
        const PageGeometry geometry = document.pageGeometry(pageIndex); // range-checked
        const QRectF box = geometry.visibleBox();
        if (box.isEmpty())
            throw PdfError("page has no usable box");
        try {
            QPDF& source = sourceOf(document);
            const std::vector<QPDFObjectHandle>& pages = source.getAllPages();
            if (static_cast<size_t>(pageIndex) >= pages.size())
                throw PdfError("page index out of range");
            QPDFPageObjectHelper page(pages[static_cast<size_t>(pageIndex)]);

            // The page's contents become the form's data now; its resources are copied as objects
            // whose stream data qpdf reads from the source while writing.
            std::string data;
            Pl_String sink("page contents", nullptr, data);
            page.pipeContents(&sink);

            // copyForeignObject takes indirect objects only; a holder in the source carries the
            // (possibly direct or inherited) resources and transparency group across.
            QPDFObjectHandle holder = source.makeIndirectObject(QPDFObjectHandle::newDictionary());
            QPDFObjectHandle resources = page.getAttribute("/Resources", false);
            if (resources.isDictionary())
                holder.replaceKey("/Resources", resources);
            QPDFObjectHandle group = page.getObjectHandle().getKey("/Group");
            if (group.isDictionary())
                holder.replaceKey("/Group", group);
            QPDFObjectHandle copied = pdf_.copyForeignObject(holder);

            QPDFObjectHandle form = pdf_.newStream(data);
            QPDFObjectHandle dict = form.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            dict.replaceKey("/FormType", QPDFObjectHandle::newInteger(1));
            dict.replaceKey("/BBox", rectangleObject(box));
            dict.replaceKey("/Resources", copied.hasKey("/Resources") ? copied.getKey("/Resources")
                                                                      : QPDFObjectHandle::newDictionary());
            if (copied.hasKey("/Group"))
                dict.replaceKey("/Group", copied.getKey("/Group"));
            return form;
        } catch (const PdfError&) {
            throw;
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
    }

    struct Flattened {
        QByteArray bytes; // the buffer qpdf reads from until the writer is gone
        std::unique_ptr<QPDF> pdf;
    };

    PdfWriter::Options options_;
    QPDF pdf_;
    QPDFObjectHandle pagesRoot_;
    std::vector<QPDFObjectHandle> pages_;
    size_t pagesInTree_ = 0;
    bool written_ = false;

    PdfCanvas canvas_;
    BackgroundDeflater deflater_;
    std::vector<QPDFObjectHandle> compressing_; // content streams whose jobs are queued, in order
    bool pageOpen_ = false;
    QSizeF pageSize_;
    std::string treeBox_; // the inherited page size, as written
    unsigned stamp_ = 0;
    std::vector<size_t> usedForms_;
    std::vector<size_t> usedAlphas_;

    std::vector<Resource> forms_;
    std::map<std::pair<const PdfDocument*, int>, size_t> formIndex_;
    std::map<GlyphKey, size_t> glyphIndex_;
    std::vector<FontData> glyphFonts_;
    std::vector<Resource> alphas_;
    std::map<std::string, size_t> alphaIndex_;
    std::map<std::pair<std::vector<size_t>, std::vector<size_t>>, QPDFObjectHandle> resourceSets_;
    std::map<const PdfDocument*, Flattened> flattened_;
};

void PdfCanvas::start()
{
    content_.clear();
    content_.reserve(8192);
    state_ = State{};
    saved_.clear();
}

std::string PdfCanvas::finish()
{
    for (size_t i = 0; i < saved_.size(); ++i)
        content_ += "Q\n";
    saved_.clear();
    return std::move(content_);
}

void PdfCanvas::save()
{
    saved_.push_back(state_);
    content_ += "q\n";
}

void PdfCanvas::restore()
{
    if (saved_.empty())
        return; // an unbalanced restore would corrupt the stream
    state_ = saved_.back();
    saved_.pop_back();
    content_ += "Q\n";
}

void PdfCanvas::concat(const QTransform& t)
{
    appendNumber(content_, t.m11(), 6);
    content_ += ' ';
    appendNumber(content_, t.m12(), 6);
    content_ += ' ';
    appendNumber(content_, t.m21(), 6);
    content_ += ' ';
    appendNumber(content_, t.m22(), 6);
    content_ += ' ';
    appendNumber(content_, t.dx());
    content_ += ' ';
    appendNumber(content_, t.dy());
    content_ += " cm\n";
}

void PdfCanvas::clip(const QRectF& rect)
{
    appendRect(content_, rect.normalized());
    content_ += " W n\n";
}

void PdfCanvas::clip(const QPainterPath& path)
{
    if (path.isEmpty()) {
        content_ += "0 0 0 0 re W n\n";
        return;
    }
    appendPath(content_, path);
    content_ += path.fillRule() == Qt::OddEvenFill ? "W* n\n" : "W n\n";
}

void PdfCanvas::setFill(const RGBColor& color)
{
    const size_t alpha = color.alpha >= 1 && state_.alpha == SIZE_MAX ? SIZE_MAX : output_.alphaState(color.alpha);
    if (alpha != state_.alpha) {
        content_ += output_.alphaName(alpha);
        content_ += " gs\n";
        state_.alpha = alpha;
    }
    const double r = std::clamp(color.red, 0.0, 1.0);
    const double g = std::clamp(color.green, 0.0, 1.0);
    const double b = std::clamp(color.blue, 0.0, 1.0);
    if (r != state_.red || g != state_.green || b != state_.blue) {
        appendNumber(content_, r);
        content_ += ' ';
        appendNumber(content_, g);
        content_ += ' ';
        appendNumber(content_, b);
        content_ += " rg\n";
        state_.red = r;
        state_.green = g;
        state_.blue = b;
    }
}

void PdfCanvas::fillRect(const QRectF& rect, const RGBColor& color)
{
    const QRectF r = rect.normalized();
    if (r.isEmpty())
        return;
    setFill(color);
    appendRect(content_, r);
    content_ += " f\n";
}

void PdfCanvas::fillPath(const QPainterPath& path, const RGBColor& color)
{
    if (path.isEmpty())
        return;
    setFill(color);
    appendPath(content_, path);
    content_ += path.fillRule() == Qt::OddEvenFill ? "f*\n" : "f\n";
}

void PdfCanvas::fillText(const ShapedLine& line, const RGBColor& color)
{
    if (line.glyphs().empty())
        return;
    setFill(color);
    content_ += "q\n";
    // Each placement moves on from the last one; steps between rounded positions never drift.
    const auto rounded = [](double v) { return std::round(v * 1000) / 1000; };
    double x = 0, y = 0;
    for (const ShapedLine::Glyph& glyph : line.glyphs()) {
        const std::string& name = output_.glyphFor(line, glyph);
        const double gx = rounded(glyph.origin.x()), gy = rounded(glyph.origin.y());
        content_ += "1 0 0 1 ";
        appendNumber(content_, gx - x, 3);
        content_ += ' ';
        appendNumber(content_, gy - y, 3);
        content_ += " cm ";
        content_ += name;
        content_ += " Do\n";
        x = gx;
        y = gy;
    }
    content_ += "Q\n";
}

void PdfCanvas::drawPage(PdfDocument& document, int pageIndex, const QRectF& frame)
{
    const std::string& name = output_.formFor(document, pageIndex);
    const PageGeometry geometry = document.pageGeometry(pageIndex);
    const State outside = state_;
    content_ += "q\n";
    // A form inherits the graphics state: the page must start from the defaults it was made for
    // (opaque, black fill), not from our last fill.
    setFill(RGBColor::black());
    concat(geometry.drawingTransform(frame));
    appendRect(content_, geometry.visibleBox());
    content_ += " W n\n";
    content_ += name;
    content_ += " Do\nQ\n";
    state_ = outside;
}

} // namespace

struct PdfWriter::Private {
    explicit Private(Options options) : output(options) {}
    OutputDocument output;
};

PdfWriter::PdfWriter() : PdfWriter(Options{}) {}
PdfWriter::PdfWriter(Options options) : d(std::make_unique<Private>(options)) {}
PdfWriter::~PdfWriter() = default;

Canvas& PdfWriter::beginPage(QSizeF size) { return d->output.beginPage(size); }
void PdfWriter::endPage() { d->output.endPage(); }
int PdfWriter::pageCount() const { return d->output.pageCount(); }

void PdfWriter::write(const QString& path)
{
    d->output.checkWritable(); // before the writer truncates the file
    try {
        const QByteArray name = QFile::encodeName(path);
        QPDFWriter writer(d->output.pdf(), name.constData());
        d->output.write(writer);
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

QByteArray PdfWriter::writeToBytes()
{
    try {
        QPDFWriter writer(d->output.pdf());
        writer.setOutputMemory();
        d->output.write(writer);
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}
