#include "platform/pdf/PdfDocument.h"

#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/async/ThreadBudget.h"
#include "platform/pdf/detail/PdfErrors.h"
#include "platform/pdf/detail/PdfPageTree.h"
#include "platform/pdf/detail/PdfStoredObjects.h"
#include "platform/pdf/detail/PopplerProcess.h"
#include "platform/pdf/detail/PdfScanSlice.h"

#include <poppler-qt6.h>
// poppler's own engine, for page renders that reuse one output device (see CoreRenderer).
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One revision of a file as the system describes it: the same file (device, inode) with the same
// size and change times. A working copy is ours and never changes under us; any other change makes
// another revision.
struct FileRevision {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    long long changedSeconds = 0;
    long changedNanoseconds = 0;

    explicit FileRevision(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), modifiedSeconds(st.st_mtim.tv_sec),
          modifiedNanoseconds(st.st_mtim.tv_nsec), changedSeconds(st.st_ctim.tv_sec), changedNanoseconds(st.st_ctim.tv_nsec)
    {
    }
    // Spelled out rather than defaulted: the fuzz target builds this file as C++17 (see fuzz/).
    auto fields() const
    {
        return std::tie(device, inode, size, modifiedSeconds, modifiedNanoseconds, changedSeconds, changedNanoseconds);
    }
    bool operator<(const FileRevision& other) const { return fields() < other.fields(); }
    bool operator!=(const FileRevision& other) const { return fields() != other.fields(); }
};

// The bytes of one revision, read once by its first reader; later readers wait for that read and
// share the result.
struct SharedBytes {
    std::mutex mutex;
    bool loaded = false;
    QByteArray bytes;
};

// Every revision some document of the process still holds. Thumbnail workers each open their own
// document of the same file: without this each would hold its own copy of the whole file. A
// revision's entry goes with its last holder, on that holder's thread.
class SharedFiles {
public:
    static SharedFiles& instance()
    {
        static SharedFiles* files = new SharedFiles; // never destroyed: documents may outlive statics
        return *files;
    }

    std::shared_ptr<SharedBytes> slot(const FileRevision& revision)
    {
        std::lock_guard lock(mutex_);
        Entry& entry = slots_[revision];
        if (std::shared_ptr<SharedBytes> held = entry.weak.lock())
            return held;
        auto* bytes = new SharedBytes;
        std::shared_ptr<SharedBytes> held(bytes, [revision](SharedBytes* gone) {
            instance().forget(revision, gone);
            delete gone;
        });
        entry = {bytes, held};
        return held;
    }

    std::size_t heldBytes()
    {
        std::vector<std::shared_ptr<SharedBytes>> held;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [revision, entry] : slots_)
                if (std::shared_ptr<SharedBytes> bytes = entry.weak.lock())
                    held.push_back(std::move(bytes));
        }
        // Counted, and let go of, outside the lock: a last holder's deleter takes it.
        std::size_t total = 0;
        for (const std::shared_ptr<SharedBytes>& bytes : held) {
            std::lock_guard bytesLock(bytes->mutex);
            total += static_cast<std::size_t>(bytes->bytes.size());
        }
        return total;
    }

private:
    struct Entry {
        const SharedBytes* bytes = nullptr;
        std::weak_ptr<SharedBytes> weak;
    };

    void forget(const FileRevision& revision, const SharedBytes* gone)
    {
        std::lock_guard lock(mutex_);
        const auto found = slots_.find(revision);
        // A later reader of the same revision may have made a new entry meanwhile.
        if (found != slots_.end() && found->second.bytes == gone)
            slots_.erase(found);
    }

    std::mutex mutex_;
    std::map<FileRevision, Entry> slots_;
};

// Reads the rest of `fd` with read().
QByteArray readAll(int fd, off_t expectedSize)
{
    QByteArray data;
    data.reserve(static_cast<qsizetype>(expectedSize));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PdfError("cannot read file");
        }
        if (n == 0)
            break;
        data.append(buffer, n);
    }
    return data;
}

struct FileBytes {
    QByteArray bytes;
    std::shared_ptr<const void> owner; // keeps the revision findable while the document lives
};

// Reads a regular file with read(); a FIFO or a folder is refused before anything is read, so it
// can never block or be mistaken for a document. A revision some other document of the process
// holds is not read again: its bytes are shared.
FileBytes readRegularFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw PdfError("cannot open file");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw PdfError("not a regular file");
    const FileRevision revision(st);
    std::shared_ptr<SharedBytes> slot = SharedFiles::instance().slot(revision);
    std::lock_guard lock(slot->mutex);
    if (slot->loaded)
        return {slot->bytes, slot};
    QByteArray data = readAll(fd, st.st_size);
    struct stat after {};
    // Bytes of a file that changed while it was read belong to no revision: this reader keeps
    // them to itself.
    if (::fstat(fd, &after) != 0 || FileRevision(after) != revision || data.size() != st.st_size)
        return {std::move(data), nullptr};
    slot->bytes = data;
    slot->loaded = true;
    return {std::move(data), slot};
}

QRectF boxFrom(QPDFObjectHandle box)
{
    if (!box.isRectangle())
        return {};
    const QPDFObjectHandle::Rectangle r = box.getArrayAsRectangle();
    const double values[] = {r.llx, r.lly, r.urx, r.ury};
    for (double v : values)
        if (!std::isfinite(v))
            return {};
    // Reversed corners are normalised.
    return QRectF(QPointF(std::min(r.llx, r.urx), std::min(r.lly, r.ury)),
                  QPointF(std::max(r.llx, r.urx), std::max(r.lly, r.ury)));
}

// qpdf makes some of its static objects on first use, among them what destroying a document
// needs. Made while the program loads, they outlive the disposal thread's last round at exit, which
// may free documents whose destruction would otherwise be their first use (and find them gone).
[[maybe_unused]] const bool qpdfStaticsMade = [] {
    QPDF pdf;
    pdf.emptyPDF();
    pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    return true;
}();

int normalisedRotation(QPDFObjectHandle rotate)
{
    long long angle = 0;
    if (rotate.isInteger())
        angle = rotate.getIntValue();
    else if (rotate.isReal())
        angle = std::llround(rotate.getNumericValue());
    angle %= 360;
    if (angle < 0)
        angle += 360;
    return angle % 90 == 0 ? static_cast<int>(angle) : 0;
}

