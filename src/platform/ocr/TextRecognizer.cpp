/*
 * Keeps one process-wide recogniser behind a mutex, built on first request and replaceable.
 * Callers get a shared pointer, so a recogniser they hold outlives its replacement.
 */
#include "platform/ocr/TextRecognizer.h"

#include "platform/ocr/TesseractRecognizer.h"

#include <mutex>

QString TextRecognitionError::message() const
{
    return QStringLiteral("无法启动文字识别（缺少 chi_sim 或 eng 识别数据）。");
}

namespace TextRecognition {

namespace {

std::mutex installedMutex;
std::shared_ptr<TextRecognizer>& installed()
{
    static std::shared_ptr<TextRecognizer> value;
    return value;
}

} // namespace

std::shared_ptr<TextRecognizer> recognizer()
{
    std::lock_guard lock(installedMutex);
    std::shared_ptr<TextRecognizer>& value = installed();
    // Null before first use and after setRecognizer(nullptr); building under the lock keeps two
    // first callers from making one each.
    if (!value)
        value = std::make_shared<TesseractRecognizer>();
    return value;
}

void setRecognizer(std::shared_ptr<TextRecognizer> recognizer)
{
    std::lock_guard lock(installedMutex);
    installed() = std::move(recognizer);
}

} // namespace TextRecognition

QString TextRecognition::engineVersion()
{
    return TesseractRecognizer::version();
}
