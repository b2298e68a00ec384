#pragma once

// Accessible names, values and selected states of the UI kit's custom-drawn controls (check box
// value "已勾选"/"未勾选", selected file cards and segments, the segmented picker's label). Safe to
// call repeatedly; the constructors of those controls call it. Main thread only.
void installWorkbenchAccessibility();