// What a page's geometry reads of the three keys a page inherits, as the nearest node on its way
// up that has each key (a null value counts as absent, as in qpdf) gives them.
struct GeometryKeys {
    std::optional<QRectF> mediaBox;               // empty when not a usable rectangle
    std::optional<std::optional<QRectF>> cropBox; // inner nullopt: present but not a rectangle
    std::optional<int> rotation;
    bool mediaBoxIsRectangle = false;

    // Values that are there replace the inherited ones.
    void take(QPDFObjectHandle media, QPDFObjectHandle crop, QPDFObjectHandle rotate)
    {
        if (!media.isNull()) {
            mediaBox = boxFrom(media);
            mediaBoxIsRectangle = media.isRectangle();
        }
        if (!crop.isNull())
            cropBox = crop.isRectangle() ? std::optional(boxFrom(crop)) : std::nullopt;
        if (!rotate.isNull())
            rotation = normalisedRotation(rotate);
    }

    void inheritFrom(QPDFObjectHandle node)
    {
        take(node.getKey("/MediaBox"), node.getKey("/CropBox"), node.getKey("/Rotate"));
    }

    PageGeometry geometry() const
    {
        PageGeometry g;
        g.mediaBox = mediaBox.value_or(QRectF());
        g.cropBox = cropBox && *cropBox ? **cropBox : g.mediaBox;
        g.rotation = rotation.value_or(0);
        return g;
    }
};

// What one thread found in its share of a page tree: the pages in order with their geometry, and
// the tree nodes it went through. `regular` is false as soon as something is not as a well-formed
// tree has it (qpdf would repair it), and the finding is then worthless.
struct TreeShare {
    bool regular = true;
    std::vector<QPDFObjGen> pages;
    std::vector<PageGeometry> geometry;
    std::vector<bool> annotated;
    std::vector<QPDFObjGen> nodes;
};

// `kid` is listed in the /Kids of node `parent`, whose inherited keys are `inherited`; `read` is
// what is read of it (the object itself, or the keys a walk reads, read from the file's bytes).
// Each node must name its lister as /Parent: then inheriting down the walk gives what qpdf finds
// walking up a page's /Parent chain, without this parse reading the nodes above its share.
void walkKid(QPDFObjectHandle kid, QPDFObjectHandle read, QPDFObjGen parent, GeometryKeys inherited, int depth,
             TreeShare& share)
{
    if (!share.regular)
        return;
    if (!kid.isIndirect() || !read.isDictionary()) {
        share.regular = false;
        return;
    }
    const QPDFObjectHandle up = read.getKey("/Parent");
    if (!up.isIndirect() || up.getObjGen() != parent) {
        share.regular = false;
        return;
    }
    inherited.inheritFrom(read);
    if (read.hasKey("/Kids")) {
        QPDFObjectHandle kids = read.getKey("/Kids");
        if (!read.isDictionaryOfType("/Pages") || !kids.isArray() || depth > 64) {
            share.regular = false;
            return;
        }
        share.nodes.push_back(kid.getObjGen());
        const int count = kids.getArrayNItems();
        for (int i = 0; i < count && share.regular; ++i)
            walkKid(kids.getArrayItem(i), kids.getArrayItem(i), kid.getObjGen(), inherited, depth + 1, share);
    } else if (!read.isDictionaryOfType("/Page") || !inherited.mediaBoxIsRectangle) {
        // qpdf gives a page without a media box one of its own.
        share.regular = false;
    } else {
        QPDFObjectHandle annotations = read.getKey("/Annots");
        share.pages.push_back(kid.getObjGen());
        share.geometry.push_back(inherited.geometry());
        share.annotated.push_back(annotations.isArray() && annotations.getArrayNItems() > 0);
    }
}

// The root's kids in chunks, handed to whichever walker asks next, so that the thread walking in
// the document's own parse starts at once and the others join as their parses are ready. For long
// flat trees whose pages are objects of their own: qpdf then reads each page alone, and parsing
// the pages is what costs.
struct KidChunks {
    std::vector<QPDFObjGen> kids;
    // Where each kid is stored in `file` (the bytes every walker's parse reads), -1 where it is not
    // an object of its own: a kid is read from the bytes where it is plainly written, several times
    // faster than qpdf parses it.
    std::vector<long long> offsets;
    std::string_view file;
    size_t chunkSize = 1;
    QPDFObjGen root;
    GeometryKeys inherited;          // what the root gives its kids
    std::vector<TreeShare> chunks;   // each chunk's finding, in order
    std::atomic<size_t> next{0};
    std::atomic<bool> irregular{false};

    // Walks chunks in `pdf` until none is left or one turned out irregular.
    void walk(QPDF& pdf)
    {
        for (;;) {
            const size_t chunk = next.fetch_add(1);
            if (chunk >= chunks.size() || irregular.load())
                return;
            TreeShare& share = chunks[chunk];
            const size_t end = std::min(kids.size(), (chunk + 1) * chunkSize);
            for (size_t i = chunk * chunkSize; i < end && share.regular; ++i) {
                const QPDFObjectHandle kid = pdf.getObjectByObjGen(kids[i]);
                const std::optional<QPDFObjectHandle> read = PdfPageTree::readStoredNode(pdf, file, offsets[i], kids[i]);
                walkKid(kid, read ? *read : kid, root, inherited, 1, share);
            }
            if (!share.regular)
                irregular = true;
        }
    }

    // Walks chunks in a parse of its own of `bytes`.
    void walkInOwnParse(const QByteArray& bytes, const QByteArray& password)
    {
        auto pdf = std::make_unique<QPDF>();
        try {
            pdf->setSuppressWarnings(true);
            pdf->processMemoryFile("document", bytes.constData(), static_cast<size_t>(bytes.size()),
                                   password.isEmpty() ? nullptr : password.constData());
            walk(*pdf);
        } catch (const std::exception&) {
            irregular = true;
        }
        // Freeing a parse of thousands of pages takes a while; nobody needs to wait for it.
        Disposal::later(std::move(pdf));
    }
};

// A /URI string as text: UTF-8 when it is valid UTF-8, else Latin-1. UTF-16 (with its byte order
// mark) is not a URI encoding and gives nothing.
std::optional<QString> uriText(const std::string& bytes)
{
    if (bytes.size() >= 2 && ((bytes[0] == '\xFE' && bytes[1] == '\xFF') || (bytes[0] == '\xFF' && bytes[1] == '\xFE')))
        return std::nullopt;
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(view);
    if (utf8.hasError())
        text = QString::fromLatin1(view);
    return text;
}

