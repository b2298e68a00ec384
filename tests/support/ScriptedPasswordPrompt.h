#pragma once

#include "pdfservices/PDFImportSource.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Answers password requests from a script (std::nullopt: the user cancels; an empty script
// cancels too) and records what was asked. `onRequest` runs when a request arrives.
class ScriptedPasswordPrompt : public PDFImportSource::PasswordPrompt {
public:
    using Request = PDFImportSource::PasswordRequest;

    explicit ScriptedPasswordPrompt(std::deque<std::optional<QString>> answers = {}) : answers_(std::move(answers)) {}

    QCoro::Task<std::optional<QString>> requestPassword(Request request, std::stop_token token) override
    {
        requests.push_back(request);
        if (onRequest)
            onRequest();
        if (token.stop_requested() || answers_.empty())
            co_return std::nullopt;
        std::optional<QString> answer = answers_.front();
        answers_.pop_front();
        co_return answer;
    }

    // The file names asked about, in order.
    QStringList filenames() const
    {
        QStringList names;
        for (const Request& request : requests)
            names.push_back(request.filename);
        return names;
    }

    std::vector<Request> requests;
    std::function<void()> onRequest;

private:
    std::deque<std::optional<QString>> answers_;
};
