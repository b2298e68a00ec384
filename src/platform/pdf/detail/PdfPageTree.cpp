#include "platform/pdf/detail/PdfPageTree.h"

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfErrors.h"
#include "platform/pdf/detail/PdfStoredObjects.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace {

// An irregularity: the stored walk gives up and qpdf's walk decides.
struct NotPlain {};

// What the nodes above give a page, replaced key by key by values of its own.
struct Inherited {
    QPDFObjectHandle mediaBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle cropBox = QPDFObjectHandle::newNull();
    QPDFObjectHandle rotate = QPDFObjectHandle::newNull();
    QPDFObjectHandle resources = QPDFObjectHandle::newNull();

    // A null value, or a reference to nothing, counts as absent, as in qpdf.
    void take(QPDFObjectHandle dict, PdfStoredObjects& objects)
    {
        const auto value = [&](const char* key, QPDFObjectHandle& into, bool keepReference) {
            QPDFObjectHandle stored = dict.getKey(key);
            QPDFObjectHandle read = objects.value(stored);
            if (!read.isNull())
                into = keepReference ? stored : read;
        };
        value("/MediaBox", mediaBox, false);
        value("/CropBox", cropBox, false);
        value("/Rotate", rotate, false);
        value("/Resources", resources, true);
    }
};

bool hasType(QPDFObjectHandle dict, const char* type, PdfStoredObjects& objects)
{
    return objects.value(dict.getKey("/Type")).isNameAndEquals(type);
}

// A kid of a node: indirect, a dictionary, and naming its lister as /Parent, so that inheriting
// down the walk gives what qpdf finds climbing a page's /Parent chain.
QPDFObjectHandle kidOf(QPDFObjectHandle reference, QPDFObjGen lister, std::set<QPDFObjGen>& reached,
                       PdfStoredObjects& objects)
{
    if (!reference.isIndirect() || !reached.insert(reference.getObjGen()).second)
        throw NotPlain{};
    QPDFObjectHandle kid = objects.read(reference.getObjGen());
    if (!kid.isDictionary())
        throw NotPlain{};
    QPDFObjectHandle parent = kid.getKey("/Parent");
    if (!parent.isIndirect() || parent.getObjGen() != lister)
        throw NotPlain{};
    return kid;
}

} // namespace

