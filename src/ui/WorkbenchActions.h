#pragma once

#include <functional>

// The commands the visible tab page offers right now, for the menus and the arrow keys. An empty
// callback means the page does not offer that command at the moment. Called on the main thread;
// each callback starts whatever work it needs itself.
struct WorkbenchActions {
    std::function<void(int step)> moveFile = {}; // −1 previous file, +1 next file (arrow keys only)
    std::function<void()> importFiles = {};    // "导入／添加文件…"
    std::function<void()> exportFiles = {};    // "导出…" (`export` is a C++ keyword)
    std::function<void()> previousPage = {};    // "上一页", left arrow
    std::function<void()> nextPage = {};    // "下一页", right arrow
    std::function<void()> deleteSelection = {}; // "删除选中项"
};