// Whether an address would run something rather than show a page: scripts, and files outside the
// document's folder (absolute, or climbing out with "..").
bool runsSomething(const QString& address)
{
    const QString text = address.trimmed();
    const qsizetype colon = text.indexOf(u':');
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    const QString scheme = colon > 0 ? text.left(colon).toLower() : QString();
    if (!schemePattern.match(scheme).hasMatch())
        return false;
    if (scheme == QLatin1String("javascript"))
        return true;
    if (scheme != QLatin1String("file"))
        return false;
    const QString path = QUrl::fromPercentEncoding(text.mid(colon + 1).toUtf8());
    return path.startsWith(u'/') || path.startsWith(u'\\') || (path.size() > 1 && path.at(1) == u':')
           || path.split(QRegularExpression(QStringLiteral("[/\\\\]"))).contains(QStringLiteral(".."));
}

// True when the form field tree, walked path by path as poppler walks it when it draws a page, is
// very large or nests very deeply: a file of a few kilobytes whose fields share their kids makes
// poppler run for hours, and a loop nests without end. A field listed twice (real manuals list a
// few so) costs poppler one more path, not a rewrite of the whole file. With the reader `stored`
// gives the fields are read as stored, each freed once looked at (qpdf would keep every object
// stream they lie in); it is asked for only where the catalog names a form, since making one reads
// the whole cross-reference table (about 10 ms for 10 000 pages).
bool hasUnsafeFieldTree(QPDF& pdf, const std::function<PdfStoredObjects*()>& storedReader)
{
    QPDFObjectHandle named = pdf.getRoot().getKey("/AcroForm");
    if (!named.isIndirect() && named.isNull())
        return false;
    PdfStoredObjects* stored = storedReader();
    const auto read = [&](const QPDFObjectHandle& value) { return stored ? stored->valueOrResolved(value) : value; };
    QPDFObjectHandle form = read(named);
    if (!form.isDictionary())
        return false;
    QPDFObjectHandle fields = read(form.getKey("/Fields"));
    if (!fields.isArray())
        return false;
    std::vector<std::pair<QPDFObjectHandle, int>> pending;
    for (const QPDFObjectHandle& field : fields.getArrayAsVector())
        pending.emplace_back(field, 1);
    size_t nodes = 0;
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (++nodes > 100000 || depth > 100)
            return true;
        node = read(node);
        if (!node.isDictionary())
            continue;
        QPDFObjectHandle kids = read(node.getKey("/Kids"));
        if (kids.isArray())
            for (const QPDFObjectHandle& kid : kids.getArrayAsVector())
                pending.emplace_back(kid, depth + 1);
    }
    return false;
}

// The document as qpdf sees it, rewritten for poppler: one flat page tree holding qpdf's pages in
// qpdf's order (inherited attributes pushed down), no encryption, and no form when its field tree
// is unsafe. Used when poppler and qpdf disagree about the pages, so that page i is the same page
// in both libraries.
QByteArray rewriteForPoppler(const QByteArray& bytes, const QByteArray& password, bool dropForm)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", bytes.constData(), static_cast<size_t>(bytes.size()),
                          password.isEmpty() ? nullptr : password.constData());
    const std::vector<QPDFObjectHandle> pages = PdfPageTree::pageObjects(pdf);
    PdfPageTree::pushInheritedAttributes(pdf, pages);
    QPDFObjectHandle tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle object : pages) {
        object.replaceKey("/Parent", tree);
        kids.appendItem(object);
    }
    tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    QPDFObjectHandle root = pdf.getRoot();
    root.replaceKey("/Pages", tree);
    if (dropForm)
        root.removeKey("/AcroForm");
    pdf.updateAllPagesCache();

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.setPreserveEncryption(false);
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(buffer->getBuffer()), static_cast<qsizetype>(buffer->getSize()));
}

} // namespace

namespace {

void ignorePopplerError(ErrorCategory, Goffset, const char*) {}

bool hideEveryAnnotation(Annot*, void*) { return false; }

} // namespace

// poppler-qt builds a new output device (font engine, glyph caches, font lookups) for every
// render, which costs about a third of a small page. This keeps one device per document, as
// poppler's own command-line renderer does; it renders the same pixels (crop box, page rotation,
// white paper, antialiasing as asked, no hinting). Used by one thread at a time, like its document.
class PdfDocument::CoreRenderer {
public:
    // `bytes` must outlive the renderer (poppler reads them in place).
    CoreRenderer(const QByteArray& bytes, const QByteArray& password) : params_(&ignorePopplerError)
    {
        preparePopplerProcess();
        auto* stream = new MemStream(bytes.constData(), 0, bytes.size(), Object(objNull));
        std::optional<GooString> secret;
        if (!password.isEmpty())
            secret.emplace(password.constData(), password.size());
        doc_ = std::make_unique<PDFDoc>(stream, secret, secret);
        if (!doc_->isOk())
            throw PdfError("poppler cannot open the document");
        SplashColor paper;
        paper[0] = paper[1] = paper[2] = paper[3] = 255;
        device_ = std::make_unique<SplashOutputDev>(splashModeXBGR8, 4, false, paper, true);
        device_->startDoc(doc_.get());
    }

    int pageCount() const { return doc_->getNumPages(); }
    bool hasPage(int pageIndex) const { return pageIndex >= 0 && pageIndex < pageCount() && doc_->getPage(pageIndex + 1); }