namespace PdfPageTree {

void check(QPDF& pdf)
{
    try {
        // qpdf starts from the top of the catalog's node's /Parent chain (some writers point the
        // catalog at a page).
        QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
        std::set<QPDFObjGen> climbed;
        while (root.isDictionary() && root.hasKey("/Parent") && climbed.insert(root.getObjGen()).second)
            root = root.getKey("/Parent");
        if (!root.isDictionary())
            return;

        struct Level {
            QPDFObjectHandle kids;
            int next = 0;
        };
        std::vector<Level> path{{root.getKey("/Kids")}};
        std::set<QPDFObjGen> reached;
        if (root.isIndirect())
            reached.insert(root.getObjGen());
        while (!path.empty()) {
            Level& level = path.back();
            if (!level.kids.isArray() || level.next >= level.kids.getArrayNItems()) {
                path.pop_back();
                continue;
            }
            QPDFObjectHandle kid = level.kids.getArrayItem(level.next++);
            if (!kid.isDictionary() || !kid.hasKey("/Kids"))
                continue; // a page, or what qpdf repairs or drops without going further
            if (kid.isIndirect() && !reached.insert(kid.getObjGen()).second)
                throw PdfError("the page tree reaches one of its nodes twice");
            if (static_cast<int>(path.size()) > kMaxDepth)
                throw PdfError("the page tree nests more than " + std::to_string(kMaxDepth) + " levels deep");
            path.push_back({kid.getKey("/Kids")});
        }
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

std::optional<std::vector<Page>> readStoredPages(QPDF& pdf)
{
    try {
        // What qpdf warned about (a rebuilt cross-reference table, damaged objects) it may read
        // differently from the file as stored.
        if (pdf.anyWarnings())
            return std::nullopt;
        PdfStoredObjects objects(pdf);
        // The catalog and the root node as this parse holds them (qpdf reads those two): a
        // document built in memory hangs new pages there, which the walk then finds missing from
        // the file and leaves to qpdf.
        QPDFObjectHandle rootReference = pdf.getRoot().getKey("/Pages");
        if (!rootReference.isIndirect())
            return std::nullopt;
        QPDFObjectHandle root = rootReference;
        if (!root.isDictionary() || !hasType(root, "/Pages", objects) || !root.getKey("/Parent").isNull())
            return std::nullopt;

        struct Level {
            QPDFObjGen node;
            QPDFObjectHandle kids;
            int count = 0;
            int next = 0;
            Inherited inherited;
        };
        std::set<QPDFObjGen> reached{rootReference.getObjGen()};
        std::vector<Page> pages;
        Inherited rootGives;
        rootGives.take(root, objects);
        QPDFObjectHandle rootKids = objects.value(root.getKey("/Kids"));
        if (!rootKids.isArray())
            return std::nullopt;
        std::vector<Level> path{{rootReference.getObjGen(), rootKids, rootKids.getArrayNItems(), 0, rootGives}};
        while (!path.empty()) {
            Cancellation::check();
            Level& level = path.back();
            if (level.next >= level.count) {
                path.pop_back();
                continue;
            }
            QPDFObjectHandle reference = level.kids.getArrayItem(level.next++);
            QPDFObjectHandle kid = kidOf(reference, level.node, reached, objects);
            Inherited inherited = level.inherited;
            inherited.take(kid, objects);
            QPDFObjectHandle kids = objects.value(kid.getKey("/Kids"));
            if (!kids.isNull()) {
                if (!hasType(kid, "/Pages", objects) || !kids.isArray() || static_cast<int>(path.size()) > kMaxDepth)
                    return std::nullopt;
                path.push_back({reference.getObjGen(), kids, kids.getArrayNItems(), 0, inherited});
                continue;
            }
            // qpdf gives a page without a media box one of its own.
            if (!hasType(kid, "/Page", objects) || !inherited.mediaBox.isRectangle())
                return std::nullopt;
            QPDFObjectHandle annotations = objects.value(kid.getKey("/Annots"));
            pages.push_back({reference.getObjGen(), inherited.mediaBox, inherited.cropBox, inherited.rotate,
                             inherited.resources, annotations.isArray() && annotations.getArrayNItems() > 0});
        }
        return pages;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<bool> storedAnnotationsAppear(QPDF& pdf, const std::vector<QPDFObjGen>& pages)
{
    try {
        if (pdf.anyWarnings())
            return std::nullopt;
        PdfStoredObjects objects(pdf);
        for (QPDFObjGen page : pages) {
            Cancellation::check();
            QPDFObjectHandle dict = objects.read(page);
            if (!dict.isDictionary())
                return std::nullopt;
            QPDFObjectHandle annotations = objects.value(dict.getKey("/Annots"));
            if (!annotations.isArray())
                continue;
            for (int i = 0, count = annotations.getArrayNItems(); i < count; ++i) {
                QPDFObjectHandle item = annotations.getArrayItem(i);
                if (item.isIndirect() && !objects.mayHoldName(item.getObjGen(), "/AP"))
                    continue;
                QPDFObjectHandle annotation = objects.value(item);
                if (annotation.isDictionary() && annotation.hasKey("/AP"))
                    return true;
            }
        }
        return false;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<Page> listPages(QPDF& pdf, bool* stored)
{
    if (stored)
        *stored = false;
    if (!pdf.everCalledGetAllPages()) {
        if (std::optional<std::vector<Page>> pages = readStoredPages(pdf)) {
            if (stored)
                *stored = true;
            return std::move(*pages);
        }
    }
    check(pdf);
    return asPdfErrors([&] {
        std::vector<Page> pages;
        for (QPDFObjectHandle object : pdf.getAllPages()) {
            Cancellation::check();
            QPDFPageObjectHelper page(object);
            QPDFObjectHandle annotations = object.getKey("/Annots");
            pages.push_back({object.getObjGen(), page.getAttribute("/MediaBox", false), page.getAttribute("/CropBox", false),
                             page.getAttribute("/Rotate", false), page.getAttribute("/Resources", false),
                             annotations.isArray() && annotations.getArrayNItems() > 0});
        }
        return pages;
    });
}

std::vector<QPDFObjectHandle> pageObjects(QPDF& pdf)
{
    std::vector<QPDFObjectHandle> objects;
    for (const Page& page : listPages(pdf))
        objects.push_back(pdf.getObjectByObjGen(page.object));
    return objects;
}

void pushInheritedAttributes(QPDF& pdf, const std::vector<QPDFObjectHandle>& pages)
{
    static const char* const keys[] = {"/MediaBox", "/CropBox", "/Resources", "/Rotate"};
    try {
        for (QPDFObjectHandle page : pages) {
            for (const char* key : keys) {
                if (!page.getKey(key).isNull())
                    continue;
                QPDFObjectHandle node = page.getKey("/Parent");
                std::set<QPDFObjGen> climbed;
                for (int depth = 0; depth <= kMaxDepth && node.isDictionary(); ++depth) {
                    if (node.isIndirect() && !climbed.insert(node.getObjGen()).second)
                        break;
                    QPDFObjectHandle value = node.getKey(key);
                    if (!value.isNull()) {
                        if (!value.isIndirect() && !value.isScalar()) {
                            value = pdf.makeIndirectObject(value);
                            node.replaceKey(key, value);
                        }
                        page.replaceKey(key, value);
                        break;
                    }
                    node = node.getKey("/Parent");
                }
            }
        }
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}

} // namespace PdfPageTree
