// Drives the split tab's store over the real engine and document services, along the user's road:
//   split_store [--rule every:N|parity|bookmarks|ranges:TEXT|boundaries:TEXT|keywords:TEXT]
//               [--numbering off|fit|overlay] [--out DIR] [--confirm VALUE]... [--cancel-analysis]
//               [--status] [--password TEXT] FILE...
// The FILEs are dropped as one batch (password prompts answered with TEXT once per file, else
// cancelled); with --status the loader reads the status of every page of the selected file; the
// rule is applied to the selected file (--cancel-analysis cancels it at once); the candidate search
// starts as the split page starts it, then each --confirm selects and confirms its value (among the
// unmatched group's chips, else among the review group's); with
// --numbering the selected file's numbering is set; with --out the groups are exported into DIR.
// Each step is awaited until the store is idle. Prints, as they happen:
//   error: LINE                          (each line of the store's error, after each step)
//   status: P available|missing WxH      (P from 1, whole points) or status: P unavailable MESSAGE
//   candidates: VALUE=N ...              (the pages of each found value, in the order found)
//   announce: TEXT                       (every announcement, in order)
//   saved: TEXT                          (the store's saved message)
// and last
//   split_store: added=N groups=G exportable=E saved=S milliseconds=T
// G and E count the plan's groups and exportable groups after the confirmations, S the PDFs that
// appeared in DIR, T the whole run.

#include "split/tab/PDFSplitStore.h"

#include "BenchSupport.h"

#include "pdfservices/ui/WorkbenchModal.h"
#include "platform/async/Await.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: split_store [--rule every:N|parity|bookmarks|ranges:TEXT|boundaries:TEXT|keywords:TEXT] "
                 "[--numbering off|fit|overlay] [--out DIR] [--confirm VALUE]... [--cancel-analysis] [--status] "
                 "[--password TEXT] FILE...\n");
    return 2;
}

void print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

std::optional<PDFSplit::Rule> parseRule(const QString& text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const QString name = colon < 0 ? text : text.left(colon);
    const std::optional<QString> value = colon < 0 ? std::nullopt : std::optional(text.mid(colon + 1));
    PDFSplit::Rule rule;
    if (name == QStringLiteral("parity") || name == QStringLiteral("bookmarks")) {
        if (value)
            return std::nullopt;
        rule.mode = name == QStringLiteral("parity") ? PDFSplit::Mode::parity : PDFSplit::Mode::bookmarks;
        return rule;
    }
    if (!value)
        return std::nullopt;
    if (name == QStringLiteral("every")) {
        rule.mode = PDFSplit::Mode::every;
        rule.pagesPerGroup = *value;
    } else if (name == QStringLiteral("ranges")) {
        rule.mode = PDFSplit::Mode::ranges;
        rule.ranges = *value;
    } else if (name == QStringLiteral("boundaries")) {
        rule.mode = PDFSplit::Mode::boundaries;
        rule.setBoundaryInput(*value);
    } else if (name == QStringLiteral("keywords")) {
        rule.mode = PDFSplit::Mode::keywords;
        rule.setKeywordInput(*value);
    } else {
        return std::nullopt;
    }
    return rule;
}

std::optional<PDFPageNumbering::Mode> parseNumbering(const QString& text)
{
    if (text == QStringLiteral("off"))
        return PDFPageNumbering::Mode::off;
    if (text == QStringLiteral("fit"))
        return PDFPageNumbering::Mode::fit;
    if (text == QStringLiteral("overlay"))
        return PDFPageNumbering::Mode::overlay;
    return std::nullopt;
}

// Answers each file's first request with the password; a refused password is not asked again.
class BenchPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    explicit BenchPasswordPrompt(std::optional<QString> password) : password_(std::move(password)) {}
    QCoro::Task<std::optional<QString>> requestPassword(PDFImportSource::PasswordRequest request, std::stop_token) override
    {
        if (request.retry)
            co_return std::nullopt;
        co_return password_;
    }

private:
    std::optional<QString> password_;
};

QCoro::Task<int> answerPanel(std::optional<QString> folder, std::shared_ptr<PDFSplitStore::FilePanel> panel,
                             std::stop_token token)
{
    if (!folder || token.stop_requested())
        co_return WorkbenchModal::cancelResponse;
    panel->chosen = {*folder};
    co_return WorkbenchModal::okResponse;
}

void waitUntilIdle(PDFSplitStore& store)
{
    auto idle = [&] { return !store.hasOperation() && !store.hasCandidateTask() && !store.choosingFile(); };
    do {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    } while (!idle());
    // Continuations posted by the last step.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Prints the store's error line by line and clears it, as the alert would.
void flushError(PDFSplitStore& store)
{
    if (!store.error())
        return;
    for (const QString& line : store.error()->split(QLatin1Char('\n')))
        print(QStringLiteral("error: ") + line);
    store.setError(std::nullopt);
}

int pdfCount(const QString& folder)
{
    return int(QDir(folder).entryList({QStringLiteral("*.pdf"), QStringLiteral("*.PDF")}, QDir::Files).size());
}

QString wholePoints(double value)
{
    return QString::number(qRound64(value));
}

} // namespace

