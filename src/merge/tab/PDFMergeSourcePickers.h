#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "labels/engine/TemplateRecord.h"
#include "merge/tab/WatermarkSource.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>
#include <stop_token>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class PDFPreviewMessage;
class TemplateLibrary;

// One toggle row of a picker sheet: a check symbol, the name and a subtitle on a rounded card that
// is tinted with the accent while chosen. The whole row takes clicks; Space toggles it too. Its
// accessible value is "已选" or "未选". Main thread only.
class MergePickerRow : public QAbstractButton {
    Q_OBJECT
public:
    MergePickerRow(QString id, QString name, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    const QString& name() const { return name_; }
    void setSubtitle(const QString& subtitle);
    const QString& subtitle() const { return subtitle_; }
    void setChosen(bool chosen);
    bool isChosen() const { return chosen_; }

    static QString accessibleValue(bool chosen) { return chosen ? QStringLiteral("已选") : QStringLiteral("未选"); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString id_;
    QString name_;
    QString subtitle_;
    bool chosen_ = false;
};

// The sheet both pickers share (500 × 400, window-modal): title, description, an optional warning
// line, the content (a progress line, the rows or an empty message) and the footer with the count,
// "取消" (Escape) and "添加" (Return, disabled while nothing is chosen). Nothing is chosen when it
// opens; rows toggle; "添加" closes the sheet first and then hands the chosen rows over in list
// order. Main thread only.
class MergePickerSheet : public QDialog {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString description;
        QString countUnit; // "条" or "份"
        QString emptyText;
        QString emptyIcon;
        QString emptyDetail;
    };

    // The row ids chosen now, in list order.
    QStringList chosenIDs() const;
    QList<MergePickerRow*> rows() const { return rows_; }
    MergePickerRow* row(const QString& id) const;
    void toggle(const QString& id);

    // Inspection (tests, screenshots).
    QLabel* titleLabel() const { return title_; }
    QLabel* warningLabel() const { return warning_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* cancelButton() const { return cancel_; }
    PDFPreviewMessage* emptyMessage() const { return empty_; }
    QWidget* progressLine() const { return progress_; }
    QWidget* shownContent() const;

protected:
    MergePickerSheet(Texts texts, QWidget* parent);

    // Replaces the rows (ids, names) and shows them, or the empty message when there are none.
    void setRows(const QList<std::pair<QString, QString>>& rows);
    void showProgress(QWidget* progress);
    void setWarning(const std::optional<QString>& warning);
    // Runs after "添加" closed the sheet, with the chosen ids in list order.
    virtual void deliver(const QStringList& ids) = 0;

private:
    void refreshFooter();

    Texts texts_;
    QLabel* title_ = nullptr;
    QLabel* warning_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* progress_ = nullptr;
    QWidget* listHost_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    PDFPreviewMessage* empty_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* add_ = nullptr;
    QList<MergePickerRow*> rows_;
    QSet<QString> chosen_;
};

// "从码标生成添加": the label templates that have a CSV linked in the window, in library order.
// When shown it prepares and lists the library on a background worker, then measures page 1 of
// each template file; closing the sheet cancels both and drops their results. A library that
// cannot be prepared or listed closes the sheet and hands the failure's message to `onError`.
// The CSV links are only read. Main thread only.
class MergeLabelPicker : public MergePickerSheet {
    Q_OBJECT
public:
    MergeLabelPicker(std::function<LabelCSVSession()> labelSession, TemplateLibrary& library,
                     std::function<void(const QList<TemplateRecord>&)> onAdd, std::function<void(const QString&)> onError,
                     QWidget* parent = nullptr);
    ~MergeLabelPicker() override;

    bool loadingLabelRecords() const { return loading_; }
    const QList<TemplateRecord>& labelRecords() const { return records_; }
    const std::optional<QString>& labelWarning() const { return warningText_; }
    bool measured() const { return measured_; }
    // The row's subtitle: "正在读取尺寸和修改日期…" until measuring ended, then the size (or
    // "尺寸未知"), "  ·  " and the source time of the record's current CSV link.
    QString labelSubtitle(const TemplateRecord& record) const;
    // Redraws the subtitles (the window's CSV links changed).
    void refreshSubtitles();

    // Measures one template file (its path) on the background worker: page 1's visible size, or
    // none when the file cannot be read. The default opens the file; tests hold it to look at the
    // sheet while measuring runs. Set before the sheet is shown.
    using Measure = std::function<std::optional<QSizeF>(const QString& path)>;
    void setMeasure(Measure measure) { measure_ = std::move(measure); }

protected:
    void showEvent(QShowEvent* event) override;
    void deliver(const QStringList& ids) override;

private:
    QCoro::Task<> load(std::stop_token token);

    std::function<LabelCSVSession()> labelSession_;
    TemplateLibrary& library_;
    std::function<void(const QList<TemplateRecord>&)> onAdd_;
    std::function<void(const QString&)> onError_;
    Measure measure_;
    std::stop_source stop_;
    bool started_ = false;
    bool loading_ = true;
    bool measured_ = false;
    QList<TemplateRecord> records_;
    std::optional<QString> warningText_;
    std::map<QUuid, std::optional<QSizeF>> details_;
    std::optional<QCoro::Task<>> task_;
};

// "从水印添加": the watermark-tab files offered as sources, as given. Main thread only.
class MergeWatermarkPicker : public MergePickerSheet {
    Q_OBJECT
public:
    MergeWatermarkPicker(QList<WatermarkSource> sources, std::function<void(const QList<WatermarkSource>&)> onAdd,
                         QWidget* parent = nullptr);

    // "2 页  ·  210 × 297 mm  ·  1 个水印  ·  自动缩放"; "（多种尺寸）" right after the size.
    static QString subtitle(const WatermarkSource& source, const QLocale& locale = QLocale());

protected:
    void deliver(const QStringList& ids) override;

private:
    QList<WatermarkSource> sources_;
    std::function<void(const QList<WatermarkSource>&)> onAdd_;
};
