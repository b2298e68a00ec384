/*
 * Checks how the workbench looks: the stored names of the appearance modes, the colours drawn from
 * a palette, the fonts, and the padding and borders of styled input fields. Two of the tests
 * replace the application's palette for a while and set the earlier one again as their last step,
 * so that later tests start from the same colours. The input tests show real widgets and read
 * pixels from grabbed images, so they need a platform where a window can be exposed and, for the
 * focus border, made active.
 */
#include "ui/AppearanceMode.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchInputStyle.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

TEST(AppearanceMode, OnlyExactRawValuesParse)
{
    for (const AppearanceMode mode : AppearanceModes::all)
        EXPECT_EQ(AppearanceModes::fromRawValue(AppearanceModes::rawValue(mode)), mode);
    // Parsing is exact: an empty text, another case, a blank at either end, a longer word or a
    // trailing newline gives no value rather than the nearest mode.
    for (const char* text : {"", "Auto", "LIGHT", "Dark", " dark", "dark ", "automatic", "light\n"})
        EXPECT_FALSE(AppearanceModes::fromRawValue(QString::fromUtf8(text))) << text;
    // A stored text that does not parse falls back to following the system, so "Dark" with a
    // capital does not give the dark mode.
    EXPECT_EQ(AppearanceModes::fromStored(QStringLiteral("Dark")), AppearanceMode::automatic);

    struct Row {
        AppearanceMode mode;
        const char* raw;
        const char* title;
        const char* symbol;
    };
    const Row rows[] = {{AppearanceMode::automatic, "auto", "跟随系统", "circle.lefthalf.filled"},
                        {AppearanceMode::light, "light", "浅色", "sun.max"},
                        {AppearanceMode::dark, "dark", "深色", "moon"}};
    for (const Row& row : rows) {
        EXPECT_EQ(AppearanceModes::rawValue(row.mode), QString::fromUtf8(row.raw));
        EXPECT_EQ(AppearanceModes::title(row.mode), QString::fromUtf8(row.title));
        EXPECT_EQ(AppearanceModes::symbol(row.mode), QString::fromUtf8(row.symbol));
        // Ties each mode to the icon set: a symbol renamed on one side only fails here instead of
        // leaving a mode without its icon.
        EXPECT_TRUE(WorkbenchIcons::contains(AppearanceModes::symbol(row.mode)));
    }
}

TEST(Theme, ColoursFollowThePaletteAtEveryCall)
{
    const QPalette light = WorkbenchTheme::lightPalette();
    const QPalette dark = WorkbenchTheme::darkPalette();
    EXPECT_FALSE(WorkbenchTheme::isDark(light));
    EXPECT_TRUE(WorkbenchTheme::isDark(dark));
    EXPECT_EQ(WorkbenchTheme::accent(dark), dark.color(QPalette::Highlight));
    EXPECT_EQ(WorkbenchTheme::ink(light), light.color(QPalette::WindowText));
    EXPECT_EQ(WorkbenchTheme::secondary(dark), dark.color(QPalette::PlaceholderText));
    EXPECT_EQ(WorkbenchTheme::border(light), WorkbenchTheme::cardBorder(light));
    EXPECT_EQ(WorkbenchTheme::previewHeaderDivider(dark), WorkbenchTheme::cardBorder(dark));
    using Colour = QColor (*)(const QPalette&);
    // The list's element type picks the overload that takes a palette; the bare name of
    // cardBackground would be ambiguous, as it can also be called without one.
    for (Colour colour : std::initializer_list<Colour>{&WorkbenchTheme::ink, &WorkbenchTheme::cardBackground, &WorkbenchTheme::previewCanvas,
                        &WorkbenchTheme::unavailableRed, &WorkbenchTheme::warningAmber})
        EXPECT_NE(colour(light), colour(dark));

    // The overloads without a palette read the application's palette when called.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(dark);
    EXPECT_EQ(WorkbenchTheme::cardBackground(), dark.color(QPalette::Base));
    QApplication::setPalette(light);
    EXPECT_EQ(WorkbenchTheme::cardBackground(), light.color(QPalette::Base));
    // A failed EXPECT does not leave the test, so the saved palette comes back even when a check
    // above fails.
    QApplication::setPalette(saved);

    // Readable secondary text on cards in both palettes.
    for (const QPalette& p : {light, dark}) {
        // Lightness runs from 0 to 255, so a gap above 90 is more than a third of the range. The
        // absolute value lets one check serve dark text on light cards and light text on dark
        // ones.
        const int contrast = std::abs(WorkbenchTheme::secondary(p).lightness() - WorkbenchTheme::cardBackground(p).lightness());
        EXPECT_GT(contrast, 90);
    }
}

