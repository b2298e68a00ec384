#include "platform/pdf/PdfPageCopies.h"

#include "platform/async/Disposal.h"
#include "platform/pdf/CompressionPool.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/PdfSerializer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

struct Source {
    QPDF* pdf = nullptr;
    const std::vector<QPDFObjectHandle>* pages = nullptr; // qpdf's own list, valid while nothing adds pages there
    std::unique_ptr<QPDFAcroFormDocumentHelper> forms; // only for sources with a form
    std::map<QPDFObjGen, QPDFObjectHandle> copies;     // source page → its first copy in the output
    std::optional<QPDFNameTreeObjectHelper> names;     // /Root/Names/Dests, looked up on first use
    bool namesLoaded = false;
};

// The explicit destination array a destination stands for: named destinations are looked up in
// the source's name tree (strings) or its /Dests dictionary (names), and a destination dictionary
// gives its /D. Null when it cannot be resolved.
QPDFObjectHandle explicitDestination(Source& source, QPDFObjectHandle dest)
{
    for (int depth = 0; depth < 4; ++depth) {
        if (dest.isArray())
            return dest;
        if (dest.isDictionary()) {
            dest = dest.getKey("/D");
            continue;
        }
        QPDFObjectHandle root = source.pdf->getRoot();
        if (dest.isString()) {
            if (!source.namesLoaded) {
                source.namesLoaded = true;
                QPDFObjectHandle tree = root.getKey("/Names").isDictionary() ? root.getKey("/Names").getKey("/Dests")
                                                                             : QPDFObjectHandle::newNull();
                if (tree.isDictionary())
                    source.names.emplace(tree, *source.pdf);
            }
            QPDFObjectHandle found;
            if (!source.names || !source.names->findObject(dest.getUTF8Value(), found))
                return QPDFObjectHandle::newNull();
            dest = found;
            continue;
        }
        if (dest.isName()) {
            QPDFObjectHandle dests = root.getKey("/Dests");
            if (!dests.isDictionary() || !dests.hasKey(dest.getName()))
                return QPDFObjectHandle::newNull();
            dest = dests.getKey(dest.getName());
            continue;
        }
        break;
    }
    return QPDFObjectHandle::newNull();
}

enum class Target { none, kept, dropped };

// Rewrites `outputDest` (the copied destination) to point at the copy of the page that
// `sourceDest` names. `kept` with the replacement in `rewritten`, `dropped` when the page was not
// copied or the destination cannot be resolved, `none` for destinations in other files.
Target remapDestination(Source& source, QPDFObjectHandle sourceDest, QPDFObjectHandle& rewritten)
{
    QPDFObjectHandle dest = explicitDestination(source, sourceDest);
    if (!dest.isArray() || dest.getArrayNItems() < 1)
        return Target::dropped;
    QPDFObjectHandle page = dest.getArrayItem(0);
    QPDFObjectHandle copy;
    if (page.isIndirect()) {
        auto found = source.copies.find(page.getObjGen());
        if (found == source.copies.end())
            return Target::dropped;
        copy = found->second;
    } else if (page.isInteger()) {
        // A page number where a page object belongs: what some writers put in local links.
        const long long index = page.getIntValue();
        if (index < 0 || index >= static_cast<long long>(source.pages->size()))
            return Target::dropped;
        auto found = source.copies.find((*source.pages)[static_cast<size_t>(index)].getObjGen());
        if (found == source.copies.end())
            return Target::dropped;
        copy = found->second;
    } else {
        return Target::dropped;
    }
    std::vector<QPDFObjectHandle> items{copy};
    bool scalars = true;
    for (int i = 1; i < dest.getArrayNItems(); ++i) {
        QPDFObjectHandle item = dest.getArrayItem(i);
        if (item.isIndirect() || !(item.isName() || item.isNumber() || item.isNull())) {
            scalars = false;
            break;
        }
        items.push_back(item.shallowCopy());
    }
    if (!scalars || items.size() == 1)
        items = {copy, QPDFObjectHandle::newName("/Fit")};
    rewritten = QPDFObjectHandle::newArray(items);
    return Target::kept;
}

bool isLocalGoTo(QPDFObjectHandle action)
{
    return action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo") && action.hasKey("/D");
}

