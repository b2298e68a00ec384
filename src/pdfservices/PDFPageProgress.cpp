/*
 * Forwards finished-page counts to a callback; a dropped report leaves the time of the last passed
 * one unchanged.
 */
#include "pdfservices/PDFPageProgress.h"

void PDFPageProgress::report(int done)
{
    if (!onUpdate)
        return;
    const Clock::time_point current = now ? now() : Clock::now();
    if (lastUpdate && done < total && current - *lastUpdate < std::chrono::milliseconds(100))
        return;
    lastUpdate = current;
    onUpdate(done, total);
}
