#include "platform/pdf/PdfPageCopies.h"

#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/async/ThreadBudget.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/detail/CompressionPool.h"
#include "platform/pdf/detail/PdfObjectCopier.h"
#include "platform/pdf/detail/PdfPageTree.h"
#include "platform/pdf/detail/PdfStoredObjects.h"
#include "platform/pdf/detail/PdfStoredText.h"
#include "platform/pdf/detail/PdfStoredValue.h"
#include "platform/pdf/detail/PdfRepeatedPageAnnotations.h"
#include "platform/pdf/detail/PdfSerializer.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace {

enum class Target { none, kept, dropped };

// What a link's /Dest or /A becomes: `none` unchanged, `kept` replaced by `value` (or, where pages
// are written as stored, by `text`: stored text of the source), `dropped` gone (and a link with it).
struct Outcome {
    Target target = Target::none;
    QPDFObjectHandle value;
    std::string text;
};

// Outcomes by the stored text of the value they come from.
using Outcomes = std::unordered_map<std::string, Outcome, PdfStoredObjects::TextHash, std::equal_to<>>;

struct Source {
    QPDF* pdf = nullptr;
    const std::vector<QPDFObjectHandle>* pages = nullptr; // the document's own list (never a walk of qpdf's)
    bool hasForm = false;
    bool atOnce = false; // its outputs are written on other threads: stream data is taken at once
    std::map<QPDFObjGen, QPDFObjectHandle> copies;     // source page → its first copy in the output
    std::optional<QPDFNameTreeObjectHelper> names;     // /Root/Names/Dests, looked up on first use
    bool namesLoaded = false;
    // Every name of the tree, read in one pass once links have asked for many: a lookup in qpdf's
    // tree walks its nodes again each time, which cost a manual with thousands of links more
    // than copying their pages.
    std::optional<std::unordered_map<std::string, QPDFObjectHandle>> allNames;
    int lookups = 0;
    PdfStoredObjects* stored = nullptr; // reads its objects as stored, where its pages are written so
    // Objects read as stored, kept while its form is planned: a field is looked at several times.
    std::map<QPDFObjGen, QPDFObjectHandle>* kept = nullptr;
    // Where links of pages written as stored lead, by the stored text of their /Dest and their /A:
    // a manual's links often name what another link names too.
    Outcomes destinations, actions;

    // `value`, or the object it refers to, as this source's objects are read.
    QPDFObjectHandle read(QPDFObjectHandle value)
    {
        if (!stored)
            return value;
        if (!kept || !value.isIndirect())
            return stored->valueOrResolved(value);
        auto [found, added] = kept->try_emplace(value.getObjGen());
        if (added)
            found->second = stored->valueOrResolved(value);
        return found->second;
    }
};

// Lookups in a tree before it is read whole.
constexpr int kLookupsBeforeReadingAllNames = 64;

// The destination `name` stands for in the source's name tree; false when the tree has none.
bool findName(Source& source, const std::string& name, QPDFObjectHandle& found)
{
    if (!source.names)
        return false;
    if (!source.allNames && ++source.lookups > kLookupsBeforeReadingAllNames) {
        std::unordered_map<std::string, QPDFObjectHandle> all;
        for (auto& [key, value] : *source.names) {
            Cancellation::check();
            all.emplace(key, value); // the first of a name listed twice, as a lookup finds it
        }
        source.allNames = std::move(all);
    }
    if (source.allNames) {
        const auto entry = source.allNames->find(name);
        if (entry == source.allNames->end())
            return false;
        found = entry->second;
        return true;
    }
    return source.names->findObject(name, found);
}

