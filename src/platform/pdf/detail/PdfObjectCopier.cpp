#include "platform/pdf/detail/PdfObjectCopier.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfSerializer.h"
#include "platform/pdf/detail/PdfStoredObjects.h"

#include <qpdf/Pl_QPDFTokenizer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>

#include <set>

namespace {

// The data of streams lent from sources: each output stream pipes its source stream as stored
// (decrypted, still filtered). Used on the writing thread while the sources are alive.
class LentStreamData final : public QPDFObjectHandle::StreamDataProvider {
public:
    void lend(QPDFObjGen output, QPDFObjectHandle source) { sources_.emplace(output, std::move(source)); }

    void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override
    {
        auto found = sources_.find(og);
        if (found == sources_.end())
            throw PdfError("a page's content stream is missing");
        // As stored: its answer only says that no filter was applied; read errors throw.
        found->second.pipeStreamData(pipeline, 0, qpdf_dl_none);
    }

private:
    std::map<QPDFObjGen, QPDFObjectHandle> sources_;
};

class LegalNames final : public QPDFObjectHandle::TokenFilter {
public:
    void handleToken(QPDFTokenizer::Token const& token) override
    {
        if (token.getType() == QPDFTokenizer::tt_name) {
            std::string name;
            appendPdfName(name, token.getValue());
            write(name);
        } else {
            writeToken(token);
        }
    }
};

} // namespace

struct PdfObjectCopier::Private {
    explicit Private(QPDF& output) : output(output) {}

    QPDF& output;
    std::map<std::pair<const QPDF*, QPDFObjGen>, QPDFObjectHandle> copies; // indirect objects of sources
    std::map<std::string, QPDFObjectHandle> names; // a long output names the same few names on every page
    std::shared_ptr<LentStreamData> lent = std::make_shared<LentStreamData>();
    // Objects whose copy exists (reserved, or a stream without its dictionary) but is not filled yet.
    struct Pending {
        QPDFObjectHandle foreign;
        QPDFObjectHandle copy;
        bool atOnce = false;
    };
    std::vector<Pending> pending;
    size_t reached = 0; // by the current call

    void begin() { reached = 0; }

    static std::pair<const QPDF*, QPDFObjGen> keyOf(QPDFObjectHandle& foreign)
    {
        return {foreign.getOwningQPDF(), foreign.getObjGen()};
    }

    // The copy of an indirect object, made (and queued for filling) on first sight.
    QPDFObjectHandle reference(QPDFObjectHandle foreign, bool atOnce)
    {
        const auto key = keyOf(foreign);
        if (auto found = copies.find(key); found != copies.end())
            return found->second;
        if (foreign.isStream()) {
            QPDFObjectHandle stream = output.newStream();
            copies.emplace(key, stream);
            pending.push_back({foreign, stream, atOnce});
            return stream;
        }
        if (foreign.isDictionaryOfType("/Page") || foreign.isDictionaryOfType("/Pages") || foreign.isNull()) {
            copies.emplace(key, QPDFObjectHandle::newNull());
            return QPDFObjectHandle::newNull();
        }
        // Reserved first: the object may lead back to itself.
        QPDFObjectHandle reserved = QPDFObjectHandle::newReserved(&output);
        copies.emplace(key, reserved);
        pending.push_back({foreign, reserved, atOnce});
        return reserved;
    }

    QPDFObjectHandle child(QPDFObjectHandle foreign, bool atOnce)
    {
        if (++reached > kMaxReached)
            throw PdfObjectLimitError();
        return foreign.isIndirect() ? reference(foreign, atOnce) : value(foreign, atOnce);
    }

    // Type 3 glyph procedures draw with their font's resources as content streams do with a
    // page's: where those name objects by stray-'#' names, the procedures get the legal names too.
    void legalGlyphProcedures(QPDFObjectHandle font, bool atOnce)
    {
        if (!font.getKey("/Subtype").isNameAndEquals("/Type3") || !hasStrayNames(font.getKey("/Resources")))
            return;
        QPDFObjectHandle procedures = font.getKey("/CharProcs");
        if (!procedures.isDictionary())
            return;
        for (auto& [glyph, procedure] : procedures.getDictAsMap()) {
            if (!procedure.isStream() || !procedure.isIndirect() || copies.count(keyOf(procedure)))
                continue;
            QPDFObjectHandle stream = output.newStream();
            copies.emplace(keyOf(procedure), stream);
            Pending entry{procedure, stream, atOnce};
            fillStream(entry, true);
        }
    }

