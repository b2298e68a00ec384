#include "platform/pdf/detail/PopplerProcess.h"

#include <poppler-qt6.h>
// poppler's own engine: a graphics state makes the shared colour profiles.
#include <GfxState.h>
#include <PDFDoc.h>

#include <QByteArray>
#include <QImage>

#include <memory>
#include <mutex>

namespace {

// A one-page PDF with an empty 1 × 1 point page.
QByteArray minimalPDF()
{
    const QByteArray objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray table = "xref\n0 4\n0000000000 65535 f \n";
    for (int i = 0; i < 3; ++i) {
        table += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const QByteArray start = QByteArray::number(pdf.size());
    pdf += table + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + start + "\n%%EOF\n";
    return pdf;
}

} // namespace

void preparePopplerProcess()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // One small document stays open for the process (never destroyed, so nothing of poppler
        // runs during static destruction at exit): its tables then outlive every other document,
        // instead of being rebuilt whenever the last one closes.
        static const QByteArray bytes = minimalPDF();
        Poppler::Document* const kept = Poppler::Document::loadFromData(bytes).release();
        // The shared profiles, made here once. A page's text and its render then make their
        // graphics states as every later reader and renderer will, meeting anything else poppler
        // makes lazily on its first page.
        const PDFRectangle box(0, 0, 1, 1);
        GfxState state(72, 72, &box, 0, true);
        if (kept) {
            if (const std::unique_ptr<Poppler::Page> page = kept->page(0)) {
                (void)page->textList();
                (void)page->renderToImage(72, 72);
            }
        }
    });
}