TEST(Typography, PixelSizesAndChineseFont)
{
    EXPECT_EQ(WorkbenchTypography::title().pixelSize(), 15);
    EXPECT_EQ(WorkbenchTypography::title().weight(), QFont::DemiBold);
    EXPECT_EQ(WorkbenchTypography::body().pixelSize(), 13);
    EXPECT_EQ(WorkbenchTypography::detail().pixelSize(), 10);
    // Compares addresses, not fonts: body() has to return a reference to one lasting object.
    EXPECT_EQ(&WorkbenchTypography::body(), &WorkbenchTypography::body()) << "made once";
    // QFontInfo describes the font Qt really matched, not the one asked for, so this fails where
    // no family with "CJK" in its name can be found.
    EXPECT_TRUE(QFontInfo(WorkbenchTypography::body()).family().contains(QStringLiteral("CJK")));
    EXPECT_TRUE(QFontMetrics(WorkbenchTypography::body()).inFont(QChar(u'码')));

    // Numbers that change in place use the interface face, not the code font, and its figures
    // share one advance, so "第 10 页" and "第 11 页" are equally wide.
    const QFont digits = WorkbenchTypography::digits(10);
    EXPECT_EQ(QFontInfo(digits).family(), QFontInfo(WorkbenchTypography::detail()).family());
    const QFontMetricsF metrics(digits);
    for (char16_t d = u'1'; d <= u'9'; ++d)
        EXPECT_EQ(metrics.horizontalAdvance(QChar(d)), metrics.horizontalAdvance(QChar(u'0'))) << char(d);
}

TEST(InputStyle, PaddingHeightsAndFocusBorder)
{
    QWidget page;
    page.setPalette(WorkbenchTheme::lightPalette());
    auto* layout = new QVBoxLayout(&page);
    auto* compact = new QLineEdit(&page);
    auto* regular = new QLineEdit(&page);
    auto* editor = new QPlainTextEdit(&page);
    layout->addWidget(compact);
    layout->addWidget(regular);
    layout->addWidget(editor);
    workbenchTextField(compact, true);
    workbenchTextField(regular, false);
    workbenchTextEditor(editor);
    page.resize(300, 200);
    page.show();
    // A widget gets the keyboard focus only while its window is the active one; without this the
    // setFocus() below would not lead to hasFocus().
    QApplication::setActiveWindow(&page);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    EXPECT_GE(compact->height(), 25);
    EXPECT_EQ(compact->textMargins().left(), 6);
    EXPECT_GE(regular->height(), 32);
    EXPECT_EQ(regular->textMargins().right(), 9);
    EXPECT_GE(editor->height(), 32);
    // The padding is the gap between the editor and its viewport, 4 at the sides and 5 above and
    // below: an editor 280 wide has a viewport 272 wide that starts at x = 4.
    EXPECT_EQ(editor->viewport()->geometry(), editor->rect().adjusted(4, 5, -4, -5));
    EXPECT_EQ(editor->frameShape(), QFrame::NoFrame);

    const QColor accent = WorkbenchTheme::accent(page.palette());
    const QPoint border(regular->width() / 2, 1); // inside a 2-pt border, outside a 1-pt one
    regular->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(regular->hasFocus());
    EXPECT_EQ(regular->grab().toImage().pixelColor(border), accent);

    // Disabled: never the accent border, even with focus; fill at 60 %.
    regular->setEnabled(false);
    const QImage disabled = regular->grab().toImage();
    EXPECT_NE(disabled.pixelColor(border), accent);
    // The outermost row is checked as well, because a border only 1 pt wide would show there and
    // not at row 1.
    EXPECT_NE(disabled.pixelColor(border.x(), 0), accent);
}

// The palette changes after the fields are styled and shown, so colours worked out once in
// workbenchTextField and then kept would fail here.
TEST(InputStyle, ADisabledFieldStaysDimAfterASwitchToDark)
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(WorkbenchTheme::lightPalette());
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* enabled = new QLineEdit(QStringLiteral("8"), &page);
    auto* disabled = new QLineEdit(QStringLiteral("8"), &page);
    for (QLineEdit* field : {enabled, disabled}) {
        workbenchTextField(field, true);
        field->setFixedWidth(48);
        layout->addWidget(field);
    }
    disabled->setEnabled(false);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QApplication::setPalette(WorkbenchTheme::darkPalette());
    QApplication::processEvents();
    // The lightest pixel of a field: its digit on the dark fill.
    auto lightest = [](QLineEdit* field) {
        // grab() renders the field itself, so windows lying over it on the screen do not affect
        // the pixels.
        const QImage image = field->grab().toImage();
        int best = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                best = std::max(best, image.pixelColor(x, y).lightness());
        return best;
    };
    // The two limits lie apart on purpose: on the 0 to 255 scale the enabled digit must pass 200
    // and the disabled one stay below 170, so two fields drawn alike cannot satisfy both.
    EXPECT_GT(lightest(enabled), 200);
    EXPECT_LT(lightest(disabled), 170) << "the disabled field's text and border are dimmed in dark mode too";
    QApplication::setPalette(before);
}
