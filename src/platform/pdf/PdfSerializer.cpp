/*
 * Writes a QPDF document as a PDF whose non-stream objects are packed into compressed object
 * streams, ending with a cross-reference stream. Serializer::run starts from the catalog and the
 * info dictionary and works through a queue that grows as references are met, so objects that
 * nothing leads to are left out. Compression runs on a shared pool while the writing thread keeps
 * the pieces in order. Output goes through send, which tracks the offset and the hash that the
 * closing cross-reference needs. serializePdf and serializePdfToBytes differ only in where the
 * bytes end up.
 */
#include "platform/pdf/PdfSerializer.h"

#include "platform/pdf/CompressionPool.h"
#include "platform/pdf/PdfDocument.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QFile>
#include <QCryptographicHash>

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Objects per object stream, as qpdf's own writer groups them.
constexpr size_t kObjectsPerStream = 100;
// Compressed pieces waiting to be written, at most: bounds the memory of a long output.
constexpr size_t kPendingPieces = 256;
// Counted before compression. Going over either limit makes writeFinished wait for the oldest
// piece.
constexpr size_t kPendingBytes = 64u << 20;

void appendInteger(std::string& out, long long value)
{
    // The longest long long takes 20 characters with its sign, so the conversion cannot run out of
    // room and its error code is not looked at.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Bytes a name cannot hold as they are: '#', delimiters and bytes outside 33..126.
constexpr std::array<bool, 256> kEscapedInNames = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[size_t(c)] = c < 33 || c > 126;
    for (const char* p = "#()<>[]{}/%"; *p; ++p)
        table[static_cast<unsigned char>(*p)] = true;
    return table;
}();

