#pragma once

// Internal to the text layer: the per-thread FreeType faces and the shared HarfBuzz font behind a
// FontData. Only src/platform/text includes this header.

#include "platform/text/FontData.h"

#include <hb.h>

#include <ft2build.h>
#include FT_FREETYPE_H

struct FontData::Impl {
    std::shared_ptr<const void> mapping; // the file mapping `bytes` points into, when mapped
    QByteArray bytes; // never modified after construction; HarfBuzz and FreeType read it in place
    hb_blob_t* blob = nullptr;
    hb_face_t* face = nullptr;
    // Immutable after construction, so HarfBuzz allows shaping with it from any thread. Scaled to
    // design units: positions and extents come back in font units, exact for unhinted text.
    hb_font_t* font = nullptr;
    int faceIndex = 0; // within a font collection
    int unitsPerEm = 0;
    QString familyName;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();
};

namespace FontFaces {

// The calling thread's FreeType face of `font`, made on first use. Valid until the thread ends;
// the face keeps the font's bytes alive. Never shared between threads. Throws std::bad_alloc when
// FreeType cannot make the face (the bytes were already read once, so this means memory ran out).
FT_Face threadFace(const FontData& font);

} // namespace FontFaces
