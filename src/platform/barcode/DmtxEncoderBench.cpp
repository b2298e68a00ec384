/*
 * Times a plain single-threaded loop of libdmtx encodes; each code gets a fresh encoder, so
 * creating and destroying it counts towards the seconds returned along with the encoding itself.
 */
#include "platform/barcode/DmtxEncoderBench.h"

#include <dmtx.h>

#include <chrono>
#include <stdexcept>

double libdmtxEncodeSeconds(const std::vector<std::string>& codes)
{
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& code : codes) {
        DmtxEncode* encoder = dmtxEncodeCreate();
        if (!encoder)
            throw std::runtime_error("dmtxEncodeCreate failed");
        dmtxEncodeSetProp(encoder, DmtxPropScheme, DmtxSchemeAscii);
        dmtxEncodeSetProp(encoder, DmtxPropSizeRequest, DmtxSymbolSquareAuto);
        dmtxEncodeSetProp(encoder, DmtxPropModuleSize, 1);
        dmtxEncodeSetProp(encoder, DmtxPropMarginSize, 0);
        const DmtxPassFail ok = dmtxEncodeDataMatrix(
            encoder, int(code.size()), reinterpret_cast<unsigned char*>(const_cast<char*>(code.data())));
        // Destroyed before the result is tested, so the encoder is released on the throwing path
        // too; the generated symbol is never read.
        dmtxEncodeDestroy(&encoder);
        if (ok != DmtxPass)
            throw std::runtime_error("libdmtx could not encode a code");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
