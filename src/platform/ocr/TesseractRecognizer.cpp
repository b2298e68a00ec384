#include "platform/ocr/TesseractRecognizer.h"

#include "platform/async/ThreadBudget.h"
#include "platform/text/detail/CjkText.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr double largestDpi = 300;
constexpr double reducedDpi = 200;
constexpr int padding = 24; // white pixels around the image: Tesseract misses text touching an edge
// Tesseract's own confidence in a word, 0 to 100: speckle on scans reads as words of 0 to about
// 28, printed text that is read right as 44 and up (mostly above 85).
constexpr float leastWordConfidence = 35;

void limitOpenMpToOneThread()
{
    // libtesseract brings libgomp; looked up at run time so that we need no OpenMP build flags.
    // Its LSTM code asks for teams of a fixed size (a num_threads clause, which overrides the
    // thread count), so parallel regions are also made inactive: then each runs on this thread.
    using SetInt = void (*)(int);
    if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads")))
        set(1);
    if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")))
        set(0);
}

std::unique_ptr<tesseract::TessBaseAPI> makeEngine()
{
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's debug file is one setting for the whole process: set once, before any engine
    // starts, since helpers make their engines at the same time and every engine reads it.
    static std::once_flag quiet;
    std::call_once(quiet, [&] { api->SetVariable("debug_file", "/dev/null"); });
    // Dictionary correction is off: the codes on split pages are not words. These settings only
    // take effect when given to Init.
    std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg"};
    std::vector<std::string> values = {"0", "0"};
    if (api->Init(nullptr, "chi_sim+eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
        throw TextRecognitionError();
    api->SetPageSegMode(tesseract::PSM_AUTO);
    return api;
}

} // namespace

// Engines outlive the threads that use them: starting one (loading the language data) takes
// about half a second, and page loops start fresh helper threads for every analysis. A caller
// borrows an idle engine, or makes a new one, and gives it back when done.
class TesseractRecognizer::EnginePool {
public:
    std::unique_ptr<tesseract::TessBaseAPI> borrow()
    {
        {
            std::lock_guard lock(mutex_);
            if (failed_)
                throw TextRecognitionError();
            if (!idle_.empty()) {
                auto api = std::move(idle_.back());
                idle_.pop_back();
                return api;
            }
        }
        try {
            return makeEngine();
        } catch (const TextRecognitionError&) {
            std::lock_guard lock(mutex_);
            failed_ = true; // missing language data stays missing: no new attempt per page
            throw;
        }
    }

    void giveBack(std::unique_ptr<tesseract::TessBaseAPI> api)
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(api));
    }

    void trim(size_t keep)
    {
        std::vector<std::unique_ptr<tesseract::TessBaseAPI>> freed;
        {
            std::lock_guard lock(mutex_);
            while (idle_.size() > keep) {
                freed.push_back(std::move(idle_.back()));
                idle_.pop_back();
            }
        }
        // Outside the lock, and side by side: an engine takes about 10 ms to free, and the caller
        // (the end of a parallel analysis) is waited for.
        ThreadBudget::parallelFor(int(freed.size()), int(freed.size()), [&](int i) { freed[size_t(i)].reset(); });
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
    bool failed_ = false;
};

namespace {

class BorrowedEngine {
public:
    explicit BorrowedEngine(TesseractRecognizer::EnginePool& pool) : pool_(pool), api_(pool.borrow()) {}
    ~BorrowedEngine()
    {
        api_->Clear();
        pool_.giveBack(std::move(api_));
        // What the engine just freed (its copies of the image, the blobs and words of the page)
        // stays in this thread's malloc arena; with a recognition on every helper thread those
        // arenas together kept 30 to 70 MB more than the engines ever used at once. Handing the
        // free pages back takes far less than a recognition.
        malloc_trim(0);
    }
    BorrowedEngine(const BorrowedEngine&) = delete;
    BorrowedEngine& operator=(const BorrowedEngine&) = delete;
    tesseract::TessBaseAPI& operator*() { return *api_; }

private:
    TesseractRecognizer::EnginePool& pool_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// How many ink-free columns of `image` stand right before the ink of `symbol`, counted up to
// `limit`, within the symbol's rows. Symbol boxes are too loose to measure gaps with (chi_sim's
// overlap their neighbours, and a speck may be taken into one), the ink is not. A column with only a
// few dark pixels holds specks of the scan, not ink.
int blankBefore(const QImage& image, const QRect& symbol, int limit)
{
    const int top = std::clamp(symbol.top(), 0, image.height());
    const int bottom = std::clamp(symbol.bottom() + 1, 0, image.height());
    const int inked = std::max(3, (bottom - top) / 12);
    const auto ink = [&](int x) {
        int dark = 0;
        for (int y = top; y < bottom && dark < inked; ++y)
            dark += image.constScanLine(y)[x] < 128;
        return dark >= inked;
    };
    int x = std::clamp(symbol.left(), 0, image.width() - 1);
    const int right = std::clamp(symbol.right(), 0, image.width() - 1);
    while (x < right && !ink(x))
        ++x;
    int blank = 0;
    for (--x; x >= 0 && blank < limit && !ink(x); --x)
        ++blank;
    return blank;
}

// Whitens the specks of a scan: groups of at most `largest` touching dark pixels. Strokes of print,
// dots and full stops included, are larger at the resolutions recognised.
void removeSpecks(QImage& image, int largest)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<uint8_t> seen(size_t(w) * size_t(h), 0);
    std::vector<QPoint> group;
    std::vector<QPoint> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (seen[size_t(y) * w + x] || image.constScanLine(y)[x] >= 128)
                continue;
            group.clear();
            stack.assign(1, QPoint(x, y));
            seen[size_t(y) * w + x] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                if (group.size() <= size_t(largest))
                    group.push_back(p);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.x() + dx;
                        const int ny = p.y() + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx]
                            || image.constScanLine(ny)[nx] >= 128)
                            continue;
                        seen[size_t(ny) * w + nx] = 1;
                        stack.emplace_back(nx, ny);
                    }
            }
            if (group.size() <= size_t(largest))
                for (const QPoint& p : group)
                    image.scanLine(p.y())[p.x()] = 255;
        }
    }
}

