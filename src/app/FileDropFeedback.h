#pragma once

// What the main window tells the visible page about the drag over it: nothing over the safe drop
// zone (idle), an acceptable drag over it (targeted) or one the page cannot take (rejected).
enum class FileDropFeedback { idle, targeted, rejected };
