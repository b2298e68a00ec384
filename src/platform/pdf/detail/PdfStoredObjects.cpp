#include "platform/pdf/detail/PdfStoredObjects.h"
#include "platform/pdf/detail/PdfStoredText.h"
#include "platform/pdf/detail/PdfStoredValue.h"

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <vector>
#include <string>

PdfStoredObjects::PdfStoredObjects(QPDF& pdf, std::string_view file) : pdf_(pdf), file_(file)
{
    const std::map<QPDFObjGen, QPDFXRefEntry> table = pdf.getXRefTable();
    // Numbers far beyond the table's size (a damaged or hostile table) go to the map, so the
    // vector stays as long as the document is.
    const size_t denseLimit = 2 * table.size() + 1024;
    for (const auto& [og, entry] : table) {
        const int type = entry.getType();
        int place = type == 1 ? kOwn : type == 2 ? entry.getObjStreamNumber() : type == 0 ? 0 : kIrregular;
        if (type == 2 && place <= 0)
            place = kIrregular;
        const bool dense = og.getGen() == 0 && og.getObj() > 0 && static_cast<size_t>(og.getObj()) < denseLimit;
        if (dense) {
            const size_t number = static_cast<size_t>(og.getObj());
            if (places_.size() <= number)
                places_.resize(number + 1, 0);
            places_[number] = place;
        } else {
            otherPlaces_[og] = place;
        }
        if (type == 1 && !file_.empty()) {
            if (dense) {
                const size_t number = static_cast<size_t>(og.getObj());
                if (ownOffsets_.size() <= number)
                    ownOffsets_.resize(number + 1, -1);
                ownOffsets_[number] = entry.getOffset();
            } else {
                otherOffsets_[og] = entry.getOffset();
            }
        }
    }
    places_.shrink_to_fit();
    ownOffsets_.shrink_to_fit();
}