    // The slice (x, y, w, h) of page `pageIndex` at the given resolutions, as a Format_RGB32 image
    // over the device's own bitmap.
    QImage render(int pageIndex, double xdpi, double ydpi, int x, int y, int w, int h, bool antialias, bool hideAnnotations)
    {
        if (pageIndex < 0 || pageIndex >= doc_->getNumPages())
            throw PdfError("poppler has no such page");
        device_->setFontAntialias(antialias);
        device_->setVectorAntialias(antialias);
        doc_->displayPageSlice(device_.get(), pageIndex + 1, xdpi, ydpi, 0, false, true, false, x, y, w, h, nullptr, nullptr,
                               hideAnnotations ? &hideEveryAnnotation : nullptr, nullptr, false);
        // The page's bitmap becomes the image itself (no copy), and the device keeps no page alive.
        SplashBitmap* bitmap = device_->takeBitmap();
        if (!bitmap || bitmap->getWidth() != w || bitmap->getHeight() != h || bitmap->getMode() != splashModeXBGR8) {
            delete bitmap;
            throw PdfError("poppler could not render the page");
        }
        QImage image(bitmap->getDataPtr(), w, h, bitmap->getRowSize(), QImage::Format_RGB32,
                     [](void* owner) { delete static_cast<SplashBitmap*>(owner); }, bitmap);
        if (image.isNull()) {
            delete bitmap;
            throw PdfError("cannot allocate the page image");
        }
        return image;
    }

private:
    GlobalParamsIniter params_;
    std::unique_ptr<PDFDoc> doc_;
    std::unique_ptr<SplashOutputDev> device_;
};

struct PdfDocument::Private {
    QByteArray bytes;
    std::shared_ptr<const void> bytesOwner; // the file revision shared with other documents
    QByteArray password;
    std::unique_ptr<QPDF> qpdf;
    std::unique_ptr<QBuffer> popplerDevice; // what `poppler` reads through; outlives it
    std::unique_ptr<Poppler::Document> poppler;
    bool popplerRewritten = false; // poppler reads rewriteForPoppler's output
    bool copiesStreamDataAtOnce = false;
    bool releasesWrittenObjects = false;
    QByteArray popplerBytes;       // what poppler reads: bytes, or the rewrite
    std::unique_ptr<CoreRenderer> core;
    std::unique_ptr<CoreRenderer> earlyCore; // read alongside loadPageGeometry, for coreRenderer
    CoreRenderer& coreRenderer(PdfDocument& self);
    std::optional<std::vector<QPDFPageObjectHelper>> pages;
    std::vector<PageGeometry> geometry;   // of every page, as the walk found it
    std::vector<bool> annotatedPages;     // whether each page has annotations, as stored
    bool storedWalk = false;              // the pages came from the file as stored, not qpdf's walk
    std::optional<bool> annotated;
    std::optional<bool> appearances;
    std::optional<bool> form; // as the document a sibling was opened from found it
    bool inheritedPushed = false;
    bool objectsChanged = false;
    std::optional<std::vector<QPDFObjectHandle>> pageHandles;
    std::vector<QPDFObjGen> sortedPageObjects;
    std::unique_ptr<PdfStoredObjects> stored;
    bool storedWriting = false;