    // A direct value of a source as a value of the output; indirect objects it names are queued.
    QPDFObjectHandle value(QPDFObjectHandle foreign, bool atOnce)
    {
        if (foreign.isDictionary()) {
            legalGlyphProcedures(foreign, atOnce);
            std::map<std::string, QPDFObjectHandle> items;
            for (auto& [key, item] : foreign.getDictAsMap())
                items.emplace(key, child(item, atOnce));
            return QPDFObjectHandle::newDictionary(items);
        }
        if (foreign.isArray()) {
            std::vector<QPDFObjectHandle> items;
            for (QPDFObjectHandle& item : foreign.getArrayAsVector())
                items.push_back(child(item, atOnce));
            return QPDFObjectHandle::newArray(items);
        }
        if (foreign.isName())
            return name(foreign.getName());
        return foreign.shallowCopy();
    }

    QPDFObjectHandle name(const std::string& text)
    {
        auto [found, added] = names.try_emplace(text);
        if (added)
            found->second = QPDFObjectHandle::newName(found->first);
        return found->second;
    }

    void takeStreamData(QPDFObjectHandle& stream, QPDFObjectHandle foreign, bool atOnce)
    {
        QPDFObjectHandle stored = foreign.getDict();
        QPDFObjectHandle filter = stored.getKey("/Filter");
        QPDFObjectHandle parameters = stored.getKey("/DecodeParms");
        filter = filter.isNull() ? QPDFObjectHandle::newNull() : child(filter, atOnce);
        parameters = parameters.isNull() ? QPDFObjectHandle::newNull() : child(parameters, atOnce);
        if (atOnce) {
            stream.replaceStreamData(foreign.getRawStreamData(), filter, parameters);
        } else {
            stream.replaceStreamData(lent, filter, parameters);
            lent->lend(stream.getObjGen(), foreign);
        }
    }

    // The stream's data with legal names, when it can be decoded; else it stays as stored.
    bool takeLegalNames(QPDFObjectHandle& stream, QPDFObjectHandle foreign)
    {
        std::string data;
        Pl_String sink("contents", nullptr, data);
        if (!foreign.pipeStreamData(&sink, 0, qpdf_dl_generalized))
            return false;
        stream.replaceStreamData(PdfObjectCopier::writtenWithLegalNames(data), QPDFObjectHandle::newNull(),
                                 QPDFObjectHandle::newNull());
        return true;
    }

    void fillStream(Pending& entry, bool legalNames)
    {
        QPDFObjectHandle dictionary = entry.foreign.getDict();
        if (!(legalNames && takeLegalNames(entry.copy, entry.foreign)))
            takeStreamData(entry.copy, entry.foreign, entry.atOnce);
        QPDFObjectHandle copied = entry.copy.getDict();
        for (auto& [key, item] : dictionary.getDictAsMap())
            if (key != "/Length" && key != "/Filter" && key != "/DecodeParms")
                copied.replaceKey(key, child(item, entry.atOnce));
    }

    // Fills every queued copy; what they name is queued and filled in turn, so the native stack
    // stays flat however long the chain of references is.
    void drain()
    {
        try {
            while (!pending.empty()) {
                Pending entry = std::move(pending.back());
                pending.pop_back();
                if (entry.copy.isStream())
                    fillStream(entry, hasStrayNames(entry.foreign.getDict().getKey("/Resources")));
                else if (entry.foreign.isName())
                    // A name stored as an object of its own gets a name of its own: the shared one
                    // of `names` would become that object, and qpdf refuses the next such name.
                    output.replaceReserved(entry.copy, QPDFObjectHandle::newName(entry.foreign.getName()));
                else
                    output.replaceReserved(entry.copy, value(entry.foreign, entry.atOnce));
            }
        } catch (...) {
            pending.clear(); // left reserved: written as null, never filled from a later copy
            throw;
        }
    }
};

