#include "app/Announcer.h"

#include <QAccessible>
#include <QLabel>
#include <QStatusBar>
#include <QTimer>

Announcer& Announcer::shared()
{
    static Announcer* instance = new Announcer();
    return *instance;
}

void Announcer::attach(QStatusBar* statusBar)
{
    if (liveLabel_)
        liveLabel_->deleteLater();
    statusBar_ = statusBar;
    if (!statusBar)
        return;
    auto* label = new QLabel(statusBar);
    label->setTextFormat(Qt::PlainText); // announced texts may carry file names
    statusBar->addWidget(label, 1);
    liveLabel_ = label;
}

void Announcer::announce(const QString& text)
{
    announced_.append(text);
    if (liveLabel_) {
        liveLabel_->setText(text); // a label's text is its accessible name
        // Qt has no announcement API: a name change on a live label is what screen readers follow.
        QAccessibleEvent event(liveLabel_.data(), QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
        QPointer<QLabel> label = liveLabel_;
        QTimer::singleShot(displayMilliseconds, label, [label, text] {
            if (label && label->text() == text)
                label->clear();
        });
    }
    emit announcedText(text);
}