    // The pages, walked once (PdfPageTree::listPages) without qpdf parsing what they hold.
    // `file`: the bytes `pdf` parsed, when nothing in the parse has changed since.
    std::vector<QPDFPageObjectHelper>& allPages(QPDF& pdf, std::string_view file = {})
    {
        if (!pages) {
            asPdfErrors([&] {
                // See readForStoredWriting.
                if (storedWriting && !stored && !objectsChanged && !inheritedPushed && !pdf.anyWarnings())
                    stored = std::make_unique<PdfStoredObjects>(
                        pdf, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
                const std::vector<PdfPageTree::Page> listed = PdfPageTree::listPages(pdf, &storedWalk, file, stored.get());
                if (!storedWalk)
                    stored.reset();
                std::vector<QPDFPageObjectHelper> found;
                found.reserve(listed.size());
                geometry.clear();
                geometry.reserve(listed.size());
                annotatedPages.assign(listed.size(), false);
                for (size_t i = 0; i < listed.size(); ++i) {
                    const PdfPageTree::Page& page = listed[i];
                    found.emplace_back(pdf.getObjectByObjGen(page.object));
                    GeometryKeys keys;
                    keys.take(page.mediaBox, page.cropBox, page.rotate);
                    geometry.push_back(keys.geometry());
                    annotatedPages[i] = page.annotated;
                }
                pages = std::move(found);
            });
        }
        return *pages;
    }

    size_t pageCount(QPDF& pdf) { return allPages(pdf).size(); }

};

namespace {

std::atomic<bool> processEnding{false};

} // namespace

PdfDocument::PdfDocument() : d(std::make_unique<Private>()) {}

PdfDocument::~PdfDocument()
{
    // Freeing a long document's parse object by object takes a good part of a second; the
    // system takes the whole process back at once.
    if (processEnding.load(std::memory_order_relaxed))
        static_cast<void>(d.release());
}

void PdfDocument::leaveMemoryAtExit()
{
    processEnding.store(true, std::memory_order_relaxed);
}

std::shared_ptr<PdfDocument> PdfDocument::openFile(const QString& path, const QByteArray& password)
{
    FileBytes file = readRegularFile(path);
    std::shared_ptr<PdfDocument> document = openBytes(std::move(file.bytes), password);
    document->d->bytesOwner = std::move(file.owner);
    return document;
}

std::size_t PdfDocument::sharedFileBytes()
{
    return SharedFiles::instance().heldBytes();
}

std::shared_ptr<PdfDocument> PdfDocument::openBytes(QByteArray bytes, const QByteArray& password)
{
    std::shared_ptr<PdfDocument> document(new PdfDocument());
    document->d->bytes = std::move(bytes);
    document->d->password = password;
    if (document->d->bytes.isEmpty())
        throw PdfError("empty file");
    document->qpdf(); // parses now, so that unusable bytes fail at open
    return document;
}

const QByteArray& PdfDocument::bytes() const { return d->bytes; }

void PdfDocument::copyStreamDataAtOnce()
{
    qpdf().setImmediateCopyFrom(true);
    d->copiesStreamDataAtOnce = true;
}

bool PdfDocument::copiesStreamDataAtOnce() const
{
    return d->copiesStreamDataAtOnce;
}

void PdfDocument::releaseWrittenObjects() { d->releasesWrittenObjects = true; }

bool PdfDocument::releasesWrittenObjects() const { return d->releasesWrittenObjects; }

PdfStoredObjects* PdfDocument::storedObjects()
{
    QPDF& pdf = qpdf();
    d->allPages(pdf);
    // A reader handed out before stays alive with the document: a writer may hold it (once qpdf
    // has warned it reads through qpdf).
    if (!d->storedWalk || d->inheritedPushed || d->objectsChanged || pdf.anyWarnings())
        return nullptr;
    if (!d->stored)
        d->stored = asPdfErrors([&] {
            // With the bytes qpdf parsed, objects of their own are found as stored too.
            return std::make_unique<PdfStoredObjects>(
                pdf, std::string_view(d->bytes.constData(), static_cast<size_t>(d->bytes.size())));
        });
    return d->stored.get();
}

void PdfDocument::markObjectsChanged() { d->objectsChanged = true; }

void PdfDocument::readForStoredWriting() { d->storedWriting = true; }

QPDF& PdfDocument::qpdf()
{
    if (!d->qpdf) {
        auto pdf = std::make_unique<QPDF>();
        pdf->setSuppressWarnings(true);
        asPdfErrors([&] {
            try {
                pdf->processMemoryFile("document", d->bytes.constData(), static_cast<size_t>(d->bytes.size()),
                                       d->password.isEmpty() ? nullptr : d->password.constData());
            } catch (const QPDFExc& e) {
                if (e.getErrorCode() == qpdf_e_password)
                    throw PdfPasswordError("password required");
                throw;
            }
        });
        d->qpdf = std::move(pdf);
    }
    return *d->qpdf;
}

Poppler::Document& PdfDocument::poppler()
{
    if (!d->poppler)
        loadPoppler(false);
    return *d->poppler;
}

PdfDocument::CoreRenderer& PdfDocument::Private::coreRenderer(PdfDocument& self)
{
    if (core)
        return *core;
    if (!poppler) {
        // The file as stored, when poppler reads it whole and sees qpdf's pages: no second parse
        // through poppler-qt is needed for rendering. Anything else goes the way loadPoppler decides.
        try {
            if (!hasUnsafeFieldTree(self.qpdf(), [&] { return self.storedObjects(); })) {
                std::unique_ptr<CoreRenderer> direct =
                    earlyCore ? std::move(earlyCore) : std::make_unique<CoreRenderer>(bytes, password);
                if (direct->pageCount() == self.pageCount()) {
                    popplerBytes = bytes;
                    core = std::move(direct);
                    return *core;
                }
            }
        } catch (const std::exception&) {
            // read through loadPoppler below
        }
        self.loadPoppler(false);
    }
    core = std::make_unique<CoreRenderer>(popplerBytes, popplerRewritten ? QByteArray() : password);
    if (core->pageCount() != self.pageCount()) {
        core.reset();
        throw PdfError("poppler cannot open the document");
    }
    return *core;
}

PdfDocument::CoreRenderer& PdfDocument::coreRenderer() { return d->coreRenderer(*this); }

void PdfDocument::prepareRendering() { coreRenderer(); }

namespace {

// A poppler-qt document over `bytes` through `device`, which it reads until it is destroyed.
// loadFromData would copy them (poppler writes through its own handle of the array), so each
// document of a file, one per reading thread, would hold the whole file once more.
std::unique_ptr<Poppler::Document> loadPopplerReading(const QByteArray& bytes, const QByteArray& password,
                                                      std::unique_ptr<QBuffer>& device)
{
    device = std::make_unique<QBuffer>();
    device->setData(bytes); // shared, and only read
    if (!device->open(QIODevice::ReadOnly))
        return nullptr;
    return Poppler::Document::load(device.get(), password, password);
}

} // namespace

void PdfDocument::loadPoppler(bool rewrite)
{
    preparePopplerProcess();
    std::unique_ptr<QBuffer> device;
    std::unique_ptr<Poppler::Document> document;
    if (!rewrite) {
        document = loadPopplerReading(d->bytes, d->password, device);
        if (document && document->isLocked())
            throw PdfPasswordError("password required");
        // A file qpdf repairs but poppler cannot load is also read through qpdf's rewrite.
        rewrite = asPdfErrors(
            [&] { return !document || document->numPages() != pageCount() || hasUnsafeFieldTree(qpdf(), [this] { return storedObjects(); }); });
    }
    if (rewrite) {
        QByteArray rewritten;
        bool unsafeForm = false;
        asPdfErrors([&] {
            unsafeForm = hasUnsafeFieldTree(qpdf(), [this] { return storedObjects(); });
            rewritten = rewriteForPoppler(d->bytes, d->password, unsafeForm);
        });
        document.reset(); // before the device it reads
        document = loadPopplerReading(rewritten, {}, device);
        if (!document || document->isLocked() || document->numPages() != pageCount())
            throw PdfError("poppler cannot open the rewritten document");
        d->popplerRewritten = true;
        d->popplerBytes = rewritten;
    } else {
        d->popplerBytes = d->bytes;
    }
    d->core.reset();
    d->poppler.reset(); // before the device it reads
    d->popplerDevice = std::move(device);
    d->poppler = std::move(document);
}

bool PdfDocument::isEncrypted()
{
    return qpdf().isEncrypted();
}

bool PdfDocument::hasForm()
{
    if (d->form && !d->objectsChanged)
        return *d->form;
    return asPdfErrors([&] { return qpdf().getRoot().getKey("/AcroForm").isDictionary(); });
}

int PdfDocument::pageCount()
{
    return static_cast<int>(d->pageCount(qpdf()));
}

void PdfDocument::loadPageGeometry(bool prepareRenderingAlongside) noexcept
{
    try {
        if (d->pages)
            return;
        // poppler reads the file meanwhile for what prepareRendering() then finds ready.
        std::unique_ptr<CoreRenderer> early;
        // Optional: when no worker has started it by the time the pages are walked, it is dropped
        // (prepareRendering() then reads the file itself).
        ThreadBudget::TaskGroup helpers; // before anything it uses goes
        if (prepareRenderingAlongside && !d->core && !d->poppler) {
            helpers.run([&] {
                try {
                    early = std::make_unique<CoreRenderer>(d->bytes, d->password);
                } catch (const std::exception&) {
                    // prepareRendering() tries again and reports it
                }
            });
        }
        if (!walkSideBySide()) {
            try {
                d->allPages(qpdf(), std::string_view(d->bytes.constData(), size_t(d->bytes.size())));
            } catch (...) {
                // Read where it is used, which reports it, as without this.
            }
        }
        helpers.finishStarted();
        d->earlyCore = std::move(early);
    } catch (...) {
        // Read page by page where it is used, as without this.
    }
}

bool PdfDocument::walkSideBySide()
{
    // A long flat tree of pages stored as objects of their own is parsed side by side, each
    // thread in a parse of its own, in chunks of the root's kids.
    QPDF& pdf = qpdf();
    if (pdf.everCalledGetAllPages() || pdf.anyWarnings())
        return false;
    QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle kids = root.isDictionary() ? root.getKey("/Kids") : QPDFObjectHandle::newNull();
    const int count = kids.isArray() ? kids.getArrayNItems() : 0;
    // Read from the file's bytes a page costs a few microseconds, and each walker beyond this
    // thread parses the file's cross-reference table first: more than three gain nothing.
    const int threads = std::min<int>({ThreadBudget::threads(), 3, count / 1500});
    if (threads < 2 || !root.isIndirect() || !root.isDictionaryOfType("/Pages") || root.hasKey("/Parent"))
        return false;
    KidChunks work;
    work.kids.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        QPDFObjectHandle kid = kids.getArrayItem(i);
        if (!kid.isIndirect())
            return false;
        work.kids.push_back(kid.getObjGen());
    }
    // Pages in object streams are left to the stored walk, which reads them without qpdf parsing
    // every object of their streams.
    const std::map<QPDFObjGen, QPDFXRefEntry> stored = pdf.getXRefTable();
    const auto first = stored.find(work.kids.front());
    if (first == stored.end() || first->second.getType() != 1)
        return false;
    work.file = std::string_view(d->bytes.constData(), size_t(d->bytes.size()));
    work.offsets.reserve(work.kids.size());
    for (QPDFObjGen kid : work.kids) {
        const auto entry = stored.find(kid);
        work.offsets.push_back(entry != stored.end() && entry->second.getType() == 1 ? entry->second.getOffset() : -1);
    }
    work.root = root.getObjGen();
    work.inherited.inheritFrom(root);
    work.chunkSize = std::max<size_t>(1, work.kids.size() / (size_t(threads) * 16));
    work.chunks.resize((work.kids.size() + work.chunkSize - 1) / work.chunkSize);
    {
        // A walker that has not started when this thread has walked every chunk is dropped.
        ThreadBudget::TaskGroup walkers;
        for (int t = 1; t < threads; ++t)
            walkers.run([&work, this] { work.walkInOwnParse(d->bytes, d->password); });
        work.walk(pdf);
        walkers.finishStarted();
    }
    if (work.irregular)
        return false;
    // qpdf repairs what is not a plain tree (shared or looping nodes, a page listed twice, a
    // wrong type); then its own walk decides.
    std::vector<QPDFObjGen> seen{work.root};
    size_t total = 0;
    for (const TreeShare& share : work.chunks) {
        seen.insert(seen.end(), share.nodes.begin(), share.nodes.end());
        seen.insert(seen.end(), share.pages.begin(), share.pages.end());
        total += share.pages.size();
    }
    std::sort(seen.begin(), seen.end());
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end())
        return false;
    std::vector<QPDFPageObjectHelper> pages;
    pages.reserve(total);
    d->geometry.clear();
    d->geometry.reserve(total);
    d->annotatedPages.clear();
    d->annotatedPages.reserve(total);
    for (const TreeShare& share : work.chunks) {
        for (QPDFObjGen page : share.pages)
            pages.emplace_back(pdf.getObjectByObjGen(page));
        d->geometry.insert(d->geometry.end(), share.geometry.begin(), share.geometry.end());
        d->annotatedPages.insert(d->annotatedPages.end(), share.annotated.begin(), share.annotated.end());
    }
    d->pages = std::move(pages);
    d->storedWalk = true;
    return true;
}