// The explicit destination array a destination stands for: named destinations are looked up in
// the source's name tree (strings) or its /Dests dictionary (names), and a destination dictionary
// gives its /D. Null when it cannot be resolved.
QPDFObjectHandle explicitDestination(Source& source, QPDFObjectHandle dest)
{
    for (int depth = 0; depth < 4; ++depth) {
        dest = source.read(dest);
        if (dest.isArray())
            return dest;
        if (dest.isDictionary()) {
            dest = dest.getKey("/D");
            continue;
        }
        QPDFObjectHandle root = source.pdf->getRoot();
        if (dest.isString() && source.stored) {
            dest = source.stored->namedDestination(dest.getUTF8Value());
            continue;
        }
        if (dest.isString()) {
            if (!source.namesLoaded) {
                source.namesLoaded = true;
                QPDFObjectHandle tree = root.getKey("/Names").isDictionary() ? root.getKey("/Names").getKey("/Dests")
                                                                             : QPDFObjectHandle::newNull();
                if (tree.isDictionary())
                    source.names.emplace(tree, *source.pdf);
            }
            QPDFObjectHandle found;
            if (!findName(source, dest.getUTF8Value(), found))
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
        // A copy goes into an output document; pages written as stored only have it written out.
        items.push_back(source.stored ? item : item.shallowCopy());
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

Outcome destinationOutcome(Source& source, QPDFObjectHandle dest)
{
    Outcome outcome;
    outcome.target = remapDestination(source, dest, outcome.value) == Target::kept ? Target::kept : Target::dropped;
    return outcome;
}

// The same for `sourceAction` (the source's /A, read), where `action` is the /A the written
// annotation has.
Outcome actionOutcome(Source& source, QPDFObjectHandle sourceAction, QPDFObjectHandle action)
{
    if (!isLocalGoTo(sourceAction))
        return {};
    QPDFObjectHandle rewritten;
    if (remapDestination(source, sourceAction.getKey("/D"), rewritten) != Target::kept || !action.isDictionary())
        return {Target::dropped, {}};
    // A fresh action: the written one may be shared with other annotations, or be the source's
    // own where pages are written as stored.
    QPDFObjectHandle edited = action.shallowCopy();
    edited.replaceKey("/D", rewritten);
    return {Target::kept, edited};
}

// Adds what `outcome` changes in entry `key` to `changes` (or `stored`, for its text); false when
// the annotation goes.
bool applyOutcome(const Outcome& outcome, const char* key, bool isLink, PdfAnnotationChanges& changes,
                  PdfStoredChanges* stored = nullptr)
{
    if (outcome.target == Target::kept) {
        if (stored && !outcome.text.empty())
            stored->emplace_back(key, outcome.text);
        else
            changes.emplace_back(key, outcome.value);
    } else if (outcome.target == Target::dropped) {
        if (isLink)
            return false;
        changes.emplace_back(key, QPDFObjectHandle::newNull());
    }
    return true;
}

// The entries that point annotation `from` (its destination or GoTo action) at the written page,
// each key with its new value (null: the key goes), where `action` is the /A the written annotation
// has; nullopt when the annotation leads out of the output and is to be dropped.
std::optional<PdfAnnotationChanges> remapAnnotation(Source& source, QPDFObjectHandle from, QPDFObjectHandle action,
                                                    QPDFObjectHandle page)
{
    PdfAnnotationChanges changes;
    if (from.hasKey("/P"))
        changes.emplace_back("/P", page);
    const bool isLink = from.getKey("/Subtype").isNameAndEquals("/Link");
    if (from.hasKey("/Dest") && !applyOutcome(destinationOutcome(source, from.getKey("/Dest")), "/Dest", isLink, changes))
        return std::nullopt;
    if (!applyOutcome(actionOutcome(source, source.read(from.getKey("/A")), action), "/A", isLink, changes))
        return std::nullopt;
    return changes;
}

// Fields deeper than this are damaged or hostile: no form nests fields that far.
constexpr int kFieldDepth = 64;

// Reads a value of a source: itself, or the object it refers to (Source::read).
using Reader = std::function<QPDFObjectHandle(QPDFObjectHandle)>;

// The top-level field of widget `annotation` (itself when it has no parent), a reference; a
// direct null when its parents are damaged (not dictionaries, a loop, too deep).
QPDFObjectHandle topField(QPDFObjectHandle annotation, const Reader& read)
{
    QPDFObjectHandle field = annotation;
    std::set<QPDFObjGen> seen{annotation.getObjGen()};
    for (int depth = 0; depth < kFieldDepth; ++depth) {
        QPDFObjectHandle parent = read(field).getKey("/Parent");
        if (read(parent).isNull())
            return field;
        if (!parent.isIndirect() || !seen.insert(parent.getObjGen()).second)
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle value = read(parent);
        if (!value.isDictionary() || value.isStream())
            return QPDFObjectHandle::newNull();
        field = parent;
    }
    return QPDFObjectHandle::newNull();
}

// What the output keeps of a source's form: the top-level fields of the listed pages' widgets.
// Widgets elsewhere in those fields stay behind, and so do widgets whose field is damaged.
struct FormPlan {
    std::vector<QPDFObjectHandle> fields; // top-level fields of the source, in order of first use
    std::vector<QPDFObjectHandle> leftOut; // widgets and kids that stay behind
    // Kept fields (as read) whose kids lose some that stay behind, with the kids they keep.
    std::vector<std::pair<QPDFObjectHandle, std::vector<QPDFObjectHandle>>> pruned;
    // Something only a copy handles as the copy path does: a damaged field, a kid that is no field
    // dictionary, a kid held directly, twice or by a field it does not name as its parent.
    bool irregular = false;
};

// `mayBeWidget` (when set) tells annotations that need not be read to know they are no widgets.
FormPlan planForm(const std::vector<QPDFObjectHandle>& pages, const Reader& read,
                  const std::function<bool(QPDFObjGen)>& mayBeWidget = {})
{
    FormPlan plan;
    std::set<QPDFObjGen> listed, tops;
    std::vector<std::vector<QPDFObjectHandle>> annotations;
    for (QPDFObjectHandle page : pages) {
        QPDFObjectHandle annots = read(read(page).getKey("/Annots"));
        annotations.push_back(annots.isArray() ? annots.getArrayAsVector() : std::vector<QPDFObjectHandle>{});
        for (QPDFObjectHandle& annot : annotations.back())
            if (annot.isIndirect())
                listed.insert(annot.getObjGen());
    }
    for (std::vector<QPDFObjectHandle>& annots : annotations) {
        for (QPDFObjectHandle& annot : annots) {
            if (!annot.isIndirect() || (mayBeWidget && !mayBeWidget(annot.getObjGen())))
                continue;
            QPDFObjectHandle value = read(annot);
            if (!value.isDictionary() || value.isStream())
                continue;
            // Only widgets belong to fields (a pop-up's /Parent is the annotation it belongs to).
            if (!read(value.getKey("/Subtype")).isNameAndEquals("/Widget")
                || (read(value.getKey("/Parent")).isNull() && read(value.getKey("/FT")).isNull()))
                continue;
            QPDFObjectHandle top = topField(annot, read);
            // A field is a reference, a damaged one a direct null: asking qpdf whether the
            // reference is null would have it parse the field's whole object stream.
            if (!top.isIndirect()) {
                plan.leftOut.push_back(annot); // a damaged field is left out
                plan.irregular = true;
                continue;
            }
            if (tops.insert(top.getObjGen()).second)
                plan.fields.push_back(top);
        }
    }
    // Walk the kept fields down (no recursion: kids are queued): widgets on pages not listed stay
    // behind, as do kids that are no fields at all.
    std::vector<QPDFObjectHandle> queue(plan.fields.begin(), plan.fields.end());
    std::set<QPDFObjGen> seen(tops);
    while (!queue.empty()) {
        QPDFObjectHandle field = queue.back();
        queue.pop_back();
        QPDFObjectHandle value = read(field);
        QPDFObjectHandle kids = read(value.getKey("/Kids"));
        if (!kids.isArray())
            continue;
        std::vector<QPDFObjectHandle> kept;
        bool prunes = false;
        for (QPDFObjectHandle& kid : kids.getArrayAsVector()) {
            if (!kid.isIndirect() || !seen.insert(kid.getObjGen()).second) {
                plan.irregular = true;
                kept.push_back(kid);
                continue;
            }
            QPDFObjectHandle kidValue = read(kid);
            if (!kidValue.isDictionary() || kidValue.isStream()) {
                plan.leftOut.push_back(kid);
                plan.irregular = true;
                prunes = true;
                continue;
            }
            QPDFObjectHandle parent = kidValue.getKey("/Parent");
            if (!parent.isIndirect() || parent.getObjGen() != field.getObjGen())
                plan.irregular = true;
            const bool widget = read(kidValue.getKey("/Subtype")).isNameAndEquals("/Widget") || !read(kidValue.getKey("/Rect")).isNull();
            if (widget && listed.count(kid.getObjGen()) == 0) {
                plan.leftOut.push_back(kid);
                prunes = true;
            } else {
                kept.push_back(kid);
                queue.push_back(kid);
            }
        }
        if (prunes)
            plan.pruned.emplace_back(field, std::move(kept));
    }
    return plan;
}

// The copied fields' kid lists without the kids left behind (null in the copy).
void dropMissingKids(const std::vector<QPDFObjectHandle>& fields)
{
    std::vector<QPDFObjectHandle> queue(fields.begin(), fields.end());
    std::set<QPDFObjGen> seen;
    while (!queue.empty()) {
        QPDFObjectHandle field = queue.back();
        queue.pop_back();
        if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second))
            continue;
        QPDFObjectHandle kids = field.getKey("/Kids");
        if (!kids.isArray())
            continue;
        std::vector<QPDFObjectHandle> kept;
        for (QPDFObjectHandle& kid : kids.getArrayAsVector())
            if (kid.isDictionary())
                kept.push_back(kid);
        queue.insert(queue.end(), kept.begin(), kept.end());
        if (kept.empty())
            field.removeKey("/Kids");
        else if (static_cast<int>(kept.size()) != kids.getArrayNItems())
            field.replaceKey("/Kids", QPDFObjectHandle::newArray(kept));
    }
}

// Gives the output's form the copied fields of one source and what they inherit from its form.
void addFields(PdfObjectCopier& copier, QPDF& output, Source& source, const std::vector<QPDFObjectHandle>& fields)
{
    const bool atOnce = source.atOnce;
    QPDFObjectHandle from = source.pdf->getRoot().getKey("/AcroForm");
    QPDFObjectHandle root = output.getRoot();
    QPDFObjectHandle form = root.getKey("/AcroForm");
    const bool first = !form.isDictionary();
    if (first) {
        form = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/AcroForm", form);
    }
    std::vector<QPDFObjectHandle> copies;
    for (const QPDFObjectHandle& field : fields) {
        QPDFObjectHandle copy = copier.copy(field, atOnce);
        if (copy.isDictionary())
            copies.push_back(copy);
    }
    dropMissingKids(copies);
    if (!from.isDictionary())
        from = QPDFObjectHandle::newDictionary();

    // Default appearance and quadding are inherited from the form: where this source's differ
    // from the output's, its top-level fields carry their own.
    for (const char* key : {"/DA", "/Q"}) {
        QPDFObjectHandle value = from.getKey(key);
        if (first) {
            if (!value.isNull())
                form.replaceKey(key, copier.copy(value, atOnce));
            continue;
        }
        if (value.isNull() || value.unparse() == form.getKey(key).unparse())
            continue;
        for (QPDFObjectHandle& copy : copies)
            if (!copy.hasKey(key))
                copy.replaceKey(key, copier.copy(value, atOnce));
    }
    // Resources named by default appearances: the first source's names win, others add theirs.
    QPDFObjectHandle resources = from.getKey("/DR");
    if (resources.isDictionary()) {
        QPDFObjectHandle copied = copier.copy(resources, atOnce);
        QPDFObjectHandle into = form.getKey("/DR");
        if (!into.isDictionary()) {
            form.replaceKey("/DR", copied);
        } else {
            if (into.isIndirect())
                into = into.shallowCopy();
            for (auto& [category, named] : copied.getDictAsMap()) {
                QPDFObjectHandle existing = into.getKey(category);
                if (!existing.isDictionary() || !named.isDictionary()) {
                    if (existing.isNull())
                        into.replaceKey(category, named);
                    continue;
                }
                existing = existing.shallowCopy();
                for (auto& [name, value] : named.getDictAsMap())
                    if (!existing.hasKey(name))
                        existing.replaceKey(name, value);
                into.replaceKey(category, existing);
            }
            form.replaceKey("/DR", into);
        }
    }
    if (from.getKey("/NeedAppearances").isBool() && from.getKey("/NeedAppearances").getBoolValue())
        form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    if (!form.getKey("/Fields").isArray())
        form.replaceKey("/Fields", QPDFObjectHandle::newArray());
    // Fields of two files may share a name, which would make them one field: the later ones are
    // renamed, as qpdf names them.
    QPDFAcroFormDocumentHelper(output).addAndRenameFormFields(copies);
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
            PdfDocument& document = *documents[static_cast<size_t>(index)];
            source.pdf = &document.qpdf();
            // A copied page leaves its parents behind: what it inherits must be on the page itself.
            document.pushInheritedAttributesToPages();
            source.pages = &document.pageObjectHandles();
            source.hasForm = source.pdf->getRoot().getKey("/AcroForm").isDictionary();
            source.atOnce = documents[static_cast<size_t>(index)]->copiesStreamDataAtOnce();
        }
        return source;
    };

    // Our own copier, one bounded walk for every writer; each page dictionary is made first, so a
    // link to a page copied later leads to its copy.
    PdfObjectCopier copier(output);
    struct Placed {
        Source* source;
        QPDFObjectHandle from;
        QPDFObjectHandle to;
        bool repeated = false; // the source page was copied before in this output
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
        QPDFObjectHandle to = output.makeIndirectObject(QPDFObjectHandle::newDictionary());
        const bool first = source.copies.emplace(from.getObjGen(), to).second;
        if (first)
            copier.map(from, to);
        placed.push_back({&source, from, to, !first});
    }

    std::vector<QPDF*> order; // sources in first use
    std::map<Source*, std::vector<QPDFObjectHandle>> formPages;
    for (Placed& page : placed) {
        if (std::find(order.begin(), order.end(), page.source->pdf) == order.end())
            order.push_back(page.source->pdf);
        if (page.source->hasForm)
            formPages[page.source].push_back(page.from);
    }
    std::map<Source*, FormPlan> plans;
    for (auto& [source, from] : formPages) {
        FormPlan plan = planForm(from, [](QPDFObjectHandle value) { return value; });
        for (const QPDFObjectHandle& object : plan.leftOut)
            copier.map(object, QPDFObjectHandle());
        plans.emplace(source, std::move(plan));
    }

    for (Placed& page : placed) {
        QPDFObjectHandle resources = page.from.getKey("/Resources");
        const bool atOnce = page.source->atOnce;
        for (auto& [key, value] : page.from.getDictAsMap()) {
            if (key == "/Parent" || value.isNull())
                continue;
            if (key == "/Contents") {
                // Only streams are contents: an entry naming a missing object (null) or anything
                // else is dropped, and a page left with none has no /Contents.
                std::vector<QPDFObjectHandle> streams;
                for (QPDFObjectHandle& stream : value.isArray() ? value.getArrayAsVector() : std::vector{value})
                    if (stream.isStream())
                        streams.push_back(copier.copyContents(stream, resources, atOnce));
                if (value.isStream())
                    page.to.replaceKey(key, streams.front());
                else if (!streams.empty())
                    page.to.replaceKey(key, QPDFObjectHandle::newArray(streams));
            } else {
                page.to.replaceKey(key, copier.copy(value, atOnce));
            }
        }
        page.to.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        output.addPage(page.to, false);
        if (hooks.afterPage)
            hooks.afterPage();
    }

    std::vector<QPDFObjectHandle> layers;
    for (QPDF* pdf : order) {
        for (Source& source : sources) {
            if (source.pdf != pdf)
                continue;
            if (auto plan = plans.find(&source); plan != plans.end())
                addFields(copier, output, source, plan->second.fields);
            layers.push_back(copyOptionalContent(copier, *pdf, source.atOnce));
            break;
        }
    }
    setOptionalContent(output, layers);

    for (Placed& page : placed) {
        if (page.repeated)
            giveOwnAnnotations(output, page.to);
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
                std::optional<PdfAnnotationChanges> changes =
                    remapAnnotation(*page.source, from[i], to[i].getKey("/A"), page.to);
                if (!changes)
                    continue;
                for (auto& [key, value] : *changes) {
                    if (value.isNull())
                        to[i].removeKey(key);
                    else
                        to[i].replaceKey(key, value);
                }
                kept.push_back(to[i]);
            } else {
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

namespace {

// The one source of `pages`, when its listed pages can be written as they are stored: no form in
// the source unless `withForm` (the caller then writes its form, see writtenForm), and content that
// names its resources by legal names.
// Annotations are rewritten on the way out (storedAnnotations).
PdfDocument* storedPagesSource(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                               bool withForm)
{
    if (pages.empty())
        return nullptr;
    const int index = pages.front().source;
    if (index < 0 || static_cast<size_t>(index) >= sources.size() || sources[static_cast<size_t>(index)] == nullptr)
        return nullptr;
    PdfDocument* source = sources[static_cast<size_t>(index)];
    if (source->hasForm() && !withForm)
        return nullptr;
    bool plain = true;
    mappedQpdfErrors([&] {
        const std::vector<QPDFObjectHandle>& all = source->pageObjectHandles();
        // Read as the pages will be written: qpdf would keep every object stream a page touches.
        PdfStoredObjects* stored = source->storedObjects();
        const auto read = [&](QPDFObjectHandle value) { return stored ? stored->valueOrResolved(value) : value; };
        std::set<QPDFObjGen> checkedResources, checkedFonts;
        // A page listed twice needs annotations of its own for its second place: a copy.
        std::vector<bool> listed(all.size(), false);
        for (const PdfPageCopy& page : pages) {
            Cancellation::check(); // reading a page may parse a whole object stream
            if (page.source != index || page.pageIndex < 0 || static_cast<size_t>(page.pageIndex) >= all.size()
                || listed[static_cast<size_t>(page.pageIndex)]) {
                plain = false;
                return;
            }
            listed[static_cast<size_t>(page.pageIndex)] = true;
            QPDFObjectHandle object = read(all[static_cast<size_t>(page.pageIndex)]);
            // Contents that are not all streams are cleaned by the copy.
            QPDFObjectHandle contents = read(object.getKey("/Contents"));
            if (contents.isArray()) {
                for (QPDFObjectHandle& stream : contents.getArrayAsVector())
                    plain = plain && read(stream).isStream();
            } else {
                plain = contents.isNull() || contents.isStream();
            }
            if (!plain)
                return;
            // Content naming resources by stray-'#' names needs its names rewritten by the copier.
            QPDFObjectHandle resources = PdfPageTree::inheritedResources(object, read);
            if ((!resources.isIndirect() || checkedResources.insert(resources.getObjGen()).second)
                && PdfObjectCopier::hasStrayNames(resources, stored, &checkedFonts)) {
                plain = false;
                return;
            }
        }
    });
    return plain ? source : nullptr;
}

// What storedAnnotations makes of a link stored plainly, told from its stored text: `read` false
// where the text does not tell (the link is then read whole), else its changes, or nullopt where it
// goes. Only its /P, /Subtype, /Dest and /A matter; the writer copies the rest from its text. Each
// /Dest and /A is parsed and followed once per text it holds: a manual has tens of thousands of
// links to a few thousand destinations. Throws PdfStoredObjects::Irregular.
struct StoredLink {
    bool read = false;
    std::optional<PdfAnnotationChanges> changes;
    PdfStoredChanges storedChanges;
};

// The text of a value of `bytes` from `begin` (past white space) to `end`.
std::string_view valueText(std::string_view bytes, size_t begin, size_t end)
{
    begin = PdfStoredText::skipSpace(bytes, begin);
    return bytes.substr(begin, end - begin);
}

// What explicit destination `array` (an array's stored text) becomes, told from its text as
// remapDestination tells it from its value; nothing where the text does not tell plainly.
std::optional<Outcome> storedArrayOutcome(Source& source, std::string_view array)
{
    const std::optional<PdfStoredValue> value = scanStoredValue(array, 0);
    if (!value || value->begin != 0 || value->end != array.size() || array.front() != '['
        || array.find('%') != std::string_view::npos)
        return std::nullopt;
    // The page: a reference, or a page number where a page object belongs.
    const size_t first = PdfStoredText::skipSpace(array, 1);
    const bool pageReference = !value->places.empty() && value->places.front().start == first;
    QPDFObjGen page;
    size_t rest = first;
    if (pageReference) {
        page = value->places.front().reference;
        rest = value->places.front().end;
    } else {
        rest = PdfStoredText::regularEnd(array, first);
        long long index = 0;
        if (!PdfStoredText::integer(array.substr(first, rest - first), index))
            return std::nullopt;
        if (index < 0 || index >= static_cast<long long>(source.pages->size()))
            return Outcome{Target::dropped, {}, {}};
        page = (*source.pages)[static_cast<size_t>(index)].getObjGen();
    }
    if (source.copies.count(page) == 0)
        return Outcome{Target::dropped, {}, {}};
    // The view after it when it is all names, numbers and nulls; else the whole page.
    std::string_view view = array.substr(rest, array.size() - 1 - rest);
    bool scalars = value->places.size() == (pageReference ? 1u : 0u);
    for (size_t p = PdfStoredText::skipSpace(view, 0); scalars && p < view.size(); p = PdfStoredText::skipSpace(view, p)) {
        const size_t start = p;
        if (view[p] == '/') {
            p = PdfStoredText::regularEnd(view, p + 1);
            continue;
        }
        p = PdfStoredText::regularEnd(view, p);
        const std::string_view word = view.substr(start, p - start);
        long long number = 0;
        scalars = !word.empty() && (word == "null" || PdfStoredText::integer(word, number) || PdfStoredText::isReal(word));
    }
    if (!scalars || PdfStoredText::skipSpace(view, 0) == view.size())
        view = "/Fit";
    Outcome outcome{Target::kept, {}, {}};
    outcome.text = "[" + std::to_string(page.getObj()) + ' ' + std::to_string(page.getGen()) + " R ";
    outcome.text += view;
    outcome.text += ']';
    return outcome;
}

// What destination `dest` (its stored text: an explicit one, or a name the source's name tree
// holds) becomes, told from stored text; nothing where that does not tell plainly.
std::optional<Outcome> storedDestinationOutcome(Source& source, std::string_view dest)
{
    if (dest.empty())
        return std::nullopt;
    if (dest.front() == '[')
        return storedArrayOutcome(source, dest);
    // A name of plain characters, which stand for themselves in any encoding the tree's keys use.
    if (dest.front() != '(' || dest.back() != ')')
        return std::nullopt;
    const std::string_view name = dest.substr(1, dest.size() - 2);
    if (!PdfStoredText::isPlainString(name))
        return std::nullopt;
    const PdfStoredObjects::NamedPlace named = source.stored->namedDestinationPlace(name);
    if (!named.found)
        return Outcome{Target::dropped, {}, {}};
    if (named.object.getObj() == 0)
        return std::nullopt;
    const std::optional<PdfStoredObjects::Text> text = source.stored->storedText(named.object);
    if (!text)
        return std::nullopt;
    const std::optional<PdfStoredValue> value =
        scanStoredValue(text->bytes, text->offset, text->own ? std::optional(named.object) : std::nullopt);
    if (!value)
        return std::nullopt;
    if (!value->dictionary)
        return storedArrayOutcome(source, value->bytes.substr(value->begin, value->end - value->begin));
    for (const PdfStoredValue::Entry& entry : value->entries)
        if (entry.name(value->bytes) == "/D")
            return storedArrayOutcome(source, valueText(value->bytes, entry.value, entry.end));
    return std::nullopt;
}

// What action `action` (a dictionary's stored text) becomes, told from stored text; nothing where
// that does not tell plainly.
std::optional<Outcome> storedActionOutcome(Source& source, std::string_view action)
{
    const std::optional<PdfStoredValue> value = scanStoredValue(action, 0);
    if (!value || !value->dictionary || value->end != action.size())
        return std::nullopt;
    std::string_view type, dest;
    for (const PdfStoredValue::Entry& entry : value->entries) {
        const std::string_view key = entry.name(action);
        if (key == "/S")
            type = valueText(action, entry.value, entry.end);
        else if (key == "/D")
            dest = valueText(action, entry.value, entry.end);
    }
    if (type.empty() || PdfStoredText::isDigit(type.front()) || dest == "null")
        return std::nullopt; // a reference, or what means no entry
    if (type != "/GoTo" || dest.empty())
        return Outcome{};
    std::optional<Outcome> outcome = storedDestinationOutcome(source, dest);
    if (!outcome || outcome->target != Target::kept)
        return outcome;
    std::string text = "<<";
    for (const PdfStoredValue::Entry& entry : value->entries) {
        if (entry.name(action) == "/D")
            continue;
        text += ' ';
        text += action.substr(entry.key, entry.end - entry.key);
    }
    text += " /D ";
    text += outcome->text;
    text += " >>";
    outcome->text = std::move(text);
    return outcome;
}

StoredLink storedLink(Source& source, QPDFObjGen og, QPDFObjectHandle page)
{
    if (source.pdf->isEncrypted()) // its strings are stored encrypted
        return {};
    const std::optional<PdfStoredObjects::Text> text = source.stored->storedText(og);
    if (!text)
        return {};
    const std::optional<PdfStoredValue> value =
        scanStoredValue(text->bytes, text->offset, text->own ? std::optional(og) : std::nullopt);
    if (!value || !value->dictionary)
        return {};
    const std::string_view bytes = value->bytes;
    // An entry's value as stored, and whether it holds one (neither null nor a reference to none).
    struct Entry {
        std::string_view text;
        size_t begin = 0;
        size_t end = 0;
        bool present = false;
        bool reference = false;
    };
    Entry parent, subtype, dest, action;
    for (const PdfStoredValue::Entry& entry : value->entries) {
        const std::string_view key = entry.name(bytes);
        Entry* found = key == "/P"         ? &parent
                       : key == "/Subtype" ? &subtype
                       : key == "/Dest"    ? &dest
                       : key == "/A"       ? &action
                                           : nullptr;
        if (!found)
            continue;
        found->begin = PdfStoredText::skipSpace(bytes, entry.value);
        found->end = entry.end;
        found->text = bytes.substr(found->begin, found->end - found->begin);
        found->present = found->text != "null";
        for (const PdfStoredValue::Place& place : value->places) {
            if (!place.null && place.start == found->begin) {
                found->reference = true;
                found->present = !source.stored->isNull(place.reference);
                break;
            }
        }
    }
    if (subtype.reference)
        return {};
    const bool isLink = subtype.text == "/Link";
    // What the entry's text leads to, worked out on first sight; null where it must be read.
    const auto outcome = [&](Outcomes& outcomes, const Entry& entry, bool isAction) -> const Outcome* {
        if (const auto known = outcomes.find(entry.text); known != outcomes.end())
            return &known->second;
        if (!entry.reference) {
            std::optional<Outcome> stored =
                isAction ? storedActionOutcome(source, entry.text) : storedDestinationOutcome(source, entry.text);
            if (stored)
                return &outcomes.emplace(std::string(entry.text), std::move(*stored)).first->second;
        }
        const std::optional<QPDFObjectHandle> item = parseStoredValue(bytes.substr(0, entry.end), entry.begin, *source.pdf);
        if (!item)
            return nullptr;
        Outcome made;
        if (isAction) {
            const QPDFObjectHandle read = source.read(*item);
            made = actionOutcome(source, read, read);
        } else {
            made = destinationOutcome(source, *item);
        }
        return &outcomes.emplace(std::string(entry.text), std::move(made)).first->second;
    };
    StoredLink link{true, PdfAnnotationChanges{}};
    if (parent.present)
        link.changes->emplace_back("/P", page);
    for (auto [entry, outcomes, key] : {std::tuple{&dest, &source.destinations, "/Dest"}, std::tuple{&action, &source.actions, "/A"}}) {
        if (!entry->present)
            continue;
        const Outcome* found = outcome(*outcomes, *entry, entry == &action);
        if (!found)
            return {};
        if (!applyOutcome(*found, key, isLink, *link.changes, &link.storedChanges)) {
            link.changes.reset();
            return link;
        }
    }
    return link;
}

// The annotations of stored page `page` (`dictionary` as read) as a copy of it would have them (see
// remapAnnotation), for pages of `source` written as stored: links into the written pages lead
// there, others go.
// Widgets of `form` are written as it gives them, with their fields (and perhaps released since).
std::vector<PdfWrittenAnnotation> storedAnnotations(Source& source, QPDFObjectHandle page, QPDFObjectHandle dictionary,
                                                    const PdfWrittenForm* form)
{
    std::vector<PdfWrittenAnnotation> written;
    QPDFObjectHandle annots = source.read(dictionary.getKey("/Annots"));
    if (!annots.isArray())
        return written;
    for (QPDFObjectHandle& annot : annots.getArrayAsVector()) {
        if (form && annot.isIndirect() && form->changes.count(annot.getObjGen()) > 0) {
            written.push_back({annot, {}, {}});
            continue;
        }
        if (source.stored && annot.isIndirect()) {
            StoredLink link;
            try {
                link = storedLink(source, annot.getObjGen(), page);
            } catch (const PdfStoredObjects::Irregular&) {
            }
            if (link.read) {
                if (link.changes)
                    written.push_back({annot, std::move(*link.changes), {}, std::move(link.storedChanges)});
                continue;
            }
        }
        QPDFObjectHandle value = source.read(annot);
        if (!value.isDictionary() || value.isStream())
            continue;
        if (std::optional<PdfAnnotationChanges> changes =
                remapAnnotation(source, value, source.read(value.getKey("/A")), page))
            written.push_back({annot, std::move(*changes), value});
    }
    return written;
}

// What the parts written so far brought into the file's form, in the file's order.
struct FormJoin {
    std::set<std::string> names; // full names of their fields
    bool first = true;           // no part brought a form yet
    QPDFObjectHandle da, q;      // the first form's, as read
};

// A part's form as read from its one source, before the parts' forms are joined: read on the
// source's own thread, so parts of different sources are read side by side.
struct ReadForm {
    std::map<QPDFObjGen, QPDFObjectHandle> kept; // the objects read, kept for joining and writing
    Source source;
    FormPlan plan;
    std::optional<PdfWrittenForm> written; // without what joining adds; nullopt: not written so
    std::map<QPDFObjGen, std::vector<QPDFObjectHandle>> keptKids; // kids of pruned fields
};

// Reads the form pages `pages` of `form.source` bring where they are written as stored: the
// fields of their widgets, with kids left behind, and the changes their widgets are written with
// (widgets are written with their fields, before their pages). Leaves `form.written` empty for a
// form only a copy writes as the copy path does: signatures, an irregular field tree (see
// FormPlan), or a /DA or /Q kept as an object of its own.
void readForm(ReadForm& read, const std::vector<QPDFObjectHandle>& pages)
{
    Source& source = read.source;
    const Reader value = [&](QPDFObjectHandle object) { return source.read(object); };
    QPDFObjectHandle form = value(source.pdf->getRoot().getKey("/AcroForm"));
    if (!form.isDictionary() || !value(form.getKey("/SigFlags")).isNull() || form.getKey("/DA").isIndirect()
        || form.getKey("/Q").isIndirect())
        return;
    // Most of a manual's annotations are links: those are not even parsed.
    const auto mayBeWidget = [&](QPDFObjGen og) {
        try {
            return !source.stored || source.stored->mayHoldName(og, "/Widget");
        } catch (const PdfStoredObjects::Irregular&) {
            return true; // parsed through qpdf then, as every object once qpdf has warned
        }
    };
    read.plan = planForm(pages, value, mayBeWidget);
    if (read.plan.irregular)
        return;
    PdfWrittenForm& written = read.written.emplace();
    written.fields = read.plan.fields;
    written.form = form;
    for (auto& [field, kids] : read.plan.pruned) {
        written.changes[field.getObjGen()].emplace_back(
            "/Kids", kids.empty() ? QPDFObjectHandle::newNull() : QPDFObjectHandle::newArray(kids));
        read.keptKids.emplace(field.getObjGen(), std::move(kids));
    }
    for (const QPDFObjectHandle& page : pages) {
        Cancellation::check();
        QPDFObjectHandle annots = value(value(page).getKey("/Annots"));
        if (!annots.isArray())
            continue;
        for (QPDFObjectHandle& annot : annots.getArrayAsVector()) {
            if (!annot.isIndirect() || !mayBeWidget(annot.getObjGen()))
                continue;
            QPDFObjectHandle widget = value(annot);
            if (!widget.isDictionary() || !value(widget.getKey("/Subtype")).isNameAndEquals("/Widget"))
                continue;
            std::optional<PdfAnnotationChanges> changes = remapAnnotation(source, widget, value(widget.getKey("/A")), page);
            PdfAnnotationChanges& into = written.changes[annot.getObjGen()]; // also where nothing changes
            if (!changes)
                continue;
            for (auto& change : *changes)
                if (std::none_of(into.begin(), into.end(), [&](const auto& c) { return c.first == change.first; }))
                    into.push_back(std::move(change));
        }
    }
}

// Joins the form `form` read after the parts in `join`, as copying them all at once would make
// it (copyPages, addFields): its fields are renamed where an earlier part has a field of the same
// name, as qpdf's addAndRenameFormFields renames them (a "+N" after the first name free of the
// earlier parts'), and carry the form's /DA and /Q where the first form's differ. Adds the fields'
// names to `join`. False for a form only a copy writes as the copy path does: signature fields, or
// a /T that is no string.
bool joinForm(ReadForm& form, FormJoin& join)
{
    Source& source = form.source;
    const Reader read = [&](QPDFObjectHandle value) { return source.read(value); };
    const FormPlan& plan = form.plan;
    PdfWrittenForm& written = *form.written;
    const std::map<QPDFObjGen, std::vector<QPDFObjectHandle>>& keptKids = form.keptKids;
    // The kids a kept field keeps; nullopt where it has no /Kids left.
    auto kidsOf = [&](QPDFObjectHandle field, QPDFObjectHandle value) -> std::optional<std::vector<QPDFObjectHandle>> {
        if (auto kept = keptKids.find(field.getObjGen()); kept != keptKids.end()) {
            if (kept->second.empty())
                return std::nullopt;
            return kept->second;
        }
        QPDFObjectHandle kids = read(value.getKey("/Kids"));
        if (!kids.isArray())
            return std::nullopt;
        return kids.getArrayAsVector();
    };
    std::map<QPDFObjGen, std::string> renamed; // new partial names, UTF-8
    // The /T of a field and of its parents, joined by '.', as qpdf's form helper names a field.
    auto fullName = [&](QPDFObjectHandle node) {
        std::string name;
        std::set<QPDFObjGen> seen;
        for (int depth = 0; depth <= kFieldDepth && node.isIndirect() && seen.insert(node.getObjGen()).second; ++depth) {
            QPDFObjectHandle value = read(node);
            QPDFObjectHandle partial = read(value.getKey("/T"));
            if (auto found = renamed.find(node.getObjGen()); found != renamed.end())
                name = name.empty() ? found->second : found->second + "." + name;
            else if (partial.isString())
                name = name.empty() ? partial.getUTF8Value() : partial.getUTF8Value() + "." + name;
            node = value.getKey("/Parent");
        }
        return name;
    };

    std::map<std::string, std::string> suffixes; // by a field's name before renaming
    std::deque<QPDFObjectHandle> queue(plan.fields.begin(), plan.fields.end());
    std::set<QPDFObjGen> tops;
    for (const QPDFObjectHandle& field : plan.fields)
        tops.insert(field.getObjGen());
    while (!queue.empty()) {
        Cancellation::check();
        QPDFObjectHandle field = queue.front();
        queue.pop_front();
        QPDFObjectHandle value = read(field);
        if (read(value.getKey("/FT")).isNameAndEquals("/Sig"))
            return false;
        if (auto kids = kidsOf(field, value))
            queue.insert(queue.end(), kids->begin(), kids->end());
        PdfAnnotationChanges changes;
        QPDFObjectHandle partial = read(value.getKey("/T"));
        if (!partial.isNull()) {
            if (!partial.isString())
                return false;
            const std::string name = fullName(field);
            auto [suffix, added] = suffixes.try_emplace(name);
            for (int n = 1; added && join.names.count(name + suffix->second) > 0; ++n)
                suffix->second = "+" + std::to_string(n);
            if (!suffix->second.empty()) {
                const std::string renaming = partial.getUTF8Value() + suffix->second;
                renamed[field.getObjGen()] = renaming;
                changes.emplace_back("/T", QPDFObjectHandle::newUnicodeString(renaming));
            }
        }
        if (!join.first && tops.count(field.getObjGen()) > 0) {
            for (auto [key, first] : {std::pair{"/DA", join.da}, std::pair{"/Q", join.q}}) {
                QPDFObjectHandle own = written.form.getKey(key);
                if (own.isNull() || own.unparse() == first.unparse() || !read(value.getKey(key)).isNull())
                    continue;
                changes.emplace_back(key, own);
            }
        }
        if (!changes.empty()) {
            PdfAnnotationChanges& into = written.changes[field.getObjGen()];
            into.insert(into.end(), changes.begin(), changes.end());
        }
    }

    // The names the file's form now has, as qpdf's form helper finds them for the next part.
    std::vector<std::pair<QPDFObjectHandle, int>> walk;
    for (const QPDFObjectHandle& field : plan.fields)
        walk.emplace_back(field, 0);
    while (!walk.empty()) {
        auto [field, depth] = walk.back();
        walk.pop_back();
        QPDFObjectHandle value = read(field);
        const std::optional<std::vector<QPDFObjectHandle>> kids = kidsOf(field, value);
        if (kids)
            for (const QPDFObjectHandle& kid : *kids)
                walk.emplace_back(kid, depth + 1);
        const bool isField = depth == 0 || kids || !read(value.getKey("/Parent")).isNull();
        if (isField && !read(value.getKey("/T")).isNull())
            join.names.insert(fullName(field));
    }
    if (join.first) {
        join.first = false;
        join.da = written.form.getKey("/DA");
        join.q = written.form.getKey("/Q");
    }
    return true;
}

} // namespace

struct PdfPageCopyForms {
    std::vector<std::optional<PdfWrittenForm>> parts; // the form each part's pages bring
    std::vector<PdfDocument*> sources;                // by part: the one source found plain for it
    // The one part with a form, where only one has: nothing earlier to join, so it is planned as it
    // is written, beside the other parts, and copied as before where it cannot be written as stored.
    int alone = -1;
};

namespace {

// planPdfPageCopyForms; with `alone`, a single part with a form is left to be planned as written.
std::shared_ptr<PdfPageCopyForms> planForms(const std::vector<PdfDocument*>& sources,
                                            const std::vector<std::vector<PdfPageCopy>>& parts, bool alone)
{
    // The parts with a form, each with its one source.
    std::vector<size_t> withForm;
    for (size_t part = 0; part < parts.size(); ++part) {
        bool form = false;
        for (const PdfPageCopy& page : parts[part]) {
            if (page.source < 0 || static_cast<size_t>(page.source) >= sources.size() || !sources[static_cast<size_t>(page.source)])
                throw PdfError("source index out of range");
            form = form || sources[static_cast<size_t>(page.source)]->hasForm();
        }
        if (form)
            withForm.push_back(part);
    }
    if (alone && withForm.size() == 1) {
        auto forms = std::make_shared<PdfPageCopyForms>();
        forms->parts.resize(parts.size());
        forms->sources.resize(parts.size());
        forms->alone = static_cast<int>(withForm.front());
        return forms;
    }
    std::vector<PdfDocument*> documents;
    for (size_t part : withForm) {
        PdfDocument* document = storedPagesSource(sources, parts[part], true);
        if (!document)
            return nullptr;
        documents.push_back(document);
    }
    std::vector<std::unique_ptr<ReadForm>> read(withForm.size());
    auto readPart = [&](int i) {
        const std::vector<PdfPageCopy>& pages = parts[withForm[static_cast<size_t>(i)]];
        PdfDocument* document = documents[static_cast<size_t>(i)];
        auto form = std::make_unique<ReadForm>();
        mappedQpdfErrors([&] {
            Source& source = form->source;
            source.pdf = &document->qpdf();
            source.pages = &document->pageObjectHandles();
            source.stored = document->storedObjects();
            source.kept = &form->kept;
            std::vector<QPDFObjectHandle> objects;
            objects.reserve(pages.size());
            for (const PdfPageCopy& page : pages) {
                objects.push_back((*source.pages)[static_cast<size_t>(page.pageIndex)]);
                source.copies.emplace(objects.back().getObjGen(), objects.back());
            }
            readForm(*form, objects);
        });
        read[static_cast<size_t>(i)] = std::move(form);
    };
    // A document is used by one thread at a time: parts of one source are read one after another.
    const bool apart = std::set<PdfDocument*>(documents.begin(), documents.end()).size() == documents.size();
    if (apart)
        ThreadBudget::parallelFor(static_cast<int>(read.size()), ThreadBudget::threads(), readPart);
    else
        for (int i = 0; i < static_cast<int>(read.size()); ++i)
            readPart(i);

    auto forms = std::make_shared<PdfPageCopyForms>();
    forms->parts.resize(parts.size());
    forms->sources.resize(parts.size());
    FormJoin join;
    for (size_t i = 0; i < read.size(); ++i) {
        ReadForm& form = *read[i];
        bool joined = false;
        mappedQpdfErrors([&] { joined = form.written && joinForm(form, join); });
        if (!joined)
            return nullptr;
        PdfDocument* document = documents[i];
        for (auto& [object, value] : form.kept)
            if (value.isDictionary() && !value.isStream() && !document->isPageObject(object))
                form.written->read.emplace(object, std::move(value));
        forms->parts[withForm[i]] = std::move(form.written);
        forms->sources[withForm[i]] = document;
    }
    return forms;
}

} // namespace

std::shared_ptr<const PdfPageCopyForms> planPdfPageCopyForms(const std::vector<PdfDocument*>& sources,
                                                             const std::vector<std::vector<PdfPageCopy>>& parts)
{
    return planForms(sources, parts, true);
}

bool pdfPagesWrittenAsStored(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages)
{
    return storedPagesSource(sources, pages, false) != nullptr;
}

namespace {

// Pages of `document` that storedPagesSource found plain, written as stored as part `part`.
// With `form`, the form they bring (writtenForm).
void writeStoredPart(PdfPartsFile& file, int part, PdfDocument* document, const std::vector<PdfPageCopy>& pages,
                     const PdfPageCopyHooks& hooks, const PdfWrittenForm* form = nullptr)
{
    std::vector<int> indexes;
    indexes.reserve(pages.size());
    Source source;
    mappedQpdfErrors([&] {
        source.pdf = &document->qpdf();
        source.pages = &document->pageObjectHandles();
        source.stored = document->storedObjects();
    });
    for (const PdfPageCopy& page : pages) {
        if (hooks.beforePage)
            hooks.beforePage();
        indexes.push_back(page.pageIndex);
        QPDFObjectHandle object = (*source.pages)[static_cast<size_t>(page.pageIndex)];
        source.copies.emplace(object.getObjGen(), object);
        if (hooks.afterPage)
            hooks.afterPage();
    }
    PdfStoredPagesEdits edits;
    edits.annotations = [&](QPDFObjectHandle page, QPDFObjectHandle dictionary) {
        return storedAnnotations(source, page, dictionary, form);
    };
    edits.releaseWritten = document->releasesWrittenObjects();
    edits.storedObjects = source.stored;
    edits.isSourcePage = [document](QPDFObjGen object) { return document->isPageObject(object); };
    edits.form = form;
    file.writePages(part, *source.pdf, indexes, edits, source.pages);
}

} // namespace

void writePdfPageCopiesPart(PdfPartsFile& file, int part, const std::vector<PdfDocument*>& sources,
                            const std::vector<PdfPageCopy>& pages, const PdfPageCopyHooks& hooks,
                            const PdfPageCopyForms* forms)
{
    if (forms && part == forms->alone) {
        // Planned here, beside the other parts: nothing earlier to join.
        std::shared_ptr<const PdfPageCopyForms> own = planForms(sources, {pages}, false);
        if (own && own->parts.front()) {
            writeStoredPart(file, part, own->sources.front(), pages, hooks, &*own->parts.front());
            return;
        }
        forms = nullptr;
    }
    const PdfWrittenForm* form = nullptr;
    PdfDocument* planned = nullptr; // its pages were found plain when the form was planned
    if (forms && part >= 0 && static_cast<size_t>(part) < forms->parts.size() && forms->parts[static_cast<size_t>(part)]) {
        form = &*forms->parts[static_cast<size_t>(part)];
        planned = forms->sources[static_cast<size_t>(part)];
    }
    if (PdfDocument* document = planned ? planned : storedPagesSource(sources, pages, false)) {
        writeStoredPart(file, part, document, pages, hooks, form);
        return;
    }
    auto document = std::make_unique<PdfPageCopyDocument>(sources, pages, hooks);
    const Disposal::HandOverOnExit handover{document};
    document->writePart(file, part);
}

bool writePdfPageCopiesAsStored(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                                const QString& path, const PdfPageCopyHooks& hooks)
{
    PdfDocument* document = nullptr;
    std::shared_ptr<const PdfPageCopyForms> forms;
    if (!pages.empty() && pages.front().source >= 0 && static_cast<size_t>(pages.front().source) < sources.size()
        && sources[static_cast<size_t>(pages.front().source)] && sources[static_cast<size_t>(pages.front().source)]->hasForm()) {
        forms = planForms(sources, {pages}, false);
        document = forms ? forms->sources.front() : nullptr;
    } else {
        document = storedPagesSource(sources, pages, false);
    }
    if (!document)
        return false;
    // Nothing to rewrite: the pages go out as stored, with no copy of what they use.
    PdfPartsFile file(path, 1);
    writeStoredPart(file, 0, document, pages, hooks, forms ? &*forms->parts.front() : nullptr);
    std::vector<PdfPartPage> order;
    order.reserve(pages.size());
    for (size_t i = 0; i < pages.size(); ++i)
        order.push_back({0, static_cast<int>(i)});
    file.finish(order);
    return true;
}

void writePdfPageCopies(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                        const QString& path, const PdfPageCopyHooks& hooks)
{
    if (writePdfPageCopiesAsStored(sources, pages, path, hooks))
        return;
    auto document = std::make_unique<PdfPageCopyDocument>(sources, pages, hooks);
    // Freeing a long output takes a third of the time copying it did; the caller need not wait.
    const Disposal::HandOverOnExit handover{document};
    document->write(path);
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