// A name as written: qpdf keeps names decoded; the bytes above are written as #xx.
void appendName(std::string& out, const std::string& name)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '/';
    // Starts at 1 because qpdf's names include the leading slash, already written above. The name
    // "/A B" comes out as "/A#20B".
    for (size_t i = 1; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (kEscapedInNames[c]) {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
}

// A piece of the output written as one object: a stream of the document or an object stream. Its
// data is compressed on the shared pool when `compress` is set.
struct Piece : CompressionJob {
    int number = 0;
    std::string dictionary; // the entries, without /Length (and /Filter when compressed here)
    bool compress = false;
    std::shared_ptr<Buffer> stored; // the data as qpdf holds it, when written unchanged
    size_t counted = 0;             // its share of the serializer's pending bytes
    std::vector<std::pair<int, size_t>> members; // object stream: object numbers and their offsets

    // The view points into the piece's own storage: take it before the job is submitted or after
    // it is done, not while a worker may be changing the data.
    std::string_view bytes() const
    {
        if (stored)
            return {reinterpret_cast<const char*>(stored->getBuffer()), stored->getSize()};
        return data;
    }
};

class Serializer {
public:
    Serializer(QPDF& pdf, std::function<void(std::string_view)> sink) : pdf_(pdf), sink_(std::move(sink))
    {
        // Slot 0 is unused, as object numbers start at 1; a value of 0 means that the object has
        // no output number yet.
        renumbered_.assign(static_cast<size_t>(pdf.getObjectCount()) + 1, 0);
    }
    // Pieces still queued belong to this serializer: the workers must be done with them.
    ~Serializer()
    {
        // Matters when run() is left by an exception: the pool was given plain pointers to these
        // pieces, which are about to be freed.
        for (const std::unique_ptr<Piece>& piece : pending_)
            if (piece->compress)
                pool_.wait(piece.get());
    }
    Serializer(const Serializer&) = delete;
    Serializer& operator=(const Serializer&) = delete;

    void run()
    {
        // The four bytes above 127 in the second line are the customary sign that the file holds
        // binary data.
        send("%PDF-1.7\n%\xbf\xf7\xa2\xfe\n");
        QPDFObjectHandle trailer = pdf_.getTrailer();
        QPDFObjectHandle root = trailer.getKey("/Root");
        if (!root.isIndirect() || !root.isDictionary())
            throw PdfError("the document has no catalog");
        // Puts the catalog into the queue as object 1; everything else is reached from it or from
        // /Info.
        const int rootNumber = numberOf(root);
        int infoNumber = 0;
        QPDFObjectHandle info = trailer.getKey("/Info");
        if (info.isIndirect() && info.isDictionary())
            infoNumber = numberOf(info);

        std::string text;
        for (size_t next = 0; next < queue_.size(); ++next) {
            // Copied rather than referenced, because writing the object can append to queue_ and
            // move its elements.
            QPDFObjectHandle object = queue_[next];
            const int number = renumbered(object);
            if (object.isStream()) {
                // The format does not allow streams inside object streams, so each becomes an
                // object of its own.
                addStream(number, object);
            } else {
                text.clear();
                unparse(object, text);
                addMember(number, text);
            }
            writeFinished(false);
        }
        // The last object stream is usually not full and must be queued before the final wait. The
        // cross-reference comes after both, since offsets are known only once the pieces are
        // written.
        closeObjectStream();
        writeFinished(true);
        writeXref(rootNumber, infoNumber);
    }

private:
    // One row of the cross-reference. For type 1, field2 is the byte offset; for type 2, field2 is
    // the number of the object stream and field3 the position within it. Type 0 marks a number
    // without an object.
    struct Entry {
        unsigned char type = 0; // 1: at an offset, 2: in an object stream
        unsigned long long field2 = 0;
        unsigned field3 = 0;
    };

    // The output number of an indirect object, given on first sight (the object is queued).
    int numberOf(QPDFObjectHandle& object)
    {
        const QPDFObjGen og = object.getObjGen();
        int* slot = slotOf(og);
        // The number is given before the object's content is looked at, which is what ends cycles:
        // a page's /Parent leading back to the page tree finds its slot filled and is not queued
        // again.
        if (*slot == 0) {
            *slot = ++lastNumber_;
            queue_.push_back(object);
        }
        return *slot;
    }

    // For objects taken from the queue, which have their number already.
    int renumbered(QPDFObjectHandle& object) { return *slotOf(object.getObjGen()); }

    int* slotOf(const QPDFObjGen& og)
    {
        const int id = og.getObj();
        if (og.getGen() == 0 && id > 0 && static_cast<size_t>(id) < renumbered_.size())
            return &renumbered_[static_cast<size_t>(id)];
        // Packs the number into the upper 32 bits and the generation into the lower ones, so
        // object 5 generation 2 and object 5 generation 0 stay apart. A new key starts at 0,
        // meaning unnumbered as in the table.
        return &others_[(static_cast<unsigned long long>(static_cast<unsigned>(id)) << 32) | static_cast<unsigned>(og.getGen())];
    }

    // The value as written, references renumbered.
    void unparse(QPDFObjectHandle object, std::string& out) { unparse(object, object.getTypeCode(), out); }

    // The caller passes the type, having asked for it already, so that it is not looked up twice
    // for each value. Containers recurse through child, which stops at references.
    void unparse(QPDFObjectHandle& object, qpdf_object_type_e type, std::string& out)
    {
        switch (type) {
        case ot_boolean:
            out += object.getBoolValue() ? "true" : "false";
            break;
        case ot_integer:
            appendInteger(out, object.getIntValue());
            break;
        case ot_real:
            // qpdf keeps a real number as text, so its digits go out unchanged, without rounding.
            out += object.getRealValue();
            break;
        case ot_name:
            appendName(out, object.getName());
            break;
        case ot_string:
            // qpdf chooses the form of the string and does the escaping.
            out += object.unparse();
            break;
        case ot_array: {
            out += '[';
            const int count = object.getArrayNItems();
            for (int i = 0; i < count; ++i) {
                if (i > 0)
                    out += ' ';
                QPDFObjectHandle item = object.getArrayItem(i);
                child(item, item.getTypeCode(), out);
            }
            out += ']';
            break;
        }
        case ot_dictionary:
            out += "<<";
            entries(object, out, false);
            out += " >>";
            break;
        default:
            out += "null";
            break;
        }
    }

    void child(QPDFObjectHandle& value, qpdf_object_type_e type, std::string& out)
    {
        if (value.isIndirect()) {
            // A reference that leads to nothing is written as a plain null, so it uses up no
            // number and queues no object.
            if (type == ot_null || type == ot_reserved || type == ot_uninitialized || type == ot_destroyed) {
                out += "null";
                return;
            }
            appendInteger(out, numberOf(value));
            // Output objects have generation 0 whatever they had in the source.
            out += " 0 R";
            return;
        }
        unparse(value, type, out);
    }

    // A dictionary's entries, each as " /Key value"; null values mean no entry.
    void entries(QPDFObjectHandle dictionary, std::string& out, bool streamDictionary)
    {
        for (auto& [key, value] : dictionary.getDictAsMap()) {
            // writePiece adds the length itself, once the final size of the data is known.
            if (streamDictionary && key == "/Length")
                continue;
            const qpdf_object_type_e type = value.getTypeCode();
            // A null entry means the same as a missing key, also when it is reached through a
            // reference. Arrays keep their nulls, because there the position counts.
            if (type == ot_null)
                continue;
            out += ' ';
            appendName(out, key);
            out += ' ';
            child(value, type, out);
        }
    }

    void addStream(int number, QPDFObjectHandle& stream)
    {
        QPDFObjectHandle dictionary = stream.getDict();
        auto piece = std::make_unique<Piece>();
        piece->number = number;
        entries(dictionary, piece->dictionary, true);
        std::shared_ptr<Buffer> data = stream.getRawStreamData();
        // Data that has a filter already, that is marked to stay unfiltered or that is empty goes
        // out as stored.
        piece->compress = !dictionary.hasKey("/Filter") && stream.getFilterOnWrite() && data->getSize() > 0;
        if (!piece->compress) {
            // Written as stored, straight from qpdf's buffer: a scanned page's image is not copied again.
            piece->stored = std::move(data);
        } else {
            piece->data.assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            data.reset();
            // Parameters without a filter mean nothing; with ours they would be misread.
            if (dictionary.hasKey("/DecodeParms")) {
                // Starts the entries again from a shallow copy, which leaves the source's
                // dictionary untouched. References met in the first pass keep the numbers they
                // were given.
                piece->dictionary.clear();
                QPDFObjectHandle copy = dictionary.shallowCopy();
                copy.removeKey("/DecodeParms");
                entries(copy, piece->dictionary, true);
            }
            piece->dictionary += " /Filter /FlateDecode";
        }
        enqueue(std::move(piece));
    }

    void addMember(int number, const std::string& text)
    {
        if (!objects_) {
            objects_ = std::make_unique<Piece>();
            objects_->compress = true;
        }
        // Offsets count from the first member, not from the start of the stream, because the
        // header is put in front only on closing. After a first member of 10 bytes and its line
        // break, the second starts at 11.
        objects_->members.emplace_back(number, objects_->data.size());
        objects_->data += text;
        // Keeps neighbouring members apart, so that two numbers in a row do not run together.
        objects_->data += '\n';
        if (objects_->members.size() >= kObjectsPerStream)
            closeObjectStream();
    }

    void closeObjectStream()
    {
        if (!objects_)
            return;
        std::unique_ptr<Piece> piece = std::move(objects_);
        // The object stream takes its number on closing, from the same counter as its members; it
        // is not in queue_, as no object refers to it.
        piece->number = ++lastNumber_;
        std::string header;
        for (const auto& [number, offset] : piece->members) {
            appendInteger(header, number);
            header += ' ';
            appendInteger(header, static_cast<long long>(offset));
            header += ' ';
        }
        header += '\n';
        piece->dictionary = " /Type /ObjStm /N ";
        appendInteger(piece->dictionary, static_cast<long long>(piece->members.size()));
        piece->dictionary += " /First ";
        // The length of the header is where the first member begins. Members 7 and 9 at offsets 0
        // and 11 give "7 0 9 11 " and a line break, so /First is 10.
        appendInteger(piece->dictionary, static_cast<long long>(header.size()));
        piece->dictionary += " /Filter /FlateDecode";
        piece->data.insert(0, header);
        enqueue(std::move(piece));
    }

    void enqueue(std::unique_ptr<Piece> piece)
    {
        // Taken before the job is submitted, because compression changes the size. The same number
        // is subtracted after writing, which keeps the total balanced.
        piece->counted = piece->bytes().size();
        pendingBytes_ += piece->counted;
        if (piece->compress)
            pool_.submit(piece.get());
        else
            piece->done.store(true, std::memory_order_relaxed);
        // Moving the pointer leaves the piece at its address, so the one given to the pool stays
        // valid.
        pending_.push_back(std::move(piece));
    }

    // Writes the pieces at the front whose data is ready; waits for them when too many are
    // pending, or for all of them when `all`.
    void writeFinished(bool all)
    {
        // Works strictly from the front: a finished piece waits behind an unfinished one, so the
        // order of the output does not depend on which worker is faster.
        while (!pending_.empty()) {
            Piece* piece = pending_.front().get();
            const bool mustWait = all || pending_.size() > kPendingPieces || pendingBytes_ > kPendingBytes;
            if (piece->compress) {
                if (mustWait)
                    pool_.wait(piece);
                else if (!pool_.isDone(piece))
                    return;
            }
            // Read only after the job is done, when the worker no longer touches the piece.
            if (piece->failed)
                throw PdfError("cannot compress the output");
            writePiece(*piece);
            pendingBytes_ -= piece->counted;
            pending_.pop_front();
        }
    }

    void writePiece(const Piece& piece)
    {
        // The offset has to be noted before the first send moves it on.
        entry(piece.number) = {1, offset_, 0};
        // Members are listed by their position in the object stream, not by their byte offset: the
        // third one gets index 2.
        for (size_t i = 0; i < piece.members.size(); ++i)
            entry(piece.members[i].first) = {2, static_cast<unsigned long long>(piece.number), static_cast<unsigned>(i)};
        std::string head;
        appendInteger(head, piece.number);
        head += " 0 obj\n<<";
        head += piece.dictionary;
        const std::string_view data = piece.bytes();
        head += " /Length ";
        appendInteger(head, static_cast<long long>(data.size()));
        head += " >>\nstream\n";
        send(head);
        send(data);
        send("\nendstream\nendobj\n");
    }

    Entry& entry(int number)
    {
        // Numbers arrive out of order, as an object stream's own number is higher than those of
        // its members. Rows skipped over stay at type 0 until they are filled.
        if (entries_.size() <= static_cast<size_t>(number))
            entries_.resize(static_cast<size_t>(number) + 1);
        return entries_[static_cast<size_t>(number)];
    }

    void writeXref(int rootNumber, int infoNumber)
    {
        const int number = ++lastNumber_;
        const unsigned long long start = offset_;
        // The cross-reference stream lists itself too, so its row must exist before the widths and
        // the table are worked out.
        entry(number) = {1, start, 0};
        unsigned long long largest = 0;
        for (const Entry& e : entries_)
            largest = std::max(largest, e.field2);
        int width2 = 1;
        // Finds the fewest bytes that hold the largest offset or stream number: 70000 needs 3.
        // Stopping at 8 also keeps the shift below 64 bits.
        while (width2 < 8 && (largest >> (8 * width2)) != 0)
            ++width2;
        std::string table;
        table.reserve(entries_.size() * static_cast<size_t>(width2 + 3));
        for (size_t i = 0; i < entries_.size(); ++i) {
            Entry e = entries_[i];
            // Object 0 heads the list of free objects, which by convention has generation 65535.
            if (e.type == 0)
                e = {0, 0, i == 0 ? 65535u : 0u};
            table += static_cast<char>(e.type);
            // The fields are written with the highest byte first, as the format asks.
            for (int b = width2 - 1; b >= 0; --b)
                table += static_cast<char>((e.field2 >> (8 * b)) & 0xff);
            table += static_cast<char>((e.field3 >> 8) & 0xff);
            table += static_cast<char>(e.field3 & 0xff);
        }
        // The worst-case size, so compress2 has enough room; it then sets size to what was really
        // used.
        uLongf size = compressBound(static_cast<uLong>(table.size()));
        std::string compressed(size, '\0');
        if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(table.data()),
                      static_cast<uLong>(table.size()), Z_BEST_SPEED)
            != Z_OK)
            throw PdfError("cannot compress the cross-reference stream");
        compressed.resize(size);

        // The same objects give the same identifier (equal outputs stay byte-equal).
        const std::string idText = "<" + hash_.result().toHex().toStdString() + ">";
        std::string head;
        appendInteger(head, number);
        head += " 0 obj\n<< /Type /XRef /Size ";
        appendInteger(head, static_cast<long long>(entries_.size()));
        head += " /W [1 ";
        appendInteger(head, width2);
        head += " 2] /Root ";
        appendInteger(head, rootNumber);
        head += " 0 R";
        if (infoNumber > 0) {
            head += " /Info ";
            appendInteger(head, infoNumber);
            head += " 0 R";
        }
        // Both parts of the identifier are equal, as is usual for a newly written file. The hash
        // was taken before this object is sent, so it covers the bytes ahead of it.
        head += " /ID [" + idText + idText + "] /Filter /FlateDecode /Length ";
        appendInteger(head, static_cast<long long>(compressed.size()));
        head += " >>\nstream\n";
        send(head);
        send(compressed);
        std::string tail = "\nendstream\nendobj\nstartxref\n";
        appendInteger(tail, static_cast<long long>(start));
        tail += "\n%%EOF\n";
        send(tail);
    }

    void send(std::string_view bytes)
    {
        // The sink, the hash and the offset advance together. Bytes that reached the sink by
        // another way would make the later offsets in the cross-reference wrong.
        sink_(bytes);
        hash_.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
        offset_ += bytes.size();
    }

    QPDF& pdf_;
    std::function<void(std::string_view)> sink_;
    std::vector<int> renumbered_; // by the object number in `pdf_` (generation 0)
    // Objects with a generation other than 0, or with a number outside the table above.
    std::unordered_map<unsigned long long, int> others_;
    std::vector<QPDFObjectHandle> queue_; // indirect objects in the order they were numbered
    // One counter for document objects, object streams and the cross-reference stream.
    int lastNumber_ = 0;
    std::unique_ptr<Piece> objects_; // the object stream being filled
    std::deque<std::unique_ptr<Piece>> pending_;
    size_t pendingBytes_ = 0;
    std::vector<Entry> entries_;
    unsigned long long offset_ = 0;
    QCryptographicHash hash_{QCryptographicHash::Md5};
    CompressionPool& pool_ = CompressionPool::shared();
};