int main(int argc, char** argv)
{
    Bench::preferOffscreen();
    QApplication app(argc, argv);
    const auto start = Bench::Clock::now();

    std::optional<PDFSplit::Rule> rule;
    std::optional<PDFPageNumbering::Mode> numbering;
    std::optional<QString> out;
    std::optional<QString> password;
    QStringList confirms;
    bool cancelAnalysis = false;
    bool status = false;
    QStringList paths;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool hasValue = i + 1 < arguments.size();
        if (argument == QStringLiteral("--rule") && hasValue) {
            rule = parseRule(arguments.at(++i));
            if (!rule)
                return usage();
        } else if (argument == QStringLiteral("--numbering") && hasValue) {
            numbering = parseNumbering(arguments.at(++i));
            if (!numbering)
                return usage();
        } else if (argument == QStringLiteral("--out") && hasValue) {
            out = QFileInfo(arguments.at(++i)).absoluteFilePath();
        } else if (argument == QStringLiteral("--confirm") && hasValue) {
            confirms << arguments.at(++i);
        } else if (argument == QStringLiteral("--password") && hasValue) {
            password = arguments.at(++i);
        } else if (argument == QStringLiteral("--cancel-analysis")) {
            cancelAnalysis = true;
        } else if (argument == QStringLiteral("--status")) {
            status = true;
        } else if (argument.startsWith(QStringLiteral("--"))) {
            return usage();
        } else {
            paths << argument;
        }
    }
    if (paths.isEmpty())
        return usage();

    PDFSplitStore::Environment environment;
    environment.passwordPrompt = std::make_shared<BenchPasswordPrompt>(password);
    environment.presentPanel = [out](std::shared_ptr<PDFSplitStore::FilePanel> panel, std::stop_token token) {
        return answerPanel(out, std::move(panel), std::move(token));
    };
    environment.announce = [](const QString& text) { print(QStringLiteral("announce: ") + text); };
    PDFSplitStore store(std::move(environment));

    // One drop batch.
    QList<FileDrop::Result> dropped;
    for (const QString& path : paths)
        dropped.append(FileDrop::Result::success(PickedFile(QFileInfo(path).absoluteFilePath())));
    store.receiveNativeFiles(dropped, true);
    waitUntilIdle(store);
    flushError(store);
    const qsizetype added = store.inputs().size();

    if (status) {
        if (const auto input = store.selected()) {
            for (int page = 0; page < input->pageCount; ++page) {
                const auto result = await(store.documentLoader().loadDocumentAndStatus(*input, page, false));
                const auto& text = result.status;
                const QString number = QString::number(page + 1);
                if (text.kind == PDFSplitPreview::TextStatus::Kind::unavailable)
                    print(QStringLiteral("status: ") + number + QStringLiteral(" unavailable ") + text.message);
                else
                    print(QStringLiteral("status: ") + number
                          + (text.kind == PDFSplitPreview::TextStatus::Kind::available ? QStringLiteral(" available ")
                                                                                       : QStringLiteral(" missing "))
                          + wholePoints(text.size.width()) + QLatin1Char('x') + wholePoints(text.size.height()));
            }
        }
    }

    if (rule && store.selected()) {
        store.setRule(*rule);
        store.apply();
        if (cancelAnalysis)
            store.cancelOperation();
        waitUntilIdle(store);
        flushError(store);
    }

    // The candidate search as the page starts it, then the confirmations.
    if (const auto planID = store.candidatePlanID()) {
        store.triggerCandidateSearchIfNeeded(planID);
        waitUntilIdle(store);
        if (const auto& candidates = store.inlineCandidates()) {
            QStringList found;
            for (const auto& group : candidates->groups)
                found << group.value + QLatin1Char('=') + QString::number(group.pages.size());
            print((QStringLiteral("candidates: ") + found.join(QLatin1Char(' '))).trimmed());
            if (candidates->message)
                print(QStringLiteral("error: ") + *candidates->message);
        }
    }
    for (const QString& value : confirms) {
        const auto& inline_ = store.inlineCandidates();
        const bool chip = inline_ && std::any_of(inline_->groups.cbegin(), inline_->groups.cend(),
                                                 [&](const auto& group) { return group.value == value; });
        if (chip) {
            store.selectCandidate(value);
            store.confirmCandidate();
        } else {
            store.selectReviewCandidate(value);
            store.confirmReviewCandidate();
        }
    }

    if (numbering && store.selected())
        store.updateNumbering(*numbering, store.selected()->id);

    int saved = 0;
    if (out) {
        QDir().mkpath(*out);
        const int before = pdfCount(*out);
        store.exportGroups(PDFSplitStore::standardNumberSettings());
        waitUntilIdle(store);
        flushError(store);
        if (store.savedMessage())
            print(QStringLiteral("saved: ") + *store.savedMessage());
        saved = pdfCount(*out) - before;
    }

    const auto snapshot = store.snapshot();
    const qsizetype groups = snapshot ? snapshot->plan.groups.size() : 0;
    const qsizetype exportable = snapshot ? snapshot->plan.exportable().size() : 0;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(Bench::Clock::now() - start).count();
    print(QStringLiteral("split_store: added=%1 groups=%2 exportable=%3 saved=%4 milliseconds=%5")
              .arg(added)
              .arg(groups)
              .arg(exportable)
              .arg(saved)
              .arg(milliseconds));
    return 0;
}
