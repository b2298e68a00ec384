#pragma once

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"

#include <exception>
#include <utility>

// Runs `work`, letting our own errors and a cancellation through: any other exception of the
// libraries becomes a PdfError with its text, so that none of their types leaves the PDF layer.
template <class Work>
decltype(auto) asPdfErrors(Work&& work)
{
    try {
        return std::forward<Work>(work)();
    } catch (const PdfError&) {
        throw;
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& e) {
        throw PdfError(e.what());
    }
}
