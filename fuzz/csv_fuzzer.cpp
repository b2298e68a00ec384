// libFuzzer entry for the CSV code-list reader: any bytes must end in codes or one of the reader's
// own errors, never a crash, a hang or another exception, and every code has the accepted shape.
#include "labels/engine/LabelWorkbook.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const QStringList codes = LabelWorkbook::readCSV(bytes);
        if (codes.isEmpty())
            std::abort();
        for (const QString& code : codes) {
            if (!code.startsWith(QStringLiteral("AZ:")) || code.size() < 4 || code != code.trimmed())
                std::abort();
        }
    } catch (const LabelWorkbook::ReadError& error) {
        if (error.message().isEmpty())
            std::abort();
    }
    return 0;
}