QString utf8(const char* text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    delete[] text;
    return result;
}

} // namespace

TesseractRecognizer::TesseractRecognizer() : pool_(std::make_unique<EnginePool>()) {}
TesseractRecognizer::~TesseractRecognizer() = default;

void TesseractRecognizer::trim()
{
    pool_->trim(1);
}

QString TesseractRecognizer::version()
{
    return QString::fromLatin1(tesseract::TessBaseAPI::Version());
}

std::vector<RecognizedText> TesseractRecognizer::recognize(const QImage& image, double pixelsPerPoint)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return {};
    thread_local bool limited = false;
    if (!limited) {
        limitOpenMpToOneThread();
        limited = true;
    }
    BorrowedEngine borrowed(*pool_);
    tesseract::TessBaseAPI& api = *borrowed;

    double dpi = 72.0 * (pixelsPerPoint > 0 && std::isfinite(pixelsPerPoint) ? pixelsPerPoint : 1.0);
    QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    if (dpi > largestDpi) {
        const double factor = reducedDpi / dpi;
        const int w = std::max(1, static_cast<int>(std::lround(gray.width() * factor)));
        const int h = std::max(1, static_cast<int>(std::lround(gray.height() * factor)));
        gray = gray.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        dpi = reducedDpi;
    }
    const int width = gray.width();
    const int height = gray.height();
    QImage padded(width + 2 * padding, height + 2 * padding, QImage::Format_Grayscale8);
    padded.fill(255);
    {
        QPainter painter(&padded);
        painter.drawImage(padding, padding, gray);
    }
    // At the recognition scale a speck is a few pixels; Tesseract reads rows of them as letters
    // and lets them break up the lines it finds.
    removeSpecks(padded, 4);

    api.SetImage(padded.constBits(), padded.width(), padded.height(), 1, static_cast<int>(padded.bytesPerLine()));
    api.SetSourceResolution(std::max(70, static_cast<int>(std::lround(dpi))));
    std::vector<RecognizedText> lines;
    if (api.Recognize(nullptr) != 0)
        return lines;

    // Pixel box (top-left origin, padded image) to fractions of the image as given (bottom-left).
    auto fraction = [&](int left, int top, int right, int bottom) {
        const double x = (left - padding) / double(width);
        const double y = 1.0 - (bottom - padding) / double(height);
        return QRectF(x, y, (right - left) / double(width), (bottom - top) / double(height));
    };

    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        RecognizedText current;
        int lineHeight = 0;
        bool doubted = false;
            auto finishLine = [&]() {
            if (!current.string.trimmed().isEmpty())
                lines.push_back(std::move(current));
            current = {};
        };
        do {
            if (it->Empty(tesseract::RIL_SYMBOL))
                continue;
            if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                finishLine();
                int l = 0, t = 0, r = 0, b = 0;
                it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
                lineHeight = std::max(1, b - t);
            }
            const bool wordStart = it->IsAtBeginningOf(tesseract::RIL_WORD);
            if (wordStart)
                doubted = it->Confidence(tesseract::RIL_WORD) < leastWordConfidence;
            if (doubted)
                continue;
            const QString symbol = utf8(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            if (symbol.trimmed().isEmpty())
                continue;
            int l = 0, t = 0, r = 0, b = 0;
            it->BoundingBox(tesseract::RIL_SYMBOL, &l, &t, &r, &b);
            const QRect here(QPoint(l, t), QPoint(r - 1, b - 1));
            // chi_sim puts word breaks between Chinese characters: a blank stands only where the
            // page shows a real gap between the two symbols, and never between two CJK characters.
            // The gap is looked for in the rows of the new symbol only, so that a rule under the
            // line or the slant of a turned scan does not fill it.
            if (wordStart && !current.string.isEmpty()) {
                const bool cjkPair = isCjkCharacter(lastCodePoint(current.string)) && isCjkCharacter(firstCodePoint(symbol));
                // Noise on a scan can make the line's box much taller than its letters.
                const double gap = 0.15 * std::min<double>(lineHeight, 1.5 * here.height());
                if (!cjkPair && blankBefore(padded, here, static_cast<int>(gap) + 1) > gap) {
                    current.string.append(QLatin1Char(' '));
                    current.unitBoxes.emplace_back();
                }
            }
            const QRectF box = fraction(l, t, r, b);
            for (QChar unit : symbol) {
                current.string.append(unit);
                current.unitBoxes.push_back(box);
            }
        } while (it->Next(tesseract::RIL_SYMBOL));
        finishLine();
    }
    return lines;
}
