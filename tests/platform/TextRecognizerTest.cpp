#include "platform/ocr/TesseractRecognizer.h"
#include "platform/pdf/PdfDocument.h"

#include "support/TextPdfFixtures.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString joined(const std::vector<RecognizedText>& lines)
{
    QStringList texts;
    for (const RecognizedText& line : lines)
        texts << line.string;
    return texts.join(QLatin1Char('\n'));
}

} // namespace

TEST(RecognizedText, RangeBoxesUniteTheBoxesOfTheirUnits)
{
    RecognizedText text{QStringLiteral("ab c"), {QRectF(0, 0, 1, 1), QRectF(1, 0, 1, 2), QRectF(), QRectF(3, 0, 1, 1)}};
    EXPECT_EQ(text.boundingBox(0, 2), QRectF(0, 0, 2, 2));
    EXPECT_EQ(text.boundingBox(), QRectF(0, 0, 4, 2));
    EXPECT_FALSE(text.boundingBox(2, 1)); // the blank has no box
    EXPECT_FALSE(text.boundingBox(3, 2)); // leaves the text
    EXPECT_FALSE(text.boundingBox(1, 0));
}

// Reads what a real scanned page shows: a page whose only content is a picture of Chinese and
// ASCII lines, rendered the way the split engine renders pages (2000 pixels on the longer side).
TEST(TesseractRecognizer, ReadsChineseAndAsciiLinesOfAnImageOnlyPage)
{
    const QSizeF a4(595, 842);
    const QByteArray pdf = TextPdfFixtures::imageOnlyPdf(
        a4, {{QPointF(60, 80), QStringLiteral("客户名称：华东仓储"), 18}, {QPointF(60, 140), QStringLiteral("Order AB-1234"), 18}});
    auto document = PdfDocument::openBytes(pdf);
    const double scale = 2000 / a4.height();
    QImage image(int(std::ceil(a4.width() * scale)), 2000, QImage::Format_RGB32);
    image.fill(Qt::white);
    document->render(0, image, QTransform(scale, 0, 0, -scale, 0, 2000), {});

    TesseractRecognizer recognizer;
    const std::vector<RecognizedText> lines = recognizer.recognize(image, scale);
    const QString text = joined(lines);
    EXPECT_TRUE(text.contains(QStringLiteral("华东仓储"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("AB-1234"))) << text.toStdString();
    ASSERT_GE(lines.size(), 2u);
    // The first line is the Chinese one, near the top left of the image (origin bottom-left).
    const std::optional<QRectF> box = lines[0].boundingBox();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left(), 60 / a4.width(), 0.02);
    EXPECT_NEAR(box->bottom(), 1 - 80 / a4.height(), 0.02);
    for (const RecognizedText& line : lines)
        EXPECT_EQ(line.unitBoxes.size(), size_t(line.string.size()));
}

TEST(TesseractRecognizer, ReadsASmallRegionRenderedLarge)
{
    // A 127 × 30 pt field rendered 2000 pixels wide (about 1100 dpi), as region recognition does.
    QImage image(2000, 473, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(180);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(60, 320), QStringLiteral("KX-2041"));
    }
    TesseractRecognizer recognizer;
    const QString text = joined(recognizer.recognize(image, 2000 / 127.0));
    EXPECT_EQ(text, QStringLiteral("KX-2041"));
}

TEST(TesseractRecognizer, MissingLanguageDataIsAnErrorNotAnEmptyPage)
{
    const QByteArray previous = qgetenv("TESSDATA_PREFIX");
    QTemporaryDir empty;
    qputenv("TESSDATA_PREFIX", QFile::encodeName(empty.path()));
    TesseractRecognizer recognizer;
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            recognizer.recognize(image, 2);
            ADD_FAILURE() << "recognised without language data";
        } catch (const TextRecognitionError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("无法启动文字识别（缺少 chi_sim 或 eng 识别数据）。"));
        }
    }
    if (previous.isEmpty())
        qunsetenv("TESSDATA_PREFIX");
    else
        qputenv("TESSDATA_PREFIX", previous);
}
