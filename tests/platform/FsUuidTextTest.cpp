/*
 * Checks the conversion between UUIDs and their text: parsing takes one strict form in either
 * letter case, and writing gives upper case. QUuid's own parser supplies the expected values, so
 * UuidText is measured against something other than itself.
 */
#include "platform/fs/UuidText.h"

#include <gtest/gtest.h>

TEST(FsUuidText, ParsesOnlyTheHyphenatedFormInEitherCase)
{
    const QUuid expected = QUuid::fromString(QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"));
    for (const char* text : {"6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b", "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B",
                             "6f1C2a3B-4d5E-4f60-8A9b-0c1D2e3F4a5B"}) {
        const auto parsed = UuidText::parse(QString::fromLatin1(text));
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(*parsed, expected) << text;
    }
    // The null UUID is valid text, so the result holds a value that is itself null. Callers must
    // test the optional and not the UUID to find out whether parsing worked.
    EXPECT_EQ(UuidText::parse(u"00000000-0000-0000-0000-000000000000"), QUuid());

    // Several rows keep the right length of 36, such as the moved hyphen, the leading blank and
    // the plus sign, so counting characters isn't enough. The full-width digit is a digit to
    // Unicode but not a hex digit here.
    for (const QString& text : {
             QStringLiteral(""),
             QStringLiteral("{6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b}"),
             QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5"),    // 35 characters
             QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b0"),  // 37 characters
             QStringLiteral("6f1c2a3b4-d5e-4f60-8a9b-0c1d2e3f4a5b"),   // hyphen moved
             QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5g"),   // not hex
             QStringLiteral(" 6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5"),   // blank
             QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b+0c1d2e3f4a5b"),
             QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5\uFF15"), // full-width digit
             QStringLiteral("6f1c2a3b4d5e4f608a9b0c1d2e3f4a5b"),
         })
        EXPECT_FALSE(UuidText::parse(text)) << text.toStdString();
}

TEST(FsUuidText, WritesUpperCaseTextThatParsesBack)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b"));
    EXPECT_EQ(UuidText::write(uuid), QStringLiteral("6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B"));
    const QString fresh = UuidText::generate();
    EXPECT_EQ(fresh, fresh.toUpper());
    ASSERT_TRUE(UuidText::parse(fresh));
    // Two calls in a row must give different values.
    EXPECT_NE(UuidText::generate(), fresh);
}
