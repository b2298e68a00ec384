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

} // namespace FormFixtures
