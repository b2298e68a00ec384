#pragma once

#include <QLabel>
#include <QString>

// The preview pane's status line: one line of plain text that the user can select and copy,
// truncated in the middle to the width it gets, with the whole text as its tooltip. Copying (Ctrl+C
// or the context menu's "复制") gives the whole text while it is shortened, since a code with "…" in
// it is of no use; an unshortened line copies the selection as usual. GUI thread only.
class LabelStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit LabelStatusLine(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override;

    // What a copy puts on the clipboard now.
    QString copiedText() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void elide();
    void copy();

    QString full_;
};
