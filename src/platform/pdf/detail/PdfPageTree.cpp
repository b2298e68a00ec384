#include "platform/pdf/detail/PdfPageTree.h"

#include "platform/pdf/PdfDocument.h"

#include <qpdf/QPDF.hh>

#include <set>
#include <string>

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
