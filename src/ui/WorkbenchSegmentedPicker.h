#pragma once

#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;

// The shared segmented control over a small list of values: a faint rounded track (radius 5)
// holding one segment per value; the selected segment is filled with the accent. Segments are at
// least 28 high at the large control size and 22 otherwise. A disabled picker is drawn at 0.55
// opacity and ignores clicks. The picker stores no value: it shows the selection it is given and
// reports clicks (also on the selected segment). Its accessible name is `label`. Main thread only.
class WorkbenchSegmentedPicker : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchSegmentedPicker(const QString& label, QWidget* parent = nullptr);

    // Segment titles in display order; the selection is a position in them, -1 for none.
    void setSegments(const QStringList& titles);
    QStringList segments() const;
    void setSelectedIndex(int index);
    int selectedIndex() const { return selected_; }

    void setLarge(bool large);
    bool isLarge() const { return large_; }

    // Typed front: `values` with their titles, the current selection (not in `values`: no segment
    // is selected) and the setter a click calls. Replaces earlier segments.
    template <class T>
    void setOptions(const std::vector<T>& values, const std::function<QString(const T&)>& title,
                    const T& selection, std::function<void(const T&)> select)
    {
        QStringList titles;
        int index = -1;
        for (std::size_t i = 0; i < values.size(); ++i) {
            titles << title(values[i]);
            if (values[i] == selection)
                index = static_cast<int>(i);
        }
        setSegments(titles);
        setSelectedIndex(index);
        onPick_ = [values, select = std::move(select)](int i) {
            if (i >= 0 && static_cast<std::size_t>(i) < values.size())
                select(values[static_cast<std::size_t>(i)]);
        };
    }

    QAbstractButton* segment(int index) const;

signals:
    // A segment was clicked (the typed setter has already been called).
    void picked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString label_;
    std::vector<QAbstractButton*> segments_;
    int selected_ = -1;
    bool large_ = false;
    std::function<void(int)> onPick_;
};
