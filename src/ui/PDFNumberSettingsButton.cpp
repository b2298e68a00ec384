#include "ui/PDFNumberSettingsButton.h"

#include "ui/PDFMergeNumberSettings.h"
#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchTheme.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The popover: a rounded frame with an arrow on its top edge pointing at the button. It closes
// itself on Escape and on a click outside (Qt::Popup); a click on the button that opened it must
// not open it again at once, so such a press is not replayed.
class Popover : public QFrame {
public:
    static constexpr int arrowHeight = 8;
    static constexpr int radius = 10;

    Popover(QWidget* anchor, std::function<void()> onHide)
        : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
          anchor_(anchor),
          onHide_(std::move(onHide))
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, arrowHeight + 1, 1, 1);
        layout->setSpacing(0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    int arrowX = 0;

protected:
    QPainterPath outline() const
    {
        const QRectF body = QRectF(rect()).adjusted(0.5, arrowHeight + 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(body, radius, radius);
        QPainterPath arrow;
        const double x = std::clamp<double>(arrowX, radius + arrowHeight, width() - radius - arrowHeight);
        arrow.moveTo(x - arrowHeight, body.top() + 1);
        arrow.lineTo(x, 0.5);
        arrow.lineTo(x + arrowHeight, body.top() + 1);
        arrow.closeSubpath();
        return path.united(arrow);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = outline();
        painter.fillPath(path, WorkbenchTheme::cardBackground(palette()));
        painter.setPen(QPen(WorkbenchTheme::cardBorder(palette()), 1));
        painter.drawPath(path);
    }

    // Without a compositing manager an X server shows the transparent corners black: the window
    // is shaped to its outline, which a compositor honours as well.
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        updateShape();
    }

public:
    void updateShape()
    {
        QPainterPath grown = outline();
        // Half a pixel outwards keeps the anti-aliased border inside the shape.
        QPainterPathStroker stroker;
        stroker.setWidth(2);
        grown = grown.united(stroker.createStroke(grown));
        setMask(QRegion(grown.toFillPolygon().toPolygon(), Qt::WindingFill));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!rect().contains(event->position().toPoint()) && anchor_) {
            const QPoint onAnchor = anchor_->mapFromGlobal(event->globalPosition().toPoint());
            if (anchor_->rect().contains(onAnchor))
                setAttribute(Qt::WA_NoMouseReplay);
        }
        QFrame::mousePressEvent(event);
    }

    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        if (auto hide = std::exchange(onHide_, nullptr))
            hide();
    }

private:
    QPointer<QWidget> anchor_;
    std::function<void()> onHide_;
};

} // namespace

PDFNumberSettingsButton::PDFNumberSettingsButton(
    WorkbenchBinding<PDFPageNumbering::Settings> settings,
    std::function<void(const std::optional<PDFPageNumbering::Settings>&)> updatePreview, QWidget* parent)
    : QPushButton(QStringLiteral("页码"), parent), settings_(std::move(settings)), updatePreview_(std::move(updatePreview))
{
    setAccessibleName(QStringLiteral("页码设置"));
    setToolTip(QStringLiteral("页码设置"));
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { setShowing(!showing_); });
}

PDFNumberSettingsButton::~PDFNumberSettingsButton()
{
    if (popover_) {
        // Closing from the destructor must not call back into this half-destroyed button.
        QFrame* popover = popover_;
        popover_ = nullptr;
        showing_ = false;
        delete popover;
    }
}

void PDFNumberSettingsButton::setBusy(bool busy)
{
    busy_ = busy;
    setEnabled(!busy);
}

void PDFNumberSettingsButton::setLocale(const QLocale& locale)
{
    locale_ = locale;
}

void PDFNumberSettingsButton::setShowing(bool showing)
{
    if (showing == showing_)
        return;
    showing_ = showing;
    if (showing_) {
        open();
    } else {
        if (popover_)
            popover_->close(); // its hide reports through closed()
        else
            closed();
    }
}

void PDFNumberSettingsButton::open()
{
    QPointer<PDFNumberSettingsButton> self(this);
    auto* popover = new Popover(this, [self] {
        if (self)
            self->closed();
    });
    popover_ = popover;
    dialog_ = new PDFMergeNumberSettings(
        settings_.get(),
        [self](const PDFPageNumbering::Settings& edited) {
            if (self && self->updatePreview_)
                self->updatePreview_(edited);
        },
        [self](const PDFPageNumbering::Settings& applied) {
            if (!self)
                return;
            if (self->settings_.set)
                self->settings_.set(applied);
            self->setShowing(false);
        },
        popover, locale_);
    connect(dialog_, &PDFMergeNumberSettings::cancelRequested, popover, &QWidget::close);
    popover->layout()->addWidget(dialog_);
    popover->adjustSize();

    // Centred under the button, kept on the screen; the arrow points at the button's centre.
    const QPoint bottomCentre = mapToGlobal(QPoint(width() / 2, height()));
    QPoint topLeft(bottomCentre.x() - popover->width() / 2, bottomCentre.y());
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - popover->width())));
    }
    popover->arrowX = bottomCentre.x() - topLeft.x();
    popover->updateShape();
    popover->move(topLeft);
    popover->show();
    dialog_->fields()->setFocus();
}

void PDFNumberSettingsButton::closed()
{
    popover_ = nullptr;
    dialog_ = nullptr;
    showing_ = false;
    if (updatePreview_)
        updatePreview_(std::nullopt);
}
