/*
 * Loads fonts from memory or from a read-only file mapping and gives threads their FreeType faces.
 * Both factories fill an Impl and pass it to load, which opens a short-lived probe face to read
 * the metrics and then builds the HarfBuzz objects that threads share. FreeType faces are kept per
 * thread instead: threadFace finds one by the Impl's address or opens it on first use.
 */
#include "platform/text/FontData.h"

#include "platform/text/detail/FontFaces.h"

#include <QFile>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <unordered_map>
#include <vector>

namespace {

// One FreeType library per thread with the faces made on it. Faces go before the library.
struct ThreadFaces {
    // Holding the Impl also keeps its address, the map key, from being reused by another font
    // while the entry exists.
    struct Entry {
        std::shared_ptr<const FontData::Impl> font; // keeps the bytes under the face alive
        FT_Face face = nullptr;
    };

    FT_Library library = nullptr;
    std::unordered_map<const FontData::Impl*, Entry> entries;

    ThreadFaces()
    {
        // A null library makes openFace answer null, so load then answers nothing and threadFace
        // throws.
        if (FT_Init_FreeType(&library) != 0)
            library = nullptr;
    }
    ~ThreadFaces()
    {
        // Runs before `entries` is destroyed, so the bytes under each face are still there when it
        // is closed.
        for (auto& [key, entry] : entries)
            FT_Done_Face(entry.face);
        if (library)
            FT_Done_FreeType(library);
    }
    ThreadFaces(const ThreadFaces&) = delete;
    ThreadFaces& operator=(const ThreadFaces&) = delete;

    // Drops faces of fonts nobody else holds any more; the map stays as small as the live fonts.
    void prune()
    {
        for (auto it = entries.begin(); it != entries.end();) {
            // A count of 1 means this entry is the last owner. The face is closed first, because
            // erasing the entry can release the bytes it reads.
            if (it->second.font.use_count() == 1) {
                FT_Done_Face(it->second.face);
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
    }
};

ThreadFaces& threadFaces()
{
    thread_local ThreadFaces faces;
    return faces;
}

// FreeType reads the bytes in place, so the caller must keep them until the face is closed. A
// negative index is refused because FreeType takes it as a query about the file and not as a face
// to load.
FT_Face openFace(FT_Library library, const QByteArray& bytes, int faceIndex)
{
    if (!library || faceIndex < 0)
        return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.constData()), FT_Long(bytes.size()), FT_Long(faceIndex), &face) != 0)
        return nullptr;
    return face;
}

} // namespace

// The body runs before the members are destroyed, so the bytes or mapping the blob points into
// outlive the HarfBuzz objects.
FontData::Impl::~Impl()
{
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
}

std::optional<FontData> FontData::fromBytes(QByteArray bytes, int faceIndex)
{
    if (bytes.isEmpty())
        return std::nullopt;
    auto impl = std::make_shared<Impl>();
    impl->faceIndex = faceIndex;
    impl->bytes = std::move(bytes);
    impl->bytes.detach(); // our own copy: no one can write into the buffer FreeType reads
    return load(std::move(impl));
}

std::optional<FontData> FontData::fromFile(const QString& path, int faceIndex)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    // Starting from MAP_FAILED lets a failed fstat, an empty file and a failed mmap end in the
    // same check. Closing the descriptor does not undo the mapping.
    void* address = MAP_FAILED;
    if (::fstat(fd, &status) == 0 && status.st_size > 0)
        address = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (address == MAP_FAILED)
        return std::nullopt;
    const size_t size = size_t(status.st_size);
    auto impl = std::make_shared<Impl>();
    impl->faceIndex = faceIndex;
    impl->mapping = std::shared_ptr<const void>(address, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    // Points at the mapping without copying, so `mapping` must live as long as `bytes`; the Impl
    // holds both.
    impl->bytes = QByteArray::fromRawData(static_cast<const char*>(address), qsizetype(size));
    return load(std::move(impl));
}

std::optional<FontData> FontData::load(std::shared_ptr<Impl> impl)
{
    const int faceIndex = impl->faceIndex;
    // Checked with FreeType on this thread; every other thread opens the same bytes the same way.
    ThreadFaces& faces = threadFaces();
    FT_Face probe = openFace(faces.library, impl->bytes, faceIndex);
    if (!probe)
        return std::nullopt;
    // Read now, because the probe is gone after FT_Done_Face.
    const bool scalable = FT_IS_SCALABLE(probe) && probe->units_per_EM > 0;
    impl->unitsPerEm = probe->units_per_EM;
    impl->familyName = QString::fromUtf8(probe->family_name ? probe->family_name : "");
    FT_Done_Face(probe);
    if (!scalable)
        return std::nullopt;

    impl->blob = hb_blob_create(impl->bytes.constData(), unsigned(impl->bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    impl->face = hb_face_create(impl->blob, unsigned(faceIndex));
    // Shaping takes positions from HarfBuzz and outlines from FreeType and adds them, so both must
    // use the same units per em.
    if (hb_face_get_upem(impl->face) != unsigned(impl->unitsPerEm))
        return std::nullopt;
    impl->font = hb_font_create(impl->face);
    // With the scale equal to the units per em, HarfBuzz answers in whole design units. Making the
    // font immutable then lets threads shape with it at the same time.
    hb_font_set_scale(impl->font, impl->unitsPerEm, impl->unitsPerEm);
    hb_font_make_immutable(impl->font);
    return FontData(std::move(impl));
}

int FontData::unitsPerEm() const
{
    return impl_->unitsPerEm;
}

QString FontData::familyName() const
{
    return impl_->familyName;
}

FT_Face FontFaces::threadFace(const FontData& font)
{
    ThreadFaces& faces = threadFaces();
    const auto& impl = font.impl();
    if (auto it = faces.entries.find(impl.get()); it != faces.entries.end())
        return it->second.face;
    // Pruning happens on a miss, so the common hit costs one lookup.
    faces.prune();
    FT_Face face = openFace(faces.library, impl->bytes, impl->faceIndex);
    // load has already opened these bytes once, so a failure here is reported as lack of memory.
    if (!face)
        throw std::bad_alloc();
    faces.entries.emplace(impl.get(), ThreadFaces::Entry{impl, face});
    return face;
}

// Uses the calling thread's face, so the first call on a thread may open one and can throw as
// threadFace does.
bool FontData::covers(char32_t codePoint) const
{
    return FT_Get_Char_Index(FontFaces::threadFace(*this), FT_ULong(codePoint)) != 0;
}
