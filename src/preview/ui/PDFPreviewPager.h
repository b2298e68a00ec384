#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class WorkbenchIconButton;

// The page navigator under a single-page preview: first, previous, a page-number field, "/ count",
// next, last, 12 points apart, with `bottomInset` points of space below. The page index (from 0)
// belongs to the caller: it sets it with setIndex() and hears the user's moves as indexChanged().
// The field takes a page number only on Return; leaving it keeps the typed text until the page
// changes. GUI thread only.
class PDFPreviewPager : public QWidget {
    Q_OBJECT
public:
    PDFPreviewPager(int index, int count, int bottomInset = 0, QWidget* parent = nullptr);

    int index() const { return index_; }
    int count() const { return count_; }
    // Shows `index` and puts its number in the field at once, also while the field has focus; the
    // index shown already changes nothing, so a typed number stays until the page changes or Return.
    void setIndex(int index);
    void setCount(int count);

    // A page number as typed: trimmed of white space, then an optional sign and ASCII digits only,
    // within the integer range; nothing otherwise.
    static std::optional<long long> parseEntry(const QString& entry);

    // The field's Return: moves to the typed page when it is 1 … count, then shows the page number
    // again and leaves the field.
    void submitEntry();

    QLineEdit* field() const { return field_; }
    QLabel* countLabel() const { return countLabel_; }
    WorkbenchIconButton* firstButton() const { return first_; }
    WorkbenchIconButton* previousButton() const { return previous_; }
    WorkbenchIconButton* nextButton() const { return next_; }
    WorkbenchIconButton* lastButton() const { return last_; }

signals:
    // The user moved to `index`.
    void indexChanged(int index);

private:
    void move(int index);
    void refresh();
    void refreshButtons();

    int index_ = 0;
    int count_ = 0;
    QLineEdit* field_ = nullptr;
    QLabel* countLabel_ = nullptr;
    WorkbenchIconButton* first_ = nullptr;
    WorkbenchIconButton* previous_ = nullptr;
    WorkbenchIconButton* next_ = nullptr;
    WorkbenchIconButton* last_ = nullptr;
};
