#include "labels/engine/LabelCSVSession.h"

#include "labels/engine/LabelWorkbook.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using Association = LabelCSVSession::Association;

Association withCodes(QStringList codes)
{
    Association association;
    association.codes = std::move(codes);
    return association;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

// Records the access calls so the tests can see access is balanced.
struct AccessLog {
    bool grant = true;
    QStringList calls;
    Association::File file(const QString& path, bool hasPrivateCopy = false)
    {
        Association::File f;
        f.path = path;
        f.startAccess = [this](const QString& p) {
            calls << "start " + QFileInfo(p).fileName();
            return grant;
        };
        f.stopAccess = [this](const QString& p) { calls << "stop " + QFileInfo(p).fileName(); };
        f.hasPrivateCopy = hasPrivateCopy;
        return f;
    }
};

} // namespace

TEST(LabelCSVSessionTest, UpdateInvalidatesReplacedAndRemovedTokensOnly)
{
    LabelCSVSession session;
    const QUuid templateA = QUuid::createUuid();
    const QUuid templateB = QUuid::createUuid();

    const Association first = withCodes({"AZ:1"});
    session.update(templateA, first);
    session.update(templateB, withCodes({"AZ:9"}));
    ASSERT_NE(session.association(templateA), nullptr);
    EXPECT_EQ(session.association(templateA)->token, first.token); // shared, not copied

    // Storing the same association (same token) again keeps the token valid.
    session.update(templateA, first);
    EXPECT_FALSE(first.token->invalidated());

    // A different association for the same template invalidates the held token.
    const Association second = withCodes({"AZ:2"});
    session.update(templateA, second);
    EXPECT_TRUE(first.token->invalidated());
    EXPECT_FALSE(second.token->invalidated());
    EXPECT_EQ(session.association(templateA)->codes, QStringList{"AZ:2"});

    // A stale association changes nothing, not even the entry it would replace.
    const LabelCSVSession before = session;
    session.update(templateA, first);
    EXPECT_EQ(session, before);
    EXPECT_FALSE(second.token->invalidated());

    // Removing invalidates; the other template's link is untouched.
    session.update(templateA, std::nullopt);
    EXPECT_TRUE(second.token->invalidated());
    EXPECT_EQ(session.association(templateA), nullptr);
    EXPECT_FALSE(session.associations().at(templateB).token->invalidated());

    // Invalidated is final: storing it again is refused and removing an absent link is harmless.
    session.update(templateA, second);
    EXPECT_EQ(session.association(templateA), nullptr);
    session.update(templateA, std::nullopt);
    EXPECT_EQ(session.associations().size(), 1u);
}

TEST(LabelCSVSessionTest, NewSessionHasFreshGenerationAndLeavesOldTokensValid)
{
    LabelCSVSession session;
    const Association association = withCodes({"AZ:1"});
    session.update(QUuid::createUuid(), association);
    const QUuid oldGeneration = session.generation();

    session = LabelCSVSession(); // the window closed
    EXPECT_NE(session.generation(), oldGeneration);
    EXPECT_TRUE(session.associations().empty());
    EXPECT_FALSE(association.token->invalidated());
}

TEST(LabelCSVSessionTest, CopiesAreTheSameSession)
{
    LabelCSVSession session;
    const QUuid templateID = QUuid::createUuid();
    session.update(templateID, withCodes({"AZ:1"}));

    // A copy (what a background read or a label batch takes along) is the same session: its
    // generation still matches, and its association shares the session's token.
    const LabelCSVSession copy = session;
    EXPECT_EQ(copy, session);
    EXPECT_EQ(copy.generation(), session.generation());
    ASSERT_NE(copy.association(templateID), nullptr);
    EXPECT_EQ(copy.association(templateID)->token, session.association(templateID)->token);

    // So replacing the link in the session invalidates the token the copy holds, and the copy's
    // stale association can no longer be stored back.
    const Association held = *copy.association(templateID);
    session.update(templateID, withCodes({"AZ:2"}));
    EXPECT_TRUE(copy.association(templateID)->token->invalidated());
    const LabelCSVSession before = session;
    session.update(templateID, held);
    EXPECT_EQ(session, before);
    EXPECT_EQ(session.association(templateID)->codes, QStringList{"AZ:2"});

    // A new session is another session, whatever its contents.
    EXPECT_NE(LabelCSVSession().generation(), copy.generation());
}

TEST(LabelCSVSessionTest, ReadingMakesAnAssociationWithFolderDateAndFreshToken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeFile(dir, "codes.csv", "code\r\nAZ:1\r\nAZ:2\r\n");
    AccessLog access;

    const Association first = Association::read(access.file(path), false);
    EXPECT_EQ(first.codes, (QStringList{"AZ:1", "AZ:2"}));
    EXPECT_EQ(first.sourceDirectory, QDir(dir.path()).absolutePath());
    ASSERT_TRUE(first.sourceDate.has_value());
    EXPECT_LE(std::abs(first.sourceDate->secsTo(QDateTime::currentDateTime())), 60);
    ASSERT_TRUE(first.formattedSourceDate.has_value());
    EXPECT_EQ(*first.formattedSourceDate, first.sourceDate->toLocalTime().toString("yyyy/MM/dd HH:mm"));
    EXPECT_EQ(first.sourceTimeDescription(), "数据源时间 " + *first.formattedSourceDate);
    EXPECT_EQ(access.calls, (QStringList{"start codes.csv", "stop codes.csv"}));
    EXPECT_FALSE(first.token->invalidated());

    const Association second = Association::read(access.file(path), false);
    EXPECT_NE(second.token->id(), first.token->id());
    EXPECT_NE(second, first);

    // Temporary reads and private copies have no source folder.
    EXPECT_EQ(Association::read(access.file(path), true).sourceDirectory, std::nullopt);
    EXPECT_EQ(Association::read(access.file(path, true), false).sourceDirectory, std::nullopt);
}

TEST(LabelCSVSessionTest, ReadingFailuresPassThroughAndStopAccess)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AccessLog access;

    try {
        Association::read(access.file(dir.filePath("missing.csv")), false);
        FAIL() << "a missing file must not read";
    } catch (const SystemError& error) {
        EXPECT_EQ(error.code(), ENOENT);
    }
    EXPECT_EQ(access.calls, (QStringList{"start missing.csv", "stop missing.csv"}));

    access.calls.clear();
    const QString bad = writeFile(dir, "bad.csv", "code\nAZ:中\n");
    try {
        Association::read(access.file(bad), false);
        FAIL() << "an unencodable code must fail the read";
    } catch (const LabelWorkbook::ReadError& error) {
        EXPECT_EQ(error, LabelWorkbook::ReadError::invalidCode(2));
    }
    EXPECT_EQ(access.calls, (QStringList{"start bad.csv", "stop bad.csv"}));

    // Access that was not granted is not stopped.
    access.calls.clear();
    access.grant = false;
    EXPECT_THROW(Association::read(access.file(writeFile(dir, "empty.csv", "")), false), LabelWorkbook::ReadError);
    EXPECT_EQ(access.calls, QStringList{"start empty.csv"});
}

TEST(LabelCSVSessionTest, SourceTimeWithoutDateIsUnknown)
{
    EXPECT_EQ(withCodes({"AZ:1"}).sourceTimeDescription(), QStringLiteral("数据源时间未知"));
}
