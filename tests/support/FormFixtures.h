#pragma once

#include <QByteArray>

// Forms whose file asks the reader to draw the fields' values (/NeedAppearances true).
namespace FormFixtures {

// A 400 x 400 page of Chinese fields with no appearances, in the form's non-embedded Helvetica
// (/Helv, WinAnsi): "name" 张三丰 (a border from /MK), "greeting" Hello (ASCII, which Helvetica
// can encode), "address" a multiline mix of Chinese and Latin, "code" a comb field of 6 cells
// holding 123456, "fruit" a list box of 苹果 香蕉 橙子 葡萄 with 香蕉 selected, "city" a combo box
// showing 北京, "agree" a check box that is on, and "private" holding U+10FFFD, which no font has.
QByteArray chineseFormPdf();

// How fieldTreeFormPdf's fields are shaped.
enum class FieldTree {
    plain,     // as described there
    signature, // "agree" is a signature field
    sharedKid, // "person" lists "age" twice among its kids
};

// Three 300 x 300 pages ("Page 1"…) with a form of fields in a tree: "person" (no widget of its
// own) over "person.name" (value Ann, a widget on page 1 and one on page 3) and "person.age"
// (42, a field that is its own widget, on page 2); "agree" (yes, its own widget on page 2) beside
// it; and "loose" (x, a widget on page 3 with a field type, listed in no /Fields). Each widget shows
// a coloured box. The form has /DA `da`, /DR naming Helvetica `font`, and /NeedAppearances true and
// /Q 1 where asked.
QByteArray fieldTreeFormPdf(FieldTree shape = FieldTree::plain, const QByteArray& da = "(/Helv 10 Tf 0 g)",
                            const QByteArray& font = "/Helv", bool needAppearances = false, bool quadding = false);

} // namespace FormFixtures
