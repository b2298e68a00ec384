// Second process for the poppler start-up test: opens the PDF at argv[1] once per thread (argv[2]
// threads), and once every thread holds its document, all of them read their first page at the
// same moment: even threads the page's text, odd ones a render. A fresh process each run, so the
// first reads are the process's first use of poppler's shared state. Exit code 0 when every
// thread read its page.
//
// Making poppler's shared sRGB profile takes this process 20 ms (Little CMS's maker is replaced by
// one that waits first and counts; the program exports it, so poppler calls it): readers that
// meet in their first graphics states then always meet while the profile is being made, instead
// of in a few runs of a hundred, and the count tells. Made more than once, the profile was made by
// several threads at once, each storing its own over the others' (what frees a profile still in
// use: the double free seen in a few of forty runs): exit code 3.
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageText.h"

#include <QImage>
#include <QString>
#include <QTransform>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <latch>
#include <thread>
#include <vector>

namespace {
std::atomic<int> profilesMade = 0;
}

extern "C" void* cmsCreate_sRGBProfile()
{
    using Make = void* (*)();
    static const Make make = reinterpret_cast<Make>(dlsym(RTLD_NEXT, "cmsCreate_sRGBProfile"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ++profilesMade;
    return make();
}

int main(int argc, char** argv)
{
    const int threads = argc == 3 ? std::atoi(argv[2]) : 0;
    if (threads < 1) {
        std::fprintf(stderr, "usage: %s PDF THREADS\n", argv[0]);
        return 2;
    }
    const QString path = QString::fromUtf8(argv[1]);
    // A spinning start, not a sleeping one: woken one by one, the threads would start too far
    // apart to meet in poppler's first graphics state.
    std::latch opened(threads);
    std::atomic<int> failures = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < threads; ++t) {
        readers.emplace_back([&, t] {
            std::shared_ptr<PdfDocument> document;
            try {
                document = PdfDocument::openFile(path);
                (void)document->poppler();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "open: %s\n", error.what());
                ++failures;
            }
            opened.arrive_and_wait();
            if (!document)
                return;
            try {
                const int page = t / 2 % document->pageCount();
                if (t % 2 == 0) {
                    (void)PdfPageText::read(*document, page);
                } else {
                    QImage image(60, 80, QImage::Format_RGB32);
                    image.fill(Qt::white);
                    document->render(page, image, QTransform::fromScale(0.1, -0.1).translate(0, -800), {});
                }
            } catch (const std::exception& error) {
                std::fprintf(stderr, "read: %s\n", error.what());
                ++failures;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    if (profilesMade > 1) {
        std::fprintf(stderr, "the sRGB profile was made %d times\n", profilesMade.load());
        return 3;
    }
    return failures == 0 ? 0 : 1;
}
