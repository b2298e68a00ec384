#include "platform/pdf/PdfOutline.h"

#include "platform/pdf/PdfDocument.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>

#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

struct ObjGenHash {
    size_t operator()(const QPDFObjGen& og) const noexcept
    {
        return std::hash<long long>()((static_cast<long long>(og.getObj()) << 16) ^ og.getGen());
    }
};

using PageIndices = std::unordered_map<QPDFObjGen, int, ObjGenHash>;

// Page objects by identity, in qpdf's page order. Built here rather than through QPDF::findPage,
// which would flatten (rewrite) the document's page tree first.
PageIndices pageIndices(PdfDocument& document)
{
    PageIndices indices;
    const std::vector<QPDFObjGen> pages = document.pageObjects();
    indices.reserve(pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        indices.emplace(pages[i], static_cast<int>(i));
    return indices;
}

// Named destinations: names in the catalog's /Dests dictionary, strings in the /Names /Dests tree.
class NamedDestinations {
public:
    explicit NamedDestinations(QPDF& pdf) : pdf_(pdf) {}

    QPDFObjectHandle resolve(QPDFObjectHandle name)
    {
        QPDFObjectHandle result = QPDFObjectHandle::newNull();
        if (name.isName()) {
            QPDFObjectHandle dests = pdf_.getRoot().getKey("/Dests");
            if (dests.isDictionary())
                result = dests.getKey(name.getName());
        } else if (name.isString()) {
            if (!treeLoaded_) {
                treeLoaded_ = true;
                QPDFObjectHandle names = pdf_.getRoot().getKey("/Names");
                QPDFObjectHandle dests = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
                tree_ = dests.isDictionary() ? std::make_unique<QPDFNameTreeObjectHelper>(dests, pdf_) : nullptr;
            }
            if (tree_)
                tree_->findObject(name.getUTF8Value(), result);
        }
        // A named destination may be stored as a dictionary whose /D is the destination.
        if (result.isDictionary())
            result = result.getKey("/D");
        return result;
    }

private:
    QPDF& pdf_;
    std::unique_ptr<QPDFNameTreeObjectHelper> tree_;
    bool treeLoaded_ = false;
};

// The page object a destination names, or null: an explicit destination is an array whose first
// element is the page; a name or string is looked up among the named destinations.
QPDFObjectHandle destinationPage(NamedDestinations& named, QPDFObjectHandle destination)
{
    if (destination.isName() || destination.isString())
        destination = named.resolve(destination);
    if (destination.isArray() && destination.getArrayNItems() > 0)
        return destination.getArrayItem(0);
    return QPDFObjectHandle::newNull();
}

std::optional<int> pageIndexOf(const PageIndices& indices, QPDFObjectHandle page)
{
    // A remote go-to names its page by number, and only indirect page objects are in the page tree.
    if (!page.isIndirect() || !page.isDictionary())
        return std::nullopt;
    const auto found = indices.find(page.getObjGen());
    if (found == indices.end())
        return std::nullopt; // not a page of this document
    return found->second;
}

} // namespace

QList<PdfOutlineItem> topLevelOutline(PdfDocument& document)
{
    try {
        QPDF& pdf = document.qpdf();
        QList<PdfOutlineItem> items;
        QPDFObjectHandle root = pdf.getRoot().getKey("/Outlines");
        if (!root.isDictionary())
            return items;
        const PageIndices indices = pageIndices(document);
        NamedDestinations named(pdf);
        // Only the /First … /Next chain of the root is walked; children are never read. A chain
        // that comes back to an item it passed is cut there.
        std::set<QPDFObjGen> seen;
        for (QPDFObjectHandle item = root.getKey("/First"); item.isDictionary(); item = item.getKey("/Next")) {
            if (item.isIndirect() && !seen.insert(item.getObjGen()).second)
                break;
            QPDFObjectHandle page = destinationPage(named, item.getKey("/Dest"));
            if (page.isNull()) {
                QPDFObjectHandle action = item.getKey("/A");
                if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
                    page = destinationPage(named, action.getKey("/D"));
            }
            QPDFObjectHandle title = item.getKey("/Title");
            PdfOutlineItem entry;
            if (title.isString())
                entry.label = QString::fromStdString(title.getUTF8Value());
            entry.pageIndex = pageIndexOf(indices, page);
            items.append(std::move(entry));
            if (!item.isIndirect())
                break; // a direct item cannot be told apart from itself; one is enough
        }
        return items;
    } catch (const PdfError&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}
