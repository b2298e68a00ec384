#include "platform/pdf/PdfWriter.h"
#include "platform/pdf/detail/PdfContentText.h"

#include "platform/async/Disposal.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/PdfSourcePreparation.h"
#include "platform/pdf/detail/CompressionPool.h"
#include "platform/pdf/detail/PdfObjectCopier.h"
#include "platform/pdf/detail/PdfSerializer.h"
#include "platform/pdf/detail/PdfPageTree.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
    // Whole numbers (module coordinates of a symbol) are the most common of all.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value)).ptr;
        out.append(buffer, end);
        return;
    }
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
// Content streams up to this size are compared with recent pages' to be shared.
constexpr size_t kLargestSharedContent = 4096;
constexpr size_t kRecentContents = 32;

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
    void fillSharedPath(const QPainterPath& path, const RGBColor& color,
                        const std::shared_ptr<const void>& identity) override;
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

    // A writer dropped before its write (a cancelled export) lets go of its jobs on the pool,
    // which keeps each until its worker is done with it.
    ~OutputDocument() = default;
    OutputDocument(const OutputDocument&) = delete;
    OutputDocument& operator=(const OutputDocument&) = delete;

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
        pageForms_.clear();
        usedAlphas_.clear();
        links_.clear();
        canvas_.start();
        return canvas_;
    }

    void endPage()
    {
        if (!pageOpen_)
            throw PdfError("no page is open");
        pageOpen_ = false;
        newSet_ = nullptr;
        try {
            std::string content = canvas_.finish();
            QPDFObjectHandle contents;
            auto same = content.size() <= kLargestSharedContent ? recentContents_.find(content) : recentContents_.end();
            if (same != recentContents_.end()) {
                contents = same->second;
            } else {
                // Deflating a few dozen bytes only adds a filter entry per page. Larger streams
                // are compressed on the writer's threads; their data arrives before the next
                // write (collectCompressed).
                const bool compress = content.size() >= kSmallestCompressedStream;
                contents = compress ? pdf_.newStream() : pdf_.newStream(content);
                contents.setFilterOnWrite(false);
                if (content.size() <= kLargestSharedContent) {
                    if (recentContents_.size() >= kRecentContents)
                        recentContents_.clear();
                    recentContents_.emplace(content, contents);
                }
                if (compress) {
                    // Deflated on the shared pool while the next pages are drawn; the data arrives
                    // before the next write (collectCompressed).
                    auto job = std::make_shared<CompressionJob>();
                    job->data = std::move(content);
                    job->fast = true;
                    compressing_.push_back(job);
                    compressingStreams_.push_back(contents);
                    CompressionPool::shared().submit(std::move(job));
                }
            }
            std::map<std::string, QPDFObjectHandle> page{
                {"/Type", shared_.page},
                {"/Parent", pagesRoot_},
                {"/Contents", contents},
                {"/Resources", resourcesForPage()},
            };
            if (!links_.empty())
                page.emplace("/Annots", QPDFObjectHandle::newArray(links_));
            // The first page's size is stored once on the page tree, where pages inherit it; only
            // pages of another size carry their own box.
            const QRectF box(QPointF(0, 0), pageSize_);
            std::string boxKey = numberText(box.width()) + ' ' + numberText(box.height());
            if (pages_.empty()) {
                pagesRoot_.replaceKey("/MediaBox", sharedRectangle(box));
                treeBox_ = std::move(boxKey);
            } else if (boxKey != treeBox_) {
                page.emplace("/MediaBox", sharedRectangle(box));
            }
            QPDFObjectHandle pageObject = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary(page));
            pages_.push_back(pageObject);
            if (newSet_)
                newSet_->firstPage = pages_.size() - 1;
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
    }

    int pageCount() const { return static_cast<int>(pages_.size()); }

    void addLink(const QRectF& rect, const QByteArray& address)
    {
        if (!pageOpen_)
            throw PdfError("no page is open");
        const QRectF r = rect.normalized();
        if (!std::isfinite(r.left()) || !std::isfinite(r.top()) || !std::isfinite(r.right()) || !std::isfinite(r.bottom()))
            throw PdfError("link rectangle must be finite");
        if (address.isEmpty())
            throw PdfError("link address is empty");
        try {
            QPDFObjectHandle action = QPDFObjectHandle::newDictionary({
                {"/Type", QPDFObjectHandle::newName("/Action")},
                {"/S", QPDFObjectHandle::newName("/URI")},
                {"/URI", QPDFObjectHandle::newString(address.toStdString())},
            });
            QPDFObjectHandle annotation = QPDFObjectHandle::newDictionary({
                {"/Type", QPDFObjectHandle::newName("/Annot")},
                {"/Subtype", QPDFObjectHandle::newName("/Link")},
                {"/Rect", rectangleObject(r)},
                {"/Border", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                                QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                QPDFObjectHandle::newInteger(0)})},
                {"/A", action},
            });
            links_.push_back(pdf_.makeIndirectObject(annotation));
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
    }

    void checkWritable() const
    {
        if (pageOpen_)
            throw PdfError("a page is still open");
    }

    // Finishes the objects of every page so far for a write.
    void prepareWrite()
    {
        checkWritable();
        try {
            collectCompressed();
            setOptionalContent(pdf_, layers_);
            if (pagesInTree_ != pages_.size()) {
                pagesRoot_.replaceKey("/Kids", QPDFObjectHandle::newArray(pages_));
                pagesRoot_.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages_.size())));
                pagesInTree_ = pages_.size();
            }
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
    // page under a name local to the page ("/P0" for the first source page it places), so that
    // pages which differ only in the source page they show have equal content streams.
    std::string formFor(PdfDocument& document, int pageIndex)
    {
        const size_t index = formIndexFor(document, pageIndex);
        auto placed = std::find(pageForms_.begin(), pageForms_.end(), index);
        if (placed == pageForms_.end())
            placed = pageForms_.insert(pageForms_.end(), index);
        return "/P" + std::to_string(placed - pageForms_.begin());
    }

    // The next name of a shared form (a path's or a glyph's): counted apart from the source pages'
    // forms, so that the names do not depend on how many pages were copied before the first mark.
    std::string sharedFormName() { return "/X" + std::to_string(sharedForms_++); }

    // The index in forms_ of the form of a source page, made on first use.
    size_t formIndexFor(PdfDocument& document, int pageIndex)
    {
        const auto key = std::make_pair(&document, pageIndex);
        if (auto found = formIndex_.find(key); found != formIndex_.end())
            return found->second;
        const size_t index = forms_.size();
        // Listed on pages under names local to them (formFor): no name of its own.
        forms_.push_back({std::string(), makeForm(document, pageIndex), 0});
        formIndex_.emplace(key, index);
        return index;
    }

    // The form XObject that fills `path` (fill colour and alpha inherited from where it is
    // placed), made on first use of `identity` and listed on the open page.
    const std::string& formForPath(const std::shared_ptr<const void>& identity, const QPainterPath& path)
    {
        auto found = pathIndex_.find(identity.get());
        size_t index;
        if (found == pathIndex_.end()) {
            std::string data;
            appendPath(data, path);
            data += path.fillRule() == Qt::OddEvenFill ? "f*\n" : "f\n";
            const QRectF bounds = path.controlPointRect().normalized().adjusted(-1, -1, 1, 1);
            QPDFObjectHandle form = pdf_.newStream(data);
            QPDFObjectHandle dict = form.getDict();
            dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
            dict.replaceKey("/BBox", rectangleObject(bounds));
            dict.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
            index = forms_.size();
            forms_.push_back({sharedFormName(), form, 0});
            pathIndex_.emplace(identity.get(), index);
            pathOwners_.push_back(identity);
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
        const GlyphKey key{line.font(glyph).impl().get(), glyph.id, line.points()};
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
            forms_.push_back({sharedFormName(), form, 0});
            glyphIndex_.emplace(key, index);
            // The key holds the font's address: keep the font alive while the key may be compared.
            glyphFonts_.push_back(line.font(glyph));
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
        waitForCompression();
        bool failed = false;
        for (size_t i = 0; i < compressing_.size(); ++i) {
            failed = failed || compressing_[i]->failed;
            if (!failed) {
                QPDFObjectHandle& stream = compressingStreams_[i];
                stream.replaceStreamData(compressing_[i]->data, QPDFObjectHandle::newName("/FlateDecode"),
                                         QPDFObjectHandle::newNull());
                stream.setFilterOnWrite(false);
            }
        }
        compressing_.clear();
        compressingStreams_.clear();
        if (failed)
            throw PdfError("cannot compress a content stream");
    }

    // The pool's workers may still be writing into queued jobs: they must be done before the jobs go.
    void waitForCompression()
    {
        for (const std::shared_ptr<CompressionJob>& job : compressing_)
            CompressionPool::shared().wait(job.get());
    }

    void use(std::vector<Resource>& all, std::vector<size_t>& used, size_t index)
    {
        if (all[index].stamp != stamp_) {
            all[index].stamp = stamp_;
            used.push_back(index);
        }
    }

    // Pages that use the same forms and alpha states share one resource dictionary. A set used by
    // one page only stays direct on it (a file whose pages each place their own source page would
    // otherwise carry one more object per page); the second page with the same set makes it an
    // object that both name.
    QPDFObjectHandle resourcesForPage()
    {
        std::sort(usedForms_.begin(), usedForms_.end());
        std::sort(usedAlphas_.begin(), usedAlphas_.end());
        ResourceKey key{pageForms_, usedForms_, usedAlphas_};
        auto found = resourceSets_.find(key);
        if (found != resourceSets_.end()) {
            ResourceSet& set = found->second;
            if (!set.dictionary.isIndirect()) {
                set.dictionary = pdf_.makeIndirectObject(set.dictionary.shallowCopy());
                if (set.firstPage)
                    pages_.at(*set.firstPage).replaceKey("/Resources", set.dictionary);
                set.firstPage.reset();
            }
            return set.dictionary;
        }
        std::map<std::string, QPDFObjectHandle> resources;
        if (!usedForms_.empty() || !pageForms_.empty()) {
            std::map<std::string, QPDFObjectHandle> forms;
            for (size_t index : usedForms_)
                forms.emplace(forms_[index].name, forms_[index].object);
            for (size_t i = 0; i < pageForms_.size(); ++i)
                forms.emplace("/P" + std::to_string(i), forms_[pageForms_[i]].object);
            resources["/XObject"] = QPDFObjectHandle::newDictionary(forms);
        }
        if (!usedAlphas_.empty())
            resources["/ExtGState"] = resourceDictionary(alphas_, usedAlphas_);
        QPDFObjectHandle dictionary = QPDFObjectHandle::newDictionary(resources);
        newSet_ = &resourceSets_.emplace(std::move(key), ResourceSet{dictionary, std::nullopt}).first->second;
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
        if (!hasAnnotationsToFlatten(document)) {
            // Nothing to flatten: the pages are placed straight from the caller's parse.
            flattened_.emplace(&document, std::move(entry));
            return document.qpdf();
        }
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
        if (!entry.pdf)
            document.markObjectsChanged();
        try {
            flattenShownAnnotations(pdf);
            entry.pages = PdfPageTree::pageObjects(pdf);
        } catch (...) {
            // A flattening cancelled half-way leaves a parse that takes a while to free: the
            // cancellation should not wait for it.
            Disposal::later(std::make_shared<Flattened>(std::move(entry)));
            throw;
        }
        flattened_.emplace(&document, std::move(entry));
        return pdf;
    }

    // `foreign` (an object of another QPDF) as an object of the output, each indirect object copied
    // once per output (PdfObjectCopier). Our own copier: qpdf's first has the source walk its whole
    // page tree (it checks objects against the pages), which a reader that never walked it pays in
    // full, walks a tree again for every object it copies, and recurses once per object.
    QPDFObjectHandle copied(QPDFObjectHandle foreign, bool atOnce) { return copier_.copy(foreign, atOnce); }

    // Values written into many dictionaries alike are one object each: a long output holds
    // several per page, and nothing changes them once written.
    QPDFObjectHandle sharedRectangle(const QRectF& rect)
    {
        std::string key = numberText(rect.left()) + ' ' + numberText(rect.top()) + ' ' + numberText(rect.right()) + ' '
                          + numberText(rect.bottom());
        auto [found, added] = rectangles_.try_emplace(std::move(key));
        if (added)
            found->second = rectangleObject(rect);
        return found->second;
    }

    // Resources written into many page dictionaries alike (the same fonts by the same references)
    // become one indirect dictionary of the output, instead of a copy in every page's form.
    QPDFObjectHandle sharedResources(QPDF& source, QPDFObjectHandle resources, bool atOnce)
    {
        if (resources.isIndirect())
            return copied(resources, atOnce);
        auto key = std::make_pair(&source, resources.unparse());
        auto found = directResources_.find(key);
        if (found != directResources_.end())
            return found->second;
        QPDFObjectHandle shared = pdf_.makeIndirectObject(copied(resources, atOnce));
        directResources_.emplace(std::move(key), shared);
        return shared;
    }

    QPDFObjectHandle makeForm(PdfDocument& document, int pageIndex)
    {
        const PageGeometry geometry = document.pageGeometry(pageIndex); // range-checked
        const QRectF box = geometry.visibleBox();
        if (box.isEmpty())
            throw PdfError("page has no usable box");
        try {
            QPDF& source = sourceOf(document);
            QPDFPageObjectHelper page(QPDFObjectHandle::newNull());
            if (&source == &document.qpdf()) {
                page = QPDFPageObjectHelper(document.pageObject(pageIndex));
                if (storedSources_.insert(&source).second)
                    copier_.readThrough(source, document.storedObjects());
            } else {
                // The writer's own flattened parse of the document.
                const std::vector<QPDFObjectHandle>& pages = flattened_.at(&document).pages;
                if (static_cast<size_t>(pageIndex) >= pages.size())
                    throw PdfError("page index out of range");
                page = QPDFPageObjectHelper(pages[static_cast<size_t>(pageIndex)]);
            }

            if (placedSources_.insert(&source).second) {
                // Hidden layers stay hidden: the placed pages' groups keep their default states.
                QPDFObjectHandle layers = copyOptionalContent(
                    copier_, source, &source == &document.qpdf() && document.copiesStreamDataAtOnce());
                if (!layers.isNull())
                    layers_.push_back(layers);
            }
            // The page as the copier reads its source: from the file as stored where it can, so
            // that qpdf never parses (and keeps) whole object streams of links and outlines.
            const auto read = [this](QPDFObjectHandle value) { return copier_.read(value); };
            QPDFObjectHandle dictionary = read(page.getObjectHandle());
            QPDFObjectHandle resources = PdfPageTree::inheritedResources(dictionary, read);
            QPDFObjectHandle group = dictionary.getKey("/Group");
            // Indirect resources are copied once per output however many pages share them; direct
            // ones are rebuilt here around copies of the indirect objects they name.
            // Stream data of the caller's parse is taken now when its outputs are written elsewhere.
            const bool atOnce = &source == &document.qpdf() && document.copiesStreamDataAtOnce();
            QPDFObjectHandle copiedResources =
                read(resources).isDictionary() ? sharedResources(source, resources, atOnce) : QPDFObjectHandle();
            QPDFObjectHandle copiedGroup = read(group).isDictionary() ? copied(group, atOnce) : QPDFObjectHandle();

            // A page with one content stream of its own lends that stream to the form as it is
            // stored (still compressed; qpdf reads its data from the source while writing). A
            // stream another page already lent, and content arrays, are read now and stored anew.
            QPDFObjectHandle contents = dictionary.getKey("/Contents");
            // Only a stream copied just now, and no form XObject in its own right (another page may
            // name it as one), is free to take our dictionary entries.
            QPDFObjectHandle form;
            // Content naming resources by stray-'#' names is rewritten with the names as copied.
            const bool strayNames = copier_.hasStrayNamesAsRead(resources);
            if (!strayNames && contents.isStream() && contents.isIndirect() && !contents.getDict().hasKey("/Subtype")
                && lentContents_[&source].insert(contents.getObjGen()).second) {
                // A stream of our own with the source's data as stored; its dictionary is ours.
                form = pdf_.newStream();
                copier_.takeStreamData(form, contents, atOnce);
            }
            if (!form.isInitialized()) {
                std::string data;
                Pl_String sink("page contents", nullptr, data);
                QPDFPageObjectHelper(dictionary).pipeContents(&sink);
                form = pdf_.newStream(strayNames ? PdfObjectCopier::writtenWithLegalNames(data) : data);
            }
            QPDFObjectHandle dict = form.getDict();
            dict.replaceKey("/Type", shared_.xobject);
            dict.replaceKey("/Subtype", shared_.form);
            dict.replaceKey("/FormType", shared_.one);
            dict.replaceKey("/BBox", sharedRectangle(box));
            dict.replaceKey("/Resources", copiedResources.isInitialized() ? copiedResources
                                                                          : QPDFObjectHandle::newDictionary());
            if (copiedGroup.isInitialized())
                dict.replaceKey("/Group", copiedGroup);
            return form;
        } catch (const PdfError&) {
            throw;
        } catch (const PdfObjectLimitError&) {
            throw; // says why to the user
        } catch (const std::exception& e) {
            throw PdfError(e.what());
        }
    }

    struct Flattened {
        QByteArray bytes; // the buffer qpdf reads from until the writer is gone
        std::unique_ptr<QPDF> pdf;
        std::vector<QPDFObjectHandle> pages; // of the flattened parse, in page order
    };

    PdfWriter::Options options_;
    QPDF pdf_;
    PdfObjectCopier copier_{pdf_};
    std::set<const QPDF*> placedSources_;
    std::set<const QPDF*> storedSources_; // whose objects the copier was told how to read
    std::vector<QPDFObjectHandle> layers_; // the placed sources' optional content, copied
    QPDFObjectHandle pagesRoot_;
    std::vector<QPDFObjectHandle> pages_;
    size_t pagesInTree_ = 0;

    PdfCanvas canvas_;
    std::vector<std::shared_ptr<CompressionJob>> compressing_; // queued on the pool, in page order
    std::vector<QPDFObjectHandle> compressingStreams_; // the content stream of each
    bool pageOpen_ = false;
    QSizeF pageSize_;
    std::string treeBox_; // the inherited page size, as written
    unsigned stamp_ = 0;
    std::vector<size_t> usedForms_;  // shared forms listed on the open page
    std::vector<size_t> pageForms_;  // source-page forms of the open page, in the order placed
    // Recent content streams by their bytes: pages drawn alike share one stream.
    std::map<std::string, QPDFObjectHandle> recentContents_;
    std::vector<size_t> usedAlphas_;
    std::vector<QPDFObjectHandle> links_; // annotations of the open page

    std::vector<Resource> forms_;
    size_t sharedForms_ = 0; // of forms_, those with a name of their own
    std::map<std::pair<const PdfDocument*, int>, size_t> formIndex_;
    std::map<GlyphKey, size_t> glyphIndex_;
    std::vector<FontData> glyphFonts_;
    std::map<const void*, size_t> pathIndex_;
    std::vector<std::shared_ptr<const void>> pathOwners_; // no identity's address is reused meanwhile
    std::vector<Resource> alphas_;
    std::map<std::string, size_t> alphaIndex_;
    // Source-page forms in page order, shared forms and alpha states: what a resource set lists.
    using ResourceKey = std::tuple<std::vector<size_t>, std::vector<size_t>, std::vector<size_t>>;
    struct ResourceSet {
        QPDFObjectHandle dictionary;
        std::optional<size_t> firstPage; // the page holding it as a direct dictionary
    };
    std::map<ResourceKey, ResourceSet> resourceSets_;
    ResourceSet* newSet_ = nullptr; // made for the page being finished
    std::map<const PdfDocument*, Flattened> flattened_;
    std::map<const QPDF*, std::set<QPDFObjGen>> lentContents_;
    std::map<std::pair<const QPDF*, std::string>, QPDFObjectHandle> directResources_;
    struct Shared {
        QPDFObjectHandle page = QPDFObjectHandle::newName("/Page");
        QPDFObjectHandle xobject = QPDFObjectHandle::newName("/XObject");
        QPDFObjectHandle form = QPDFObjectHandle::newName("/Form");
        QPDFObjectHandle one = QPDFObjectHandle::newInteger(1);
    } shared_;
    std::map<std::string, QPDFObjectHandle> rectangles_; // by their numbers as written
};

