#pragma once

#include <QString>

// The tooltip text that shows `text` exactly as given, for every tooltip that carries outside text
// (file names, PDF or recognised text, keywords, preset names). Qt reads a tooltip as markup when
// it looks like markup: such a text comes back as markup that shows it literally, line breaks and
// runs of blanks kept; any other text comes back unchanged (escaping it would show "&amp;").
QString workbenchPlainToolTip(const QString& text);
