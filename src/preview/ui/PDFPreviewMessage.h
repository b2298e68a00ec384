#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

// The centred placeholder shown instead of a preview: a 30-point light symbol, the text in the
// body font and an optional detail line in the detail font, all centred, 10 points apart, in the
// secondary colour, with 20 points of side padding. GUI thread only.
class PDFPreviewMessage : public QWidget {
    Q_OBJECT
public:
    PDFPreviewMessage(const QString& text, const QString& icon, std::optional<QString> detail = std::nullopt,
                      QWidget* parent = nullptr);

    void setMessage(const QString& text, const QString& icon, std::optional<QString> detail = std::nullopt);

    QLabel* iconLabel() const { return icon_; }
    QLabel* textLabel() const { return text_; }
    QLabel* detailLabel() const { return detail_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QString symbol_;
    QLabel* icon_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* detail_ = nullptr;
};