void PdfCanvas::start()
{
    content_.clear();
    state_ = State{};
    saved_.clear();
}

// The page's content, copied out at its size: the canvas keeps its grown buffer for the next page
// instead of allocating a new one for every page.
std::string PdfCanvas::finish()
{
    for (size_t i = 0; i < saved_.size(); ++i)
        content_ += "Q\n";
    saved_.clear();
    return content_;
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

void PdfCanvas::fillSharedPath(const QPainterPath& path, const RGBColor& color,
                               const std::shared_ptr<const void>& identity)
{
    if (path.isEmpty())
        return;
    if (!identity) {
        fillPath(path, color);
        return;
    }
    const std::string& name = output_.formForPath(identity, path);
    setFill(color);
    content_ += name;
    content_ += " Do\n";
}

void PdfCanvas::drawPage(PdfDocument& document, int pageIndex, const QRectF& frame)
{
    const std::string name = output_.formFor(document, pageIndex);
    // The document keeps each page's geometry once read.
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
// Destroyed where it is dropped: the output still refers to its source documents, which the caller
// may free right after on its own thread. Callers that want the teardown off their thread hand the
// writer to the disposal thread before its sources (see Disposal).
PdfWriter::~PdfWriter() = default;
void PdfWriter::addLink(const QRectF& rect, const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        throw PdfError("link address is not a valid URL");
    // Percent-encoded ASCII, as a /URI string must be.
    d->output.addLink(rect, url.toEncoded());
}

void PdfWriter::addLink(const QRectF& rect, const QByteArray& address) { d->output.addLink(rect, address); }

Canvas& PdfWriter::beginPage(QSizeF size) { return d->output.beginPage(size); }
void PdfWriter::endPage() { d->output.endPage(); }
int PdfWriter::pageCount() const { return d->output.pageCount(); }
void PdfWriter::preparePage(PdfDocument& document, int pageIndex) { d->output.formIndexFor(document, pageIndex); }

void PdfWriter::write(const QString& path)
{
    d->output.prepareWrite(); // before the file is truncated
    serializePdf(d->output.pdf(), path);
}

void PdfWriter::writePart(PdfPartsFile& file, int part)
{
    d->output.prepareWrite();
    file.writePart(part, d->output.pdf());
}

QByteArray PdfWriter::writeToBytes()
{
    d->output.prepareWrite();
    return serializePdfToBytes(d->output.pdf());
}

void appendContentNumber(std::string& out, double value, int precision) { appendNumber(out, value, precision); }
void appendContentPath(std::string& out, const QPainterPath& path) { appendPath(out, path); }