bool PdfDocument::geometryWalked() const { return d->pages && d->storedWalk; }

std::vector<QPDFObjGen> PdfDocument::pageObjects()
{
    std::vector<QPDFObjGen> objects;
    for (const QPDFPageObjectHelper& page : d->allPages(qpdf()))
        objects.push_back(page.getObjectHandle().getObjGen());
    return objects;
}

bool PdfDocument::hasPages()
{
    if (!d->pages) {
        try {
            // The first kid at every level down to a page: qpdf counts a tree's first leaf when it
            // is a page, whatever it repairs elsewhere.
            QPDFObjectHandle node = qpdf().getRoot().getKey("/Pages");
            if (node.isDictionaryOfType("/Pages") && !node.hasKey("/Parent")) {
                for (int depth = 0; depth < 64; ++depth) {
                    QPDFObjectHandle kids = node.getKey("/Kids");
                    if (!kids.isArray() || kids.getArrayNItems() == 0)
                        break;
                    QPDFObjectHandle kid = kids.getArrayItem(0);
                    if (!kid.isIndirect() || !kid.isDictionary())
                        break;
                    if (!kid.hasKey("/Kids")) {
                        if (kid.isDictionaryOfType("/Page"))
                            return true;
                        break;
                    }
                    if (!kid.isDictionaryOfType("/Pages"))
                        break;
                    node = kid;
                }
            }
        } catch (const std::exception&) {
            // qpdf's own walk decides
        }
    }
    return pageCount() > 0;
}

PageGeometry PdfDocument::pageGeometry(int pageIndex)
{
    if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= d->pageCount(qpdf()))
        throw PdfError("page index out of range");
    return d->geometry[static_cast<size_t>(pageIndex)];
}

std::vector<PdfDocument::UriLink> PdfDocument::uriLinks(int pageIndex)
{
    auto& pages = d->allPages(qpdf());
    if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= pages.size())
        throw PdfError("page index out of range");
    return asPdfErrors([&] {
        std::vector<UriLink> links;
        QPDFObjectHandle annotations = pages[static_cast<size_t>(pageIndex)].getObjectHandle().getKey("/Annots");
        if (!annotations.isArray())
            return links;
        for (QPDFObjectHandle annotation : annotations.getArrayAsVector()) {
            if (!annotation.isDictionary())
                continue;
            QPDFObjectHandle action = annotation.getKey("/A");
            if (!action.isDictionary() || !action.getKey("/S").isNameAndEquals("/URI"))
                continue;
            QPDFObjectHandle uri = action.getKey("/URI");
            if (!uri.isString())
                continue;
            std::string bytes = uri.getStringValue();
            // dvipdfmx ends its addresses with a NUL byte, which is no part of them.
            while (!bytes.empty() && bytes.back() == '\0')
                bytes.pop_back();
            const std::optional<QString> text = uriText(bytes);
            QPDFObjectHandle rectangle = annotation.getKey("/Rect");
            if (!text || text->isEmpty() || runsSomething(*text) || !rectangle.isRectangle())
                continue;
            const QPDFObjectHandle::Rectangle r = rectangle.getArrayAsRectangle();
            if (!std::isfinite(r.llx) || !std::isfinite(r.lly) || !std::isfinite(r.urx) || !std::isfinite(r.ury))
                continue;
            const QRectF rect = boxFrom(rectangle);
            links.push_back({QUrl(*text), QByteArray(bytes.data(), qsizetype(bytes.size())), rect});
        }
        return links;
    });
}

