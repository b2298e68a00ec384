#pragma once

// poppler keeps state for the whole process that its first users make without a lock: the sRGB
// colour profile every graphics state shares (made by the first graphics states, which free each
// other's copy when several threads make their first page text or render at once), and the font and
// encoding tables it builds with its first document and drops with its last. Every piece of
// src/platform that makes a poppler document calls this first, on any thread: the first caller
// makes that state on its own thread while the others wait, so no worker pool, reader or renderer
// ever makes it side by side with another. The state is kept until the process ends.
void preparePopplerProcess();