// Points the copied annotation's destination or GoTo action at the copied page, or reports that
// it leads out of the output. False when the annotation is to be dropped.
bool remapAnnotation(Source& source, QPDFObjectHandle from, QPDFObjectHandle to, QPDFObjectHandle page)
{
    if (to.hasKey("/P"))
        to.replaceKey("/P", page);
    const bool isLink = from.getKey("/Subtype").isNameAndEquals("/Link");
    if (from.hasKey("/Dest")) {
        QPDFObjectHandle rewritten;
        if (remapDestination(source, from.getKey("/Dest"), rewritten) == Target::kept) {
            to.replaceKey("/Dest", rewritten);
        } else {
            if (isLink)
                return false;
            to.removeKey("/Dest");
        }
    }
    QPDFObjectHandle action = from.getKey("/A");
    if (isLocalGoTo(action)) {
        QPDFObjectHandle copiedAction = to.getKey("/A");
        QPDFObjectHandle rewritten;
        if (remapDestination(source, action.getKey("/D"), rewritten) == Target::kept && copiedAction.isDictionary()) {
            // The copied action may be shared with other annotations of this output; they name the
            // same page, so they get the same replacement.
            copiedAction.replaceKey("/D", rewritten);
        } else {
            if (isLink)
                return false;
            to.removeKey("/A");
        }
    }
    return true;
}

void copyPages(QPDF& output, const std::vector<PdfDocument*>& documents, const std::vector<PdfPageCopy>& pages,
               const PdfPageCopyHooks& hooks)
{
    if (pages.empty())
        throw PdfError("no pages to copy");
    std::vector<Source> sources(documents.size());
    auto sourceOf = [&](int index) -> Source& {
        if (index < 0 || static_cast<size_t>(index) >= sources.size() || documents[static_cast<size_t>(index)] == nullptr)
            throw PdfError("source index out of range");
        Source& source = sources[static_cast<size_t>(index)];
        if (!source.pdf) {
            source.pdf = &documents[static_cast<size_t>(index)]->qpdf();
            // A copied page leaves its parents behind: what it inherits must be on the page itself.
            source.pdf->pushInheritedAttributesToPage();
            source.pages = &source.pdf->getAllPages();
            QPDFAcroFormDocumentHelper forms(*source.pdf);
            if (forms.hasAcroForm())
                source.forms = std::make_unique<QPDFAcroFormDocumentHelper>(*source.pdf);
        }
        return source;
    };

    std::unique_ptr<QPDFAcroFormDocumentHelper> outputForms;

    // All pages first: a reference to a page not copied yet would become null.
    struct Placed {
        Source* source;
        QPDFObjectHandle from;
        QPDFObjectHandle to;
    };
    std::vector<Placed> placed;
    placed.reserve(pages.size());
    for (const PdfPageCopy& entry : pages) {
        if (hooks.beforePage)
            hooks.beforePage();
        Source& source = sourceOf(entry.source);
        if (entry.pageIndex < 0 || static_cast<size_t>(entry.pageIndex) >= source.pages->size())
            throw PdfError("page index out of range");
        QPDFObjectHandle from = (*source.pages)[static_cast<size_t>(entry.pageIndex)];
        output.addPage(from, false);
        QPDFObjectHandle to = output.getAllPages().back();
        source.copies.emplace(from.getObjGen(), to);
        placed.push_back({&source, from, to});
        if (hooks.afterPage)
            hooks.afterPage();
    }

    for (Placed& page : placed) {
        if (page.source->forms) {
            if (!outputForms)
                outputForms = std::make_unique<QPDFAcroFormDocumentHelper>(output);
            outputForms->fixCopiedAnnotations(page.to, page.from, *page.source->forms);
        }
        QPDFObjectHandle fromAnnots = page.from.getKey("/Annots");
        QPDFObjectHandle toAnnots = page.to.getKey("/Annots");
        if (!fromAnnots.isArray() || !toAnnots.isArray())
            continue;
        std::vector<QPDFObjectHandle> from = fromAnnots.getArrayAsVector();
        std::vector<QPDFObjectHandle> to = toAnnots.getArrayAsVector();
        std::vector<QPDFObjectHandle> kept;
        kept.reserve(to.size());
        for (size_t i = 0; i < to.size(); ++i) {
            if (!to[i].isDictionary())
                continue;
            if (from.size() == to.size() && from[i].isDictionary()) {
                if (remapAnnotation(*page.source, from[i], to[i], page.to))
                    kept.push_back(to[i]);
            } else {
                // Without the original at hand, a link whose page became null leads nowhere.
                QPDFObjectHandle dest = to[i].getKey("/Dest");
                if (to[i].getKey("/Subtype").isNameAndEquals("/Link") && dest.isArray() && dest.getArrayNItems() > 0
                    && dest.getArrayItem(0).isNull())
                    continue;
                kept.push_back(to[i]);
            }
        }
        // A fresh array per page, so dropping a link never touches an array another page shares.
        page.to.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    }
}

} // namespace

