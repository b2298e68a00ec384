#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace ScriptedSavePanel {

// What a tab test's save panel answers: `destination` as it is a main-loop turn after the panel
// opened, or once the test clears `hold`; nothing when `token` stopped meanwhile (the task closed
// the panel). `NextTurn` is the tab's awaitable of one main-loop turn. `hold` and `destination`
// are the fixture's and must outlive the panel.
template <typename NextTurn>
QCoro::Task<std::optional<QString>> answer(const bool& hold, const std::optional<QString>& destination,
                                           std::stop_token token)
{
    co_await NextTurn{};
    while (hold && !token.stop_requested())
        co_await NextTurn{};
    // A copy: GCC 12 moves from a member named in co_return.
    std::optional<QString> chosen = destination;
    if (token.stop_requested())
        chosen.reset();
    co_return chosen;
}

} // namespace ScriptedSavePanel