std::optional<PdfStoredObjects::Text> PdfStoredObjects::storedText(QPDFObjGen og)
{
    if (pdf_.anyWarnings())
        return std::nullopt;
    const int place = placeOf(og);
    if (place == kOwn) {
        qpdf_offset_t offset = -1;
        if (og.getGen() == 0 && og.getObj() > 0 && static_cast<size_t>(og.getObj()) < ownOffsets_.size()) {
            offset = ownOffsets_[static_cast<size_t>(og.getObj())];
        } else if (const auto found = otherOffsets_.find(og); found != otherOffsets_.end()) {
            offset = found->second;
        }
        if (offset < 0 || static_cast<size_t>(offset) >= file_.size())
            return std::nullopt;
        return Text{file_, static_cast<size_t>(offset), true};
    }
    if (place <= 0)
        return std::nullopt;
    Stream& stream = decoded(place);
    const auto offset = std::lower_bound(stream.offsets.begin(), stream.offsets.end(), std::pair{og.getObj(), qpdf_offset_t(0)},
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::string_view data(reinterpret_cast<const char*>(stream.data->getBuffer()), stream.data->getSize());
    if (offset == stream.offsets.end() || offset->first != og.getObj() || offset->second < 0
        || static_cast<size_t>(offset->second) >= data.size())
        return std::nullopt;
    return Text{data, static_cast<size_t>(offset->second), false};
}

int PdfStoredObjects::placeOf(QPDFObjGen og) const
{
    if (og.getGen() == 0 && og.getObj() > 0 && static_cast<size_t>(og.getObj()) < places_.size())
        return places_[static_cast<size_t>(og.getObj())];
    const auto found = otherPlaces_.find(og);
    return found == otherPlaces_.end() ? 0 : found->second;
}

QPDFObjectHandle PdfStoredObjects::read(QPDFObjGen og)
{
    // Once qpdf has warned (a damaged object, a table it rebuilt) its reading may differ from the
    // table read here: from then on qpdf reads everything.
    if (pdf_.anyWarnings())
        throw Irregular{};
    const int place = placeOf(og);
    if (place == 0)
        return QPDFObjectHandle::newNull();
    if (place == kOwn) {
        // From the file's bytes where they were given: qpdf's parse of an object of its own costs
        // several times more, and keeps the object for the parse's life. A long one (a flat page
        // tree's node of thousands of kids) is left to qpdf for that reason: each output of a split
        // reads it again. An encrypted file stores the strings of such an object encrypted: qpdf
        // reads it then.
        if (!pdf_.isEncrypted())
            if (const std::optional<Text> text = storedText(og);
                text && text->bytes.substr(text->offset, kLongObject).find("endobj") != std::string_view::npos)
                if (std::optional<QPDFObjectHandle> object = parseStoredValue(text->bytes, text->offset, pdf_, og))
                    return *object;
        return pdf_.getObjectByObjGen(og);
    }
    if (place == kIrregular)
        throw Irregular{};
    Stream& stream = decoded(place);
    const auto offset = std::lower_bound(stream.offsets.begin(), stream.offsets.end(), std::pair{og.getObj(), qpdf_offset_t(0)},
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (offset == stream.offsets.end() || offset->first != og.getObj())
        throw Irregular{};
    const std::string_view data(reinterpret_cast<const char*>(stream.data->getBuffer()), stream.data->getSize());
    if (offset->second >= 0 && static_cast<size_t>(offset->second) < data.size())
        if (std::optional<QPDFObjectHandle> object = parseStoredValue(data, static_cast<size_t>(offset->second), pdf_))
            return *object;
    stream.input->seek(offset->second, SEEK_SET);
    QPDFTokenizer tokenizer;
    bool empty = false;
    QPDFObjectHandle object =
        QPDFObjectHandle::parse(stream.input, "stored object " + og.unparse(' '), tokenizer, empty, nullptr, &pdf_);
    return empty ? QPDFObjectHandle::newNull() : object;
}

bool PdfStoredObjects::mayHoldName(QPDFObjGen og, std::string_view name)
{
    if (pdf_.anyWarnings())
        throw Irregular{};
    const int place = placeOf(og);
    if (place <= 0 && place != kOwn)
        return true;
    const std::optional<Text> text = storedText(og);
    if (!text)
        return true;
    // A name spelled with # escapes anywhere ("/A#50" is /AP) may be `name`: the scan refuses such
    // names. In an object stream the object's text ends where the next one begins, so most texts
    // are told by a search alone; one of its own is scanned to find its end.
    std::string_view object;
    if (!text->own) {
        size_t end = text->bytes.size();
        for (const auto& [number, start] : decoded(place).offsets)
            if (start > qpdf_offset_t(text->offset) && static_cast<size_t>(start) < end)
                end = static_cast<size_t>(start);
        object = text->bytes.substr(text->offset, end - text->offset);
        if (object.find(name) != std::string_view::npos)
            return true;
        if (object.find('#') == std::string_view::npos)
            return false;
    }
    const std::optional<PdfStoredValue> value =
        scanStoredValue(text->bytes, text->offset, text->own ? std::optional(og) : std::nullopt);
    if (!value)
        return true;
    return value->bytes.substr(value->begin, value->end - value->begin).find(name) != std::string_view::npos;
}

QPDFObjectHandle PdfStoredObjects::valueOrResolved(QPDFObjectHandle value)
{
    if (!value.isIndirect())
        return value;
    try {
        return read(value.getObjGen());
    } catch (const Irregular&) {
        return pdf_.getObjectByObjGen(value.getObjGen());
    }
}

bool PdfStoredObjects::isNull(QPDFObjGen og)
{
    if (pdf_.anyWarnings())
        return pdf_.getObjectByObjGen(og).isNull();
    const int place = placeOf(og);
    if (place != kOwn)
        return place == 0;
    // Told from the stored text where it can be: qpdf would parse the object (a stream's
    // dictionary too) and keep it.
    if (const std::optional<Text> text = storedText(og))
        if (const std::optional<bool> null = storedObjectIsNull(text->bytes, text->offset, og))
            return *null;
    return pdf_.getObjectByObjGen(og).isNull();
}

QPDFObjectHandle PdfStoredObjects::namedDestination(const std::string& name)
{
    if (!destinationNames_)
        readDestinationNames();
    const auto found = destinationNames_->find(name);
    if (found == destinationNames_->end())
        return QPDFObjectHandle::newNull();
    Named& named = found->second;
    if (!named.read) {
        named.value = valueOrResolved(named.value.isInitialized() ? named.value : pdf_.getObjectByObjGen(named.object));
        named.read = true;
    }
    return named.value;
}

PdfStoredObjects::NamedPlace PdfStoredObjects::namedDestinationPlace(std::string_view name)
{
    if (!destinationNames_)
        readDestinationNames();
    const auto found = destinationNames_->find(name);
    if (found == destinationNames_->end())
        return {};
    const Named& named = found->second;
    if (named.read || named.value.isInitialized())
        return {true, named.value.isIndirect() && !named.read ? named.value.getObjGen() : QPDFObjGen()};
    return {true, named.object};
}

bool PdfStoredObjects::readStoredNamesNode(QPDFObjGen og, DestinationNames& names, std::vector<QPDFObjGen>& kids)
{
    // An encrypted file's keys are stored encrypted, and some may still look plain.
    if (pdf_.isEncrypted())
        return false;
    const std::optional<Text> text = storedText(og);
    if (!text)
        return false;
    const std::optional<PdfStoredValue> node = scanStoredValue(text->bytes, text->offset, text->own ? std::optional(og) : std::nullopt);
    if (!node || !node->dictionary)
        return false;
    const std::string_view bytes = node->bytes;
    // The places (references) of [from, to), in order.
    const auto placesIn = [&](size_t from, size_t to) {
        auto first = std::lower_bound(node->places.begin(), node->places.end(), from,
                                      [](const PdfStoredValue::Place& place, size_t at) { return place.start < at; });
        auto last = first;
        while (last != node->places.end() && last->start < to)
            ++last;
        return std::pair{first, last};
    };
    std::vector<std::pair<std::string_view, QPDFObjGen>> pairs;
    std::vector<QPDFObjGen> found;
    for (const PdfStoredValue::Entry& entry : node->entries) {
        const std::string_view key = entry.name(bytes);
        if (key != "/Names" && key != "/Kids")
            continue;
        size_t p = PdfStoredText::skipSpace(bytes, entry.value);
        if (bytes.substr(p, entry.end - p) == "null")
            continue;
        if (p >= entry.end || bytes[p] != '[')
            return false; // a reference, or no array: qpdf's values tell
        auto [place, last] = placesIn(p, entry.end);
        for (p = PdfStoredText::skipSpace(bytes, p + 1); p < entry.end && bytes[p] != ']'; p = PdfStoredText::skipSpace(bytes, p)) {
            if (key == "/Names") {
                // A key of plain characters (its text as UTF-8), then a reference.
                if (bytes[p] != '(')
                    return false;
                const size_t end = PdfStoredText::literalStringEnd(bytes, p);
                if (end == std::string_view::npos || end > entry.end)
                    return false;
                const std::string_view name = bytes.substr(p + 1, end - p - 2);
                if (!PdfStoredText::isPlainString(name))
                    return false;
                p = PdfStoredText::skipSpace(bytes, end);
                if (p < entry.end && bytes[p] == ']')
                    break; // a last key without a value
                if (place == last || place->start != p || place->null)
                    return false;
                pairs.emplace_back(name, place->reference);
            } else {
                if (place == last || place->start != p || place->null)
                    return false;
                found.push_back(place->reference);
            }
            p = place->end;
            ++place;
        }
    }
    for (auto& [name, object] : pairs)
        names.try_emplace(std::string(name), Named{QPDFObjectHandle(), object, false});
    kids.insert(kids.end(), found.begin(), found.end());
    return true;
}

void PdfStoredObjects::readDestinationNames()
{
    DestinationNames names;
    QPDFObjectHandle catalogNames = valueOrResolved(pdf_.getRoot().getKey("/Names"));
    QPDFObjectHandle root = catalogNames.isDictionary() ? catalogNames.getKey("/Dests") : QPDFObjectHandle::newNull();
    constexpr size_t kMaxDepth = 64;
    std::set<QPDFObjGen> reached;
    std::vector<std::pair<QPDFObjectHandle, size_t>> nodes{{root, 0}};
    std::vector<QPDFObjGen> kids;
    while (!nodes.empty()) {
        auto [reference, depth] = nodes.back();
        nodes.pop_back();
        if (reference.isIndirect() && !reached.insert(reference.getObjGen()).second)
            continue;
        // Read from its text where it is plain: a long manual's leaves hold thousands of names,
        // which qpdf's values would make an object each.
        kids.clear();
        bool stored = false;
        if (reference.isIndirect()) {
            try {
                stored = readStoredNamesNode(reference.getObjGen(), names, kids);
            } catch (const Irregular&) {
            }
        }
        if (stored) {
            if (depth < kMaxDepth)
                for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid)
                    nodes.emplace_back(pdf_.getObjectByObjGen(*kid), depth + 1);
            continue;
        }
        QPDFObjectHandle node = valueOrResolved(reference);
        if (!node.isDictionary())
            continue;
        QPDFObjectHandle pairs = valueOrResolved(node.getKey("/Names"));
        if (pairs.isArray()) {
            const int count = pairs.getArrayNItems();
            for (int i = 0; i + 1 < count; i += 2) {
                QPDFObjectHandle key = valueOrResolved(pairs.getArrayItem(i));
                if (key.isString())
                    names.try_emplace(key.getUTF8Value(), Named{pairs.getArrayItem(i + 1)});
            }
        }
        QPDFObjectHandle kidsArray = valueOrResolved(node.getKey("/Kids"));
        if (kidsArray.isArray() && depth < kMaxDepth) {
            // Last kid first on the stack: the tree is read in key order, as its /Limits sort it.
            for (int i = kidsArray.getArrayNItems() - 1; i >= 0; --i)
                nodes.emplace_back(kidsArray.getArrayItem(i), depth + 1);
        }
    }
    destinationNames_ = std::move(names);
}

std::shared_ptr<Buffer> PdfStoredObjects::inflatedAsStored(int number, QPDFObjectHandle dict)
{
    // Only the plain case: data compressed with Flate alone, no parameters, lying exactly where its
    // /Length says in the file's bytes, and inflating to its end with nothing after it. An
    // encrypted file's streams are stored encrypted: qpdf decrypts them.
    if (pdf_.isEncrypted())
        return nullptr;
    QPDFObjectHandle filter = dict.getKey("/Filter");
    const bool flate = filter.isNameAndEquals("/FlateDecode")
                       || (filter.isArray() && filter.getArrayNItems() == 1 && filter.getArrayItem(0).isNameAndEquals("/FlateDecode"));
    if (!flate || !dict.getKey("/DecodeParms").isNull())
        return nullptr;
    const QPDFObjGen og(number, 0);
    const std::optional<Text> text = storedText(og);
    if (!text || !text->own)
        return nullptr;
    const std::optional<PdfStoredStream> stored =
        scanStoredStream(text->bytes, text->offset, og, [&](QPDFObjGen length) { return storedLength(length); });
    if (!stored)
        return nullptr;
    const std::string_view data = stored->bytes();
    if (data.size() > std::numeric_limits<uInt>::max())
        return nullptr;
    std::string out;
    out.resize(std::max<size_t>(data.size() * 4, 4096));
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return nullptr;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    while (result == Z_OK) {
        if (z.total_out == out.size())
            out.resize(out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - z.total_out, std::numeric_limits<uInt>::max()));
        result = inflate(&z, Z_NO_FLUSH);
    }
    const size_t size = z.total_out;
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole)
        return nullptr; // damaged or followed by more: qpdf decides what it reads
    auto buffer = std::make_shared<Buffer>(size);
    std::copy_n(out.data(), size, buffer->getBuffer());
    return buffer;
}

