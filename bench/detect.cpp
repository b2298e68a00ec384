// Times the placeholder search on one template page and prints its outcome:
//   detect PAGE.pdf | IMAGE.png
//   detect: status=found|missing|multiple|unavailable count=N region=x,y,w,h milliseconds=T
// A PDF's page 1 is rendered as the detection bitmap (2200 pixels on its longer side); a PNG is
// searched as it is, unscaled. A PDF that cannot be rendered prints
//   detect: cannot render PAGE.pdf: MESSAGE
// with the message the label tab shows for such a template, and exits with 1. T is one search of that bitmap (rendering excluded), the median of
// three runs. The region is the found placeholder as fractions of the page, origin bottom-left
// (0,0,0,0 unless found); N is 1 for found, the symbol count for multiple, 0 otherwise.

#include "labels/engine/LabelArtwork.h"
#include "platform/Error.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: detect PAGE.pdf|IMAGE.png\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);

    QImage bitmap;
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0) {
        try {
            bitmap = LabelArtwork::detectionBitmap(path);
        } catch (const UserError& error) {
            // The label tab's own words, never the PDF library's.
            std::fprintf(stderr, "detect: cannot render %s: %s\n", argv[1], error.message().toUtf8().constData());
            return 1;
        }
    } else {
        bitmap = QImage(path).convertToFormat(QImage::Format_RGB32);
        if (bitmap.isNull()) {
            std::fprintf(stderr, "detect: cannot read %s\n", argv[1]);
            return 1;
        }
    }

    std::vector<double> times;
    LabelArtwork::Detection detection = LabelArtwork::Detection::unavailable();
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        detection = LabelArtwork::detect(bitmap);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());

    const char* status = "unavailable";
    int count = 0;
    LabelArtwork::Region region;
    switch (detection.kind()) {
    case LabelArtwork::Detection::Kind::found:
        status = "found";
        count = 1;
        region = *detection.region();
        break;
    case LabelArtwork::Detection::Kind::missing:
        status = "missing";
        break;
    case LabelArtwork::Detection::Kind::multiple:
        status = "multiple";
        count = detection.count();
        break;
    case LabelArtwork::Detection::Kind::unavailable:
        break;
    }
    std::printf("detect: status=%s count=%d region=%s,%s,%s,%s milliseconds=%s\n", status, count,
                qPrintable(QString::number(region.x, 'f', 4)), qPrintable(QString::number(region.y, 'f', 4)),
                qPrintable(QString::number(region.width, 'f', 4)), qPrintable(QString::number(region.height, 'f', 4)),
                qPrintable(QString::number(times[1], 'f', 1)));
    return 0;
}
