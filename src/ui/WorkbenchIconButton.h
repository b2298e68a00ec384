#pragma once

#include <QAbstractButton>

// A plain button showing one symbol in the secondary colour in a 26 × 24 frame whose whole
// rectangle takes clicks; its tooltip and accessible name are its label. Main thread only.
class WorkbenchIconButton : public QAbstractButton {
    Q_OBJECT
public:
    WorkbenchIconButton(const QString& symbol, const QString& label, QWidget* parent = nullptr);

    const QString& symbol() const { return symbol_; }
    void setLabel(const QString& label);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};
