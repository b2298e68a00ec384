#pragma once

#include "platform/async/Cancellation.h"
#include "split/engine/PDFSplitSources.h"
#include "split/tab/PDFSplitStore.h"

#include <QList>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// The split engine as the store's operation tests need it: each operation can be held on its
// worker thread until the test releases it, a held call ends with TaskCancelled when its task is
// cancelled (unless told to ignore cancellation), and its outcome is scripted. Inspection is the
// real engine's unless scripted, so imports read real fixtures. Thread-safe: the store calls it on
// background workers.
class FakeSplitEngine {
public:
    enum class Op { inspect, analyze, scan, exportGroups };

    using Analyze = std::function<PDFSplit::Plan(const PDFSplit::Input&, const PDFSplit::Rule&, const PDFSplit::Progress&)>;
    using Scan = std::function<PDFSplit::CandidateScan(const PDFSplit::Input&, const QList<int>&)>;
    using Export = std::function<QList<QString>(const PDFSplit::Plan&, const QString&, const PDFSplit::Progress&)>;

    // Calls of `op` wait for release() from now on.
    void hold(Op op)
    {
        std::lock_guard lock(state_->mutex);
        state_->held[op] = true;
    }
    // Calls of `op` go on without waiting from now on (waiting ones too).
    void letRun(Op op)
    {
        std::lock_guard lock(state_->mutex);
        state_->held[op] = false;
        state_->wake.notify_all();
    }
    // Lets one waiting (or the next) call of `op` go on.
    void release(Op op)
    {
        std::lock_guard lock(state_->mutex);
        ++state_->releases[op];
        state_->wake.notify_all();
    }
    // A held call of `op` keeps waiting for its release even when cancelled.
    void ignoreCancellation(Op op)
    {
        std::lock_guard lock(state_->mutex);
        state_->ignoresCancellation[op] = true;
    }
    int calls(Op op) const
    {
        std::lock_guard lock(state_->mutex);
        return state_->calls[op];
    }
    // How many calls of `op` are waiting for their release right now.
    int waiting(Op op) const
    {
        std::lock_guard lock(state_->mutex);
        return state_->waiting[op];
    }

    // The outcome of the calls from now on.
    void onAnalyze(Analyze analyze) { push(state_->analyze, std::move(analyze)); }
    void onScan(Scan scan) { push(state_->scan, std::move(scan)); }
    void onExport(Export write) { push(state_->exportGroups, std::move(write)); }

    PDFSplitStore::Engine engine() const
    {
        PDFSplitStore::Engine engine;
        auto state = state_;
        engine.inspect = [state](const PDFImportSource& source) {
            gate(*state, Op::inspect);
            return PDFSplit::inspect(source);
        };
        engine.analyze = [state](const PDFSplit::Input& input, const PDFSplit::Rule& rule, const PDFSplit::Progress& progress) {
            gate(*state, Op::analyze);
            return next(*state, state->analyze)(input, rule, progress);
        };
        engine.scanCandidates = [state](const PDFSplit::Input& input, const QList<int>& pages,
                                        const std::optional<PDFSplit::Region>&, const QStringList&,
                                        const QMap<int, QList<PDFSplit::KeywordLocation>>&) {
            gate(*state, Op::scan);
            return next(*state, state->scan)(input, pages);
        };
        engine.exportGroups = [state](const PDFSplit::Input&, const PDFSplit::Plan& plan, const QString& destination,
                                      const PDFPageNumbering::Settings&, const PDFSplit::Progress& progress) {
            gate(*state, Op::exportGroups);
            return next(*state, state->exportGroups)(plan, destination, progress);
        };
        return engine;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake;
        std::map<Op, bool> held;
        std::map<Op, bool> ignoresCancellation;
        std::map<Op, int> releases;
        std::map<Op, int> calls;
        std::map<Op, int> waiting;
        std::deque<Analyze> analyze;
        std::deque<Scan> scan;
        std::deque<Export> exportGroups;
    };

    template <typename F>
    void push(std::deque<F>& queue, F f)
    {
        std::lock_guard lock(state_->mutex);
        queue = {std::move(f)};
    }

    template <typename F>
    static F next(State& state, std::deque<F>& queue)
    {
        std::lock_guard lock(state.mutex);
        if (queue.empty())
            throw std::logic_error("no scripted outcome");
        return queue.front();
    }

    static void gate(State& state, Op op)
    {
        std::unique_lock lock(state.mutex);
        ++state.calls[op];
        if (!state.held[op])
            return;
        ++state.waiting[op];
        while (state.held[op] && state.releases[op] == 0) {
            if (!state.ignoresCancellation[op] && Cancellation::isCancelled()) {
                --state.waiting[op];
                throw TaskCancelled();
            }
            state.wake.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (state.releases[op] > 0)
            --state.releases[op];
        --state.waiting[op];
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