PdfObjectCopier::PdfObjectCopier(QPDF& output) : d(std::make_unique<Private>(output)) {}
PdfObjectCopier::~PdfObjectCopier() = default;

QString PdfObjectLimitError::message() const
{
    return QStringLiteral("PDF 的页面引用了过多对象（超过 %1 个），无法复制。").arg(PdfObjectCopier::kMaxReached);
}

QPDFObjectHandle PdfObjectCopier::copy(QPDFObjectHandle foreign, bool atOnce)
{
    d->begin();
    QPDFObjectHandle result = d->child(foreign, atOnce);
    d->drain();
    return result;
}

void PdfObjectCopier::map(QPDFObjectHandle foreign, QPDFObjectHandle copy)
{
    d->copies[Private::keyOf(foreign)] = copy.isInitialized() ? copy : QPDFObjectHandle::newNull();
}

QPDFObjectHandle PdfObjectCopier::copyContents(QPDFObjectHandle foreign, QPDFObjectHandle resources, bool atOnce)
{
    if (!foreign.isStream() || !foreign.isIndirect() || !hasStrayNames(resources))
        return copy(foreign, atOnce);
    d->begin();
    const auto key = Private::keyOf(foreign);
    if (auto found = d->copies.find(key); found != d->copies.end())
        return found->second;
    QPDFObjectHandle stream = d->output.newStream();
    d->copies.emplace(key, stream);
    Private::Pending entry{foreign, stream, atOnce};
    d->fillStream(entry, true);
    d->drain();
    return stream;
}

void PdfObjectCopier::takeStreamData(QPDFObjectHandle& stream, QPDFObjectHandle foreign, bool atOnce)
{
    d->begin();
    d->takeStreamData(stream, foreign, atOnce);
    d->drain();
}

namespace {

bool strayNamesIn(QPDFObjectHandle resources, bool withGlyphProcedures, PdfStoredObjects* stored,
                  std::set<QPDFObjGen>* fontsSeen)
{
    const auto read = [&](QPDFObjectHandle value) { return stored ? stored->valueOrResolved(value) : value; };
    resources = read(resources);
    if (!resources.isDictionary())
        return false;
    // qpdf keeps a stray '#' as a NUL byte, which no name of a sound file holds.
    for (const char* category : {"/XObject", "/Font", "/ExtGState", "/ColorSpace", "/Pattern", "/Shading", "/Properties"}) {
        QPDFObjectHandle named = read(resources.getKey(category));
        if (!named.isDictionary())
            continue;
        // Not getKeys(): it leaves out keys whose values are null, so it resolves every value (each
        // font, picture and form of the page) through qpdf, which parses whole object streams for
        // them and keeps those for the parse's life. A null value's stray name counts too: such
        // content is rewritten, which is always safe.
        for (const auto& item : named.getDictAsMap())
            if (item.first.find('\0') != std::string::npos)
                return true;
    }
    // The glyph procedures of the page's Type 3 fonts are content too (one level: a font inside a
    // glyph procedure's resources is checked when that font is copied).
    QPDFObjectHandle fonts = read(resources.getKey("/Font"));
    if (withGlyphProcedures && fonts.isDictionary()) {
        for (auto& [name, reference] : fonts.getDictAsMap()) {
            if (fontsSeen && reference.isIndirect() && !fontsSeen->insert(reference.getObjGen()).second)
                continue;
            QPDFObjectHandle font = read(reference);
            if (font.isDictionary() && font.getKey("/Subtype").isNameAndEquals("/Type3")
                && strayNamesIn(font.getKey("/Resources"), false, stored, fontsSeen))
                return true;
        }
    }
    return false;
}

} // namespace

bool PdfObjectCopier::hasStrayNames(QPDFObjectHandle resources, PdfStoredObjects* stored, std::set<QPDFObjGen>* fontsSeen)
{
    return strayNamesIn(resources, true, stored, fontsSeen);
}

