// Times the split export along the split tab's road:
//   split_export --pdf FILE --out DIR (--every N | --mode MODE --value TEXT [--side 页前|页后])
//                [--numbering off|fit|overlay]
// FILE is pinned to a working copy (no password prompt), inspected and analysed under the rule
// (--every N is the "every" mode with N pages per group; TEXT goes into the field of MODE), which is
// not timed. Then the plan's groups are exported into DIR with the default page-number settings
// and the application's template library root as the protected folder. Prints
//   split_export: files=F pages=P seconds=S peak_rss_mb=M
// where S covers the export alone and M is the process's peak resident memory. A failure prints
// "split_export: error=MESSAGE", exit 1.

#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PickedFile.h"
#include "platform/async/Await.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitExport.h"
#include "split/engine/PDFSplitSources.h"

#include <QGuiApplication>
#include <QStringList>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

class NoPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest, std::stop_token) override
    {
        co_return std::nullopt;
    }
};

void printLine(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString describe(const std::exception& error)
{
    if (const auto* user = dynamic_cast<const UserError*>(&error))
        return user->message();
    return QString::fromLocal8Bit(error.what());
}

int usage()
{
    std::fprintf(stderr, "usage: split_export --pdf FILE --out DIR (--every N | --mode MODE --value TEXT [--side 页前|页后]) "
                         "[--numbering off|fit|overlay]\n");
    return 2;
}

int fail(const QString& message)
{
    printLine(QStringLiteral("split_export: error=") + message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString pdf, out;
    std::optional<PDFSplit::Mode> mode;
    std::optional<QString> value;
    std::optional<PDFSplit::BoundarySide> side;
    std::optional<PDFPageNumbering::Mode> numbering;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size())
            return usage();
        const QString& key = arguments[i];
        const QString& argument = arguments[i + 1];
        if (key == QLatin1String("--pdf") && pdf.isEmpty()) {
            pdf = argument;
        } else if (key == QLatin1String("--out") && out.isEmpty()) {
            out = argument;
        } else if (key == QLatin1String("--every") && !mode) {
            mode = PDFSplit::Mode::every;
            value = argument;
        } else if (key == QLatin1String("--mode") && !mode) {
            mode = PDFSplit::modeFromRawValue(argument);
            if (!mode)
                return usage();
        } else if (key == QLatin1String("--value") && !value) {
            value = argument;
        } else if (key == QLatin1String("--side") && !side) {
            side = PDFSplit::boundarySideFromRawValue(argument);
            if (!side)
                return usage();
        } else if (key == QLatin1String("--numbering") && !numbering) {
            numbering = PDFPageNumbering::modeFromRawValue(argument);
            if (!numbering)
                return usage();
        } else {
            return usage();
        }
    }
    if (pdf.isEmpty() || out.isEmpty() || !mode)
        return usage();

    PDFSplit::Rule rule;
    rule.mode = *mode;
    rule.boundarySide = side;
    const QString text = value.value_or(QString());
    switch (*mode) {
    case PDFSplit::Mode::keywords:
        rule.keywords = text;
        break;
    case PDFSplit::Mode::ranges:
        rule.ranges = text;
        break;
    case PDFSplit::Mode::every:
        rule.pagesPerGroup = text;
        break;
    case PDFSplit::Mode::boundaries:
        rule.boundaryText = value;
        break;
    case PDFSplit::Mode::parity:
    case PDFSplit::Mode::bookmarks:
        break;
    }

    try {
        NoPasswordPrompt prompt;
        const PDFImportSource source = await(PDFImportSource::prepare(PickedFile(pdf), prompt, std::stop_token{}));
        PDFSplit::Input input = PDFSplit::inspect(source);
        input.numbering = numbering.value_or(PDFPageNumbering::Mode::off);
        const PDFSplit::Plan plan = PDFSplit::analyze(input, rule);
        int pages = 0;
        for (const PDFSplit::Group& group : plan.exportable())
            pages += static_cast<int>(group.pages.size());

        const Clock::time_point start = Clock::now();
        const QList<QString> files = PDFSplit::exportGroups(input, plan, out, PDFPageNumbering::Settings{});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        printLine(QStringLiteral("split_export: files=%1 pages=%2 seconds=%3 peak_rss_mb=%4")
                      .arg(files.size())
                      .arg(pages)
                      .arg(seconds, 0, 'f', 3)
                      .arg(double(usage.ru_maxrss) / 1024.0, 0, 'f', 1));
        return 0;
    } catch (const std::exception& error) {
        return fail(describe(error));
    }
}