// Collects output and writes it to `fd` in large blocks.
class FileSink {
public:
    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(kBlock); }
    void add(std::string_view bytes)
    {
        // The buffer is emptied before a large block is written directly, so the bytes keep their
        // order. Blocks of 1 MiB or more then skip the copy.
        if (buffer_.size() + bytes.size() > kBlock) {
            flush();
            if (bytes.size() >= kBlock) {
                put(bytes.data(), bytes.size());
                return;
            }
        }
        buffer_ += bytes;
    }
    // The destructor does not write, so the last partial block reaches the file only through this
    // call.
    void flush()
    {
        put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    static constexpr size_t kBlock = 1u << 20;
    void put(const char* data, size_t size)
    {
        while (size > 0) {
            // write() may take only part of the data, so the loop goes on with the rest; a call
            // interrupted by a signal is repeated.
            const ssize_t written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                throw PdfError(std::string("cannot write the file: ") + std::strerror(errno));
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
    }
    int fd_;
    std::string buffer_;
};

} // namespace

void serializePdf(QPDF& pdf, const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // An existing file is emptied as soon as it is opened, so `path` must not be the file that
    // `pdf` still reads its objects from.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw PdfError(std::string("cannot open the file for writing: ") + std::strerror(errno));
    try {
        FileSink sink(fd);
        mappedQpdfErrors([&] {
            Serializer serializer(pdf, [&](std::string_view bytes) { sink.add(bytes); });
            serializer.run();
        });
        // Runs only after the serializer has finished; its last bytes may still be in the buffer.
        sink.flush();
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Closing can report a write error that was delayed until now. It stands outside the try block
    // so that the descriptor is not closed twice.
    if (::close(fd) != 0)
        throw PdfError(std::string("cannot write the file: ") + std::strerror(errno));
}

// Gives the same bytes as the file version, but collects the whole output in memory.
QByteArray serializePdfToBytes(QPDF& pdf)
{
    QByteArray out;
    mappedQpdfErrors([&] {
        Serializer serializer(pdf, [&](std::string_view bytes) {
            out.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
        });
        serializer.run();
    });
    return out;
}