void PdfDocument::loadPageObjects() noexcept
{
    try {
        auto& pages = d->allPages(qpdf());
        // Resolving an object parses it; containers are walked one level, which reaches the
        // objects copies start from without wandering into other pages through links.
        auto resolve = [](QPDFObjectHandle object) {
            if (object.isArray()) {
                for (QPDFObjectHandle item : object.getArrayAsVector())
                    item.isDictionary();
            } else if (object.isDictionary()) {
                for (auto [key, value] : object.getDictAsMap())
                    value.isDictionary();
            } else {
                object.isStream();
            }
        };
        for (QPDFPageObjectHelper& page : pages) {
            QPDFObjectHandle object = page.getObjectHandle();
            resolve(object.getKey("/Contents"));
            resolve(object.getKey("/Resources"));
            resolve(object.getKey("/Annots"));
        }
    } catch (...) {
        // A warm-up only: the copy that needs the object reports the failure as it always has.
    }
}

QPDFObjectHandle PdfDocument::pageObject(int pageIndex)
{
    auto& pages = d->allPages(qpdf());
    if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= pages.size())
        throw PdfError("page index out of range");
    return pages[static_cast<size_t>(pageIndex)].getObjectHandle();
}

const std::vector<QPDFObjectHandle>& PdfDocument::pageObjectHandles()
{
    if (!d->pageHandles) {
        std::vector<QPDFObjectHandle> handles;
        for (const QPDFPageObjectHelper& page : d->allPages(qpdf()))
            handles.push_back(page.getObjectHandle());
        d->sortedPageObjects.clear();
        for (const QPDFObjectHandle& page : handles)
            d->sortedPageObjects.push_back(page.getObjGen());
        std::sort(d->sortedPageObjects.begin(), d->sortedPageObjects.end());
        d->pageHandles = std::move(handles);
    }
    return *d->pageHandles;
}

bool PdfDocument::isPageObject(QPDFObjGen object)
{
    pageObjectHandles();
    return std::binary_search(d->sortedPageObjects.begin(), d->sortedPageObjects.end(), object);
}

void PdfDocument::pushInheritedAttributesToPages()
{
    if (d->inheritedPushed)
        return;
    std::vector<QPDFObjectHandle> pages;
    for (const QPDFPageObjectHelper& page : d->allPages(qpdf()))
        pages.push_back(page.getObjectHandle());
    PdfPageTree::pushInheritedAttributes(qpdf(), pages);
    d->inheritedPushed = true;
}

bool PdfDocument::hasAnnotations()
{
    if (!d->annotated) {
        d->allPages(qpdf());
        d->annotated = std::find(d->annotatedPages.begin(), d->annotatedPages.end(), true) != d->annotatedPages.end();
    }
    return *d->annotated;
}

bool PdfDocument::hasAnnotationAppearances()
{
    if (d->appearances)
        return *d->appearances;
    if (!hasAnnotations())
        return *(d->appearances = false);
    QPDF& pdf = qpdf();
    std::vector<QPDFObjGen> annotated;
    for (size_t i = 0; i < d->annotatedPages.size(); ++i)
        if (d->annotatedPages[i])
            annotated.push_back((*d->pages)[i].getObjectHandle().getObjGen());
    std::optional<bool> found;
    if (d->storedWalk)
        found = PdfPageTree::storedAnnotationsAppear(pdf, annotated);
    if (!found) {
        found = asPdfErrors([&] {
            for (QPDFObjGen page : annotated) {
                Cancellation::check();
                QPDFObjectHandle annotations = pdf.getObjectByObjGen(page).getKey("/Annots");
                if (!annotations.isArray())
                    continue;
                for (QPDFObjectHandle& annotation : annotations.getArrayAsVector())
                    if (annotation.isDictionary() && annotation.hasKey("/AP"))
                        return true;
            }
            return false;
        });
    }
    d->appearances = found;
    return *found;
}

std::shared_ptr<PdfDocument> PdfDocument::openSibling()
{
    auto& pages = d->allPages(qpdf());
    std::shared_ptr<PdfDocument> sibling(new PdfDocument());
    sibling->d->bytes = d->bytes;
    sibling->d->bytesOwner = d->bytesOwner;
    sibling->d->password = d->password;
    sibling->d->copiesStreamDataAtOnce = d->copiesStreamDataAtOnce;
    QPDF& pdf = sibling->qpdf();
    // A sibling whose parse lacks one of the pages is no sibling.
    const bool complete = asPdfErrors([&] {
        if (d->copiesStreamDataAtOnce)
            pdf.setImmediateCopyFrom(true);
        const std::map<QPDFObjGen, QPDFXRefEntry> stored = pdf.getXRefTable();
        std::vector<QPDFPageObjectHelper> found;
        found.reserve(pages.size());
        for (QPDFPageObjectHelper& page : pages) {
            const QPDFObjGen og = page.getObjectHandle().getObjGen();
            if (!stored.count(og))
                return false;
            found.emplace_back(pdf.getObjectByObjGen(og));
        }
        sibling->d->pages = std::move(found);
        return true;
    });
    if (!complete)
        return nullptr;
    sibling->d->geometry = d->geometry;
    sibling->d->annotatedPages = d->annotatedPages;
    sibling->d->storedWalk = d->storedWalk;
    sibling->d->annotated = hasAnnotations();
    sibling->d->appearances = d->appearances;
    // The catalog is often stored among many other objects, which qpdf would parse to find it.
    sibling->d->form = hasForm();
    return sibling;
}

PdfDocument::PopplerSource PdfDocument::popplerSource()
{
    poppler();
    if (d->popplerRewritten)
        return {d->popplerBytes, {}};
    return {d->bytes, d->password};
}