std::optional<long long> PdfStoredObjects::storedLength(QPDFObjGen og)
{
    std::optional<Text> text;
    try {
        text = storedText(og);
    } catch (const Irregular&) {
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    return storedInteger(text->bytes, text->offset, text->own ? std::optional(og) : std::nullopt);
}

PdfStoredObjects::Stream& PdfStoredObjects::decoded(int number)
{
    if (auto found = byNumber_.find(number); found != byNumber_.end()) {
        streams_.splice(streams_.begin(), streams_, found->second);
        return streams_.front();
    }
    QPDFObjectHandle object = pdf_.getObjectByObjGen(QPDFObjGen(number, 0));
    if (!object.isStream())
        throw Irregular{};
    QPDFObjectHandle dict = object.getDict();
    QPDFObjectHandle count = dict.getKey("/N");
    QPDFObjectHandle first = dict.getKey("/First");
    if (!dict.getKey("/Type").isNameAndEquals("/ObjStm") || !count.isInteger() || !first.isInteger()
        || count.getIntValue() < 0 || first.getIntValue() < 0)
        throw Irregular{};
    Stream stream;
    stream.number = number;
    stream.data = inflatedAsStored(number, dict);
    if (!stream.data)
        stream.data = object.getStreamData(qpdf_dl_specialized);
    stream.input = std::make_shared<BufferInputSource>("object stream " + std::to_string(number), stream.data.get());
    // The header: pairs of object number and offset from /First, integers apart by white space or
    // comments, read as qpdf's tokenizer reads them. As qpdf reads it, a number listed twice takes
    // its last offset.
    const std::string_view header(reinterpret_cast<const char*>(stream.data->getBuffer()), stream.data->getSize());
    size_t at = 0;
    const auto integer = [&] {
        at = PdfStoredText::skipSpace(header, at);
        const size_t start = at;
        at = PdfStoredText::regularEnd(header, at);
        long long value = 0;
        if (!PdfStoredText::integer(header.substr(start, at - start), value))
            throw Irregular{};
        return value;
    };
    stream.offsets.reserve(static_cast<size_t>(std::min<long long>(count.getIntValue(), 1 << 16)));
    for (long long i = 0; i < count.getIntValue(); ++i) {
        const long long object = integer();
        const long long offset = integer();
        if (object <= 0 || object > std::numeric_limits<int>::max() || offset < 0 || object == number
            || offset > std::numeric_limits<long long>::max() - first.getIntValue())
            throw Irregular{};
        stream.offsets.emplace_back(static_cast<int>(object), first.getIntValue() + offset);
    }
    // Sorted by number; of a number listed twice the last place stays.
    auto& offsets = stream.offsets;
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (kept > 0 && offsets[kept - 1].first == offsets[i].first)
            offsets[kept - 1] = offsets[i];
        else
            offsets[kept++] = offsets[i];
    }
    offsets.resize(kept);
    keptBytes_ += stream.data->getSize();
    streams_.push_front(std::move(stream));
    byNumber_[number] = streams_.begin();
    while (keptBytes_ > kBytesKept && streams_.size() > 1) {
        keptBytes_ -= streams_.back().data->getSize();
        byNumber_.erase(streams_.back().number);
        streams_.pop_back();
    }
    return streams_.front();
}