std::string PdfObjectCopier::writtenWithLegalNames(const std::string& contents)
{
    std::string out;
    Pl_String sink("contents", nullptr, out);
    LegalNames filter;
    Pl_QPDFTokenizer tokenizer("contents", &filter, &sink);
    tokenizer.write(reinterpret_cast<const unsigned char*>(contents.data()), contents.size());
    tokenizer.finish();
    return out;
}

QPDFObjectHandle copyOptionalContent(PdfObjectCopier& copier, QPDF& source, bool atOnce)
{
    QPDFObjectHandle properties = source.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary() || !properties.getKey("/OCGs").isArray())
        return QPDFObjectHandle::newNull();
    return copier.copy(properties, atOnce);
}

std::vector<DefaultLayer> defaultLayers(QPDFObjectHandle properties)
{
    std::vector<DefaultLayer> layers;
    if (!properties.isDictionary() || !properties.getKey("/OCGs").isArray())
        return layers;
    QPDFObjectHandle defaults = properties.getKey("/D");
    const bool offByDefault = defaults.isDictionary() && defaults.getKey("/BaseState").isNameAndEquals("/OFF");
    auto listed = [&](const char* key) {
        std::set<QPDFObjGen> set;
        QPDFObjectHandle list = defaults.isDictionary() ? defaults.getKey(key) : QPDFObjectHandle::newNull();
        if (list.isArray())
            for (QPDFObjectHandle& item : list.getArrayAsVector())
                if (item.isIndirect())
                    set.insert(item.getObjGen());
        return set;
    };
    const std::set<QPDFObjGen> on = listed("/ON"), off = listed("/OFF");
    for (QPDFObjectHandle& group : properties.getKey("/OCGs").getArrayAsVector()) {
        if (!group.isIndirect() || !group.isDictionary())
            continue;
        layers.push_back({group, offByDefault ? on.count(group.getObjGen()) == 0 : off.count(group.getObjGen()) > 0});
    }
    return layers;
}

void setOptionalContent(QPDF& output, const std::vector<QPDFObjectHandle>& configurations)
{
    std::vector<QPDFObjectHandle> found;
    for (QPDFObjectHandle properties : configurations)
        if (properties.isDictionary() && properties.getKey("/OCGs").isArray())
            found.push_back(properties);
    if (found.empty())
        return;
    QPDFObjectHandle root = output.getRoot();
    if (found.size() == 1) {
        root.replaceKey("/OCProperties", found.front());
        return;
    }
    // Several configurations: every group keeps the state its own default configuration gives it.
    std::vector<QPDFObjectHandle> groups, hidden, order, radioGroups;
    for (QPDFObjectHandle& properties : found) {
        QPDFObjectHandle defaults = properties.getKey("/D");
        for (const DefaultLayer& layer : defaultLayers(properties)) {
            groups.push_back(layer.group);
            if (layer.hidden)
                hidden.push_back(layer.group);
        }
        if (!defaults.isDictionary())
            continue;
        for (auto [key, list] : {std::pair{"/Order", &order}, std::pair{"/RBGroups", &radioGroups}}) {
            QPDFObjectHandle items = defaults.getKey(key);
            if (items.isArray())
                for (QPDFObjectHandle& item : items.getArrayAsVector())
                    list->push_back(item);
        }
    }
    std::map<std::string, QPDFObjectHandle> defaults{
        {"/BaseState", QPDFObjectHandle::newName("/ON")},
        {"/OFF", QPDFObjectHandle::newArray(hidden)},
    };
    if (!order.empty())
        defaults.emplace("/Order", QPDFObjectHandle::newArray(order));
    if (!radioGroups.empty())
        defaults.emplace("/RBGroups", QPDFObjectHandle::newArray(radioGroups));
    root.replaceKey("/OCProperties", QPDFObjectHandle::newDictionary({
                                         {"/OCGs", QPDFObjectHandle::newArray(groups)},
                                         {"/D", QPDFObjectHandle::newDictionary(defaults)},
                                     }));
}
