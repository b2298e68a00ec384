#include "platform/pdf/detail/PdfRepeatedPageAnnotations.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Fields deeper than this are damaged or hostile: no form nests fields that far.
constexpr int kFieldDepth = 64;

// `field` as a top-level field of its own: what it inherits from its parents copied in, its full
// name as its name, no parent.
QPDFObjectHandle topLevelCopy(QPDFObjectHandle field)
{
    QPDFObjectHandle copy = field.shallowCopy();
    std::string name = field.getKey("/T").isString() ? field.getKey("/T").getUTF8Value() : std::string();
    std::set<QPDFObjGen> seen{field.getObjGen()};
    QPDFObjectHandle parent = field.getKey("/Parent");
    for (int depth = 0; depth < kFieldDepth && parent.isDictionary() && !parent.isStream(); ++depth) {
        if (parent.isIndirect() && !seen.insert(parent.getObjGen()).second)
            break;
        for (const char* key : {"/FT", "/Ff", "/V", "/DV", "/DA", "/Q", "/Opt", "/TI", "/I", "/MaxLen", "/DS", "/RV"})
            if (!copy.hasKey(key) && parent.hasKey(key))
                copy.replaceKey(key, parent.getKey(key));
        if (parent.getKey("/T").isString())
            name = parent.getKey("/T").getUTF8Value() + (name.empty() ? "" : "." + name);
        parent = parent.getKey("/Parent");
    }
    copy.removeKey("/Parent");
    if (!name.empty())
        copy.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
    return copy;
}

} // namespace

void giveOwnAnnotations(QPDF& output, QPDFObjectHandle page)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray())
        return;
    std::map<QPDFObjGen, QPDFObjectHandle> fresh; // the earlier copy's annotation → this page's own
    std::vector<QPDFObjectHandle> own;
    for (QPDFObjectHandle& annotation : annots.getArrayAsVector()) {
        if (annotation.isIndirect() && annotation.isDictionary() && !annotation.isStream()) {
            auto found = fresh.find(annotation.getObjGen());
            if (found == fresh.end())
                found = fresh.emplace(annotation.getObjGen(), output.makeIndirectObject(annotation.shallowCopy())).first;
            own.push_back(found->second);
        } else {
            own.push_back(annotation);
        }
    }
    page.replaceKey("/Annots", QPDFObjectHandle::newArray(own));

    std::map<QPDFObjGen, QPDFObjectHandle> fields; // a field of the earlier copy → this page's
    std::vector<QPDFObjectHandle> added;
    for (auto& [earlier, annotation] : fresh) {
        if (annotation.hasKey("/P"))
            annotation.replaceKey("/P", page);
        // A pop-up and its annotation, a reply and the note it answers.
        for (const char* key : {"/Popup", "/Parent", "/IRT"}) {
            QPDFObjectHandle target = annotation.getKey(key);
            if (target.isIndirect())
                if (auto found = fresh.find(target.getObjGen()); found != fresh.end())
                    annotation.replaceKey(key, found->second);
        }
        if (!annotation.getKey("/Subtype").isNameAndEquals("/Widget"))
            continue;
        QPDFObjectHandle parent = annotation.getKey("/Parent");
        if (parent.isIndirect() && parent.isDictionary() && !parent.isStream()) {
            auto found = fields.find(parent.getObjGen());
            if (found == fields.end()) {
                QPDFObjectHandle field = output.makeIndirectObject(topLevelCopy(parent));
                field.replaceKey("/Kids", QPDFObjectHandle::newArray());
                found = fields.emplace(parent.getObjGen(), field).first;
                added.push_back(field);
            }
            found->second.getKey("/Kids").appendItem(annotation);
            annotation.replaceKey("/Parent", found->second);
        } else if (annotation.hasKey("/FT") || annotation.hasKey("/T")) {
            added.push_back(annotation); // a widget that is its own field
        }
    }
    if (added.empty())
        return;
    QPDFObjectHandle root = output.getRoot();
    if (!root.getKey("/AcroForm").isDictionary())
        root.replaceKey("/AcroForm", output.makeIndirectObject(QPDFObjectHandle::newDictionary()));
    if (!root.getKey("/AcroForm").getKey("/Fields").isArray())
        root.getKey("/AcroForm").replaceKey("/Fields", QPDFObjectHandle::newArray());
    // Two copies of one field would be one field again: the new ones are renamed as qpdf names them.
    QPDFAcroFormDocumentHelper(output).addAndRenameFormFields(added);
}