struct PdfPageCopyDocument::Private {
    QPDF output;
};

PdfPageCopyDocument::PdfPageCopyDocument(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                                         const PdfPageCopyHooks& hooks)
    : d(std::make_unique<Private>())
{
    mappedQpdfErrors([&] {
        d->output.emptyPDF();
        d->output.setSuppressWarnings(true);
        copyPages(d->output, sources, pages, hooks);
    });
}

// Destroyed where it is dropped, before the sources it copied from: the caller may free those right
// after on its own thread.
PdfPageCopyDocument::~PdfPageCopyDocument() = default;

void PdfPageCopyDocument::write(const QString& path)
{
    mappedQpdfErrors([&] {
        serializePdf(d->output, path);
    });
}

void PdfPageCopyDocument::writePart(PdfPartsFile& file, int part)
{
    file.writePart(part, d->output);
}

void writePdfPageCopies(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                        const QString& path, const PdfPageCopyHooks& hooks)
{
    auto document = std::make_unique<PdfPageCopyDocument>(sources, pages, hooks);
    // Freeing a long output takes a third of the time copying it did; the caller need not wait.
    const Disposal::HandOverOnExit handover{document};
    document->write(path);
}

namespace {

// The one source of `pages`, when its listed pages can be written as they are stored: no form in
// the source, no annotation on a listed page (their links and fields would need rewriting).
PdfDocument* storedPagesSource(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages)
{
    if (pages.empty())
        return nullptr;
    const int index = pages.front().source;
    if (index < 0 || static_cast<size_t>(index) >= sources.size() || sources[static_cast<size_t>(index)] == nullptr)
        return nullptr;
    PdfDocument* source = sources[static_cast<size_t>(index)];
    if (source->hasForm())
        return nullptr;
    bool plain = true;
    mappedQpdfErrors([&] {
        const std::vector<QPDFObjectHandle>& all = source->qpdf().getAllPages();
        for (const PdfPageCopy& page : pages) {
            if (page.source != index || page.pageIndex < 0 || static_cast<size_t>(page.pageIndex) >= all.size()) {
                plain = false;
                return;
            }
            QPDFObjectHandle object = all[static_cast<size_t>(page.pageIndex)];
            QPDFObjectHandle annots = object.getKey("/Annots");
            if (annots.isArray() ? annots.getArrayNItems() > 0 : !annots.isNull()) {
                plain = false;
                return;
            }
        }
    });
    return plain ? source : nullptr;
}

} // namespace

void writePdfPageCopiesPart(PdfPartsFile& file, int part, const std::vector<PdfDocument*>& sources,
                            const std::vector<PdfPageCopy>& pages, const PdfPageCopyHooks& hooks)
{
    if (PdfDocument* source = storedPagesSource(sources, pages)) {
        std::vector<int> indexes;
        indexes.reserve(pages.size());
        for (const PdfPageCopy& page : pages) {
            if (hooks.beforePage)
                hooks.beforePage();
            indexes.push_back(page.pageIndex);
            if (hooks.afterPage)
                hooks.afterPage();
        }
        file.writePages(part, source->qpdf(), indexes);
        return;
    }
    auto document = std::make_unique<PdfPageCopyDocument>(sources, pages, hooks);
    const Disposal::HandOverOnExit handover{document};
    document->writePart(file, part);
}

void writePdfPageCopies(const QStringList& sourceFiles, const std::vector<PdfPageCopy>& pages, const QString& path,
                        const PdfPageCopyHooks& hooks)
{
    auto documents = std::make_unique<std::vector<std::shared_ptr<PdfDocument>>>();
    const Disposal::HandOverOnExit handover{documents};
    std::vector<PdfDocument*> sources;
    for (const QString& file : sourceFiles) {
        documents->push_back(PdfDocument::openFile(file));
        sources.push_back(documents->back().get());
    }
    writePdfPageCopies(sources, pages, path, hooks);
}