std::optional<PdfDocument::PopplerSource> PdfDocument::storedPopplerSource()
{
    if (d->popplerRewritten)
        return std::nullopt;
    try {
        if (hasUnsafeFieldTree(qpdf(), [this] { return storedObjects(); }))
            return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return PopplerSource{d->bytes, d->password};
}

std::unique_ptr<Poppler::Page> PdfDocument::popplerPage(int pageIndex)
{
    if (pageIndex < 0 || pageIndex >= pageCount())
        throw PdfError("page index out of range");
    std::unique_ptr<Poppler::Page> page = poppler().page(pageIndex);
    if (!page && !d->popplerRewritten) {
        // poppler refuses some page trees qpdf repairs (direct page objects): give it qpdf's view.
        loadPoppler(true);
        page = poppler().page(pageIndex);
    }
    if (!page)
        throw PdfError("poppler has no such page");
    return page;
}

void PdfDocument::render(int pageIndex, QImage& target, const QTransform& pointsToPixels, const RenderOptions& options)
{
    const QRect area = target.rect();
    QImage region = renderRegion(pageIndex, pointsToPixels, area, options);
    if (region.isNull())
        return;
    QPainter painter(&target);
    painter.drawImage(area.topLeft(), region);
}

namespace {

// What poppler-qt's own renders of a page follow.
void applyRenderOptions(Poppler::Document& document, const PdfDocument::RenderOptions& options)
{
    document.setRenderHint(Poppler::Document::Antialiasing, options.antialias);
    document.setRenderHint(Poppler::Document::TextAntialiasing, options.antialias);
    document.setRenderHint(Poppler::Document::HideAnnotations, options.hideAnnotations);
    document.setPaperColor(Qt::white);
}

} // namespace

QImage PdfDocument::paintedSlice(int pageIndex, double xdpi, double ydpi, const QRect& slice, const RenderOptions& options)
{
    // A scanned page's slice comes straight from the picture's rows it covers: poppler would decode
    // and convert the whole picture (about 35 MB at 300 dpi) for a header's strip of it.
    QImage scanned = PdfScanSlice::render(pageObject(pageIndex), pageGeometry(pageIndex), xdpi, ydpi, slice);
    if (!scanned.isNull())
        return scanned;
    std::unique_ptr<Poppler::Page> page = popplerPage(pageIndex);
    Poppler::Document& document = poppler();
    applyRenderOptions(document, options);
    document.setRenderBackend(Poppler::Document::QPainterBackend);
    QImage image = page->renderToImage(xdpi, ydpi, slice.x(), slice.y(), slice.width(), slice.height());
    // The document's other renders stay with the default backend.
    document.setRenderBackend(Poppler::Document::SplashBackend);
    if (image.isNull() || image.size() != slice.size())
        throw PdfError("poppler could not render the page");
    return image;
}

QImage PdfDocument::renderRegion(int pageIndex, const QTransform& pointsToPixels, const QRect& area, const RenderOptions& options)
{
    const PageGeometry geometry = pageGeometry(pageIndex);
    const QSizeF size = geometry.visibleSize();
    if (!(size.width() > 0) || !(size.height() > 0))
        throw PdfError("page has no usable box");
    if (area.isEmpty())
        return {};

    const auto transparent = [&area] {
        QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            throw PdfError("cannot allocate the page image");
        image.fill(Qt::transparent);
        return image;
    };

    // The page's visible space has y up; the image has y down: the rendered page image is drawn with
    // a transform that maps its pixels (top-left origin) onto the area.
    const QRectF pagePixels = pointsToPixels.mapRect(QRectF(QPointF(0, 0), size));
    const bool axisAligned = qFuzzyIsNull(pointsToPixels.m12()) && qFuzzyIsNull(pointsToPixels.m21());
    if (axisAligned) {
        const double sx = std::abs(pointsToPixels.m11());
        const double sy = std::abs(pointsToPixels.m22());
        const QRect clipped = pagePixels.toAlignedRect().intersected(area);
        if (clipped.isEmpty())
            return transparent();
        // Render only the slice that lands on the area, at exactly its pixel size.
        const int ox = static_cast<int>(std::lround(clipped.x() - pagePixels.x()));
        const int oy = static_cast<int>(std::lround(clipped.y() - pagePixels.y()));
        const auto renderSlice = [&] {
            if (options.paintSlice)
                return paintedSlice(pageIndex, 72.0 * sx, 72.0 * sy, QRect(ox, oy, clipped.width(), clipped.height()), options);
            CoreRenderer* core = &coreRenderer();
            if (!core->hasPage(pageIndex) && !d->popplerRewritten) {
                // poppler refuses some page trees qpdf repairs (direct page objects): give it qpdf's view.
                d->core.reset();
                loadPoppler(true);
                core = &coreRenderer();
            }
            return core->render(pageIndex, 72.0 * sx, 72.0 * sy, ox, oy, clipped.width(), clipped.height(),
                                options.antialias, options.hideAnnotations);
        };
        QImage slice = renderSlice();
        // A mirrored mapping (not produced by our canvases) would need the image flipped.
        if (pointsToPixels.m11() < 0 || pointsToPixels.m22() > 0)
            slice = slice.mirrored(pointsToPixels.m11() < 0, pointsToPixels.m22() > 0);
        if (clipped == area)
            return slice;
        QImage region = transparent();
        QPainter painter(&region);
        painter.drawImage(clipped.topLeft() - area.topLeft(), slice);
        return region;
    }
    // Rotated placement: render the whole page at the mapping's scale and let the painter place it.
    std::unique_ptr<Poppler::Page> page = popplerPage(pageIndex);
    Poppler::Document& document = poppler();
    applyRenderOptions(document, options);
    const double scale = std::sqrt(std::abs(pointsToPixels.determinant()));
    QImage full = page->renderToImage(72.0 * scale, 72.0 * scale);
    if (full.isNull())
        throw PdfError("poppler could not render the page");
    QImage region = transparent();
    QPainter painter(&region);
    // Image pixel (u, v) is display point (u / scale, size.height - v / scale).
    const QTransform imageToPoints(1 / scale, 0, 0, -1 / scale, 0, size.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(imageToPoints * pointsToPixels * QTransform::fromTranslate(-area.x(), -area.y()));
    painter.drawImage(QPointF(0, 0), full);
    return region;
}
