#include "platform/pdf/PdfVerify.h"

#include <poppler-qt6.h>

#include <QByteArray>

#include <mutex>

namespace {

// poppler builds its process-wide tables (font and encoding maps) when its first document opens
// and drops them with its last one. A loop that checks one file at a time would rebuild them for
// every file, a few milliseconds each; one small document kept open for the process keeps them.
// Never destroyed, so nothing of poppler runs during static destruction at exit.
void keepPopplerTablesLoaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>"};
        static QByteArray minimal = "%PDF-1.4\n";
        QByteArray table = "xref\n0 4\n0000000000 65535 f \n";
        for (int i = 0; i < 3; ++i) {
            table += QByteArray::number(minimal.size()).rightJustified(10, '0') + " 00000 n \n";
            minimal += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
        }
        const QByteArray start = QByteArray::number(minimal.size());
        minimal += table + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + start + "\n%%EOF\n";
        (void)Poppler::Document::loadFromData(minimal).release();
    });
}

} // namespace

std::optional<int> popplerPageCount(const QString& path)
{
    keepPopplerTablesLoaded();
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return std::nullopt;
    return document->numPages();
}
