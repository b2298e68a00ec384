/*
 * Provides two overlay widgets that hand their boxes to PDFTextMarkers::paint, with their own
 * rectangle as the page area. Both constructors go through makeDecorative, which turns off mouse
 * input, background and focus and registers one accessibility factory for the two classes. That
 * factory answers with an interface marked invisible and without text.
 */
#include "preview/ui/PDFTextHighlightLayer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace {

// Marker layers are decoration: invisible to assistive technology.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::NoRole) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* hiddenFactory(const QString& className, QObject* object)
{
    // Matched by class name, so renaming either widget class means changing these strings too. The
    // widget check makes the cast below valid.
    if (object && object->isWidgetType() &&
        (className == QLatin1String("PDFTextHighlightLayer") || className == QLatin1String("PDFTextMarkersView")))
        return new HiddenAccessible(static_cast<QWidget*>(object));
    // Null leaves other objects to the remaining accessibility factories.
    return nullptr;
}

void makeDecorative(QWidget* widget)
{
    // A static initialiser runs once, so creating many layers installs a single factory.
    static const bool installed = [] {
        QAccessible::installFactory(&hiddenFactory);
        return true;
    }();
    (void)installed;
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without a background fill the page beneath stays visible between the markers.
    widget->setAttribute(Qt::WA_NoSystemBackground);
    widget->setFocusPolicy(Qt::NoFocus);
}

} // namespace

PDFTextHighlightLayer::PDFTextHighlightLayer(QWidget* parent) : QWidget(parent)
{
    makeDecorative(this);
}

void PDFTextHighlightLayer::setHighlights(QList<PDFTextHighlight> highlights)
{
    // Equal highlights cause no repaint.
    if (highlights == highlights_)
        return;
    highlights_ = std::move(highlights);
    update();
}

void PDFTextHighlightLayer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PDFTextMarkers::paint(painter, QRectF(rect()), highlights_);
}

PDFTextMarkersView::PDFTextMarkersView(QList<QRectF> rectangles, QColor fill, QColor stroke, QWidget* parent)
    : QWidget(parent), rectangles_(std::move(rectangles)), fill_(fill), stroke_(stroke)
{
    makeDecorative(this);
}

void PDFTextMarkersView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PDFTextMarkers::paint(painter, QRectF(rect()), rectangles_, fill_, stroke_);
}
