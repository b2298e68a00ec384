/*
 * Connects a page to the window's file drop router and shows the outcome on the page's overlay.
 * publish hands the router a route whose callbacks lead back here: feedback sets the targeted
 * state or a refusal, and dropped files go to the page's perform callback. Both visible states end
 * in refreshOverlay, which alone decides what the overlay shows. The generations copied at
 * construction tie the surface to one tab visit and one window session.
 */
#include "app/WorkbenchFileDropSurface.h"

#include "app/Announcer.h"
#include "app/DropOverlay.h"
#include "app/FileDropRouter.h"
#include "app/FileDropWindow.h"
#include "app/WorkbenchState.h"

#include <QEvent>
#include <QWidget>

WorkbenchFileDropSurface::WorkbenchFileDropSurface(QWidget* page, WorkbenchState& state, WorkbenchTab tab,
                                                   Options options, FileDropRouter* router)
    : QObject(page),
      page_(page),
      state_(&state),
      tab_(tab),
      generation_(state.dropGeneration()),
      session_(state.sessionGeneration()),
      options_(std::move(options)),
      router_(router),
      overlay_(new DropOverlay(page))
{
    rejectionTimer_.setSingleShot(true);
    rejectionTimer_.setTimerType(Qt::PreciseTimer); // a coarse timer may end the 2 s early
    rejectionTimer_.setInterval(rejectionMilliseconds);
    connect(&rejectionTimer_, &QTimer::timeout, this, &WorkbenchFileDropSurface::clearRejection);

    page->installEventFilter(this);
    connect(&state, &WorkbenchState::windowOpenChanged, this, &WorkbenchFileDropSurface::activeChanged);
    // These signals each may make the publication conditions true or false; publish checks them
    // all afresh, so it can be called at any time.
    for (auto signal : {&WorkbenchState::tabChanged, &WorkbenchState::dropGenerationChanged,
                        &WorkbenchState::sessionGenerationChanged})
        connect(&state, signal, this, &WorkbenchFileDropSurface::publish);
    // The page may not sit in the window yet: publish once the current construction is done.
    QMetaObject::invokeMethod(this, &WorkbenchFileDropSurface::publish, Qt::QueuedConnection);
}

WorkbenchFileDropSurface::~WorkbenchFileDropSurface() = default;

FileDropRouter* WorkbenchFileDropSurface::router() const
{
    // A router passed in wins. Otherwise it is looked up on every call, because the page may enter
    // its window only after the surface is made.
    if (router_)
        return router_;
    const FileDropWindow* window = FileDropWindow::of(page_);
    return window ? &window->router() : nullptr;
}

bool WorkbenchFileDropSurface::isActive() const
{
    return state_ && state_->isWindowOpen();
}

void WorkbenchFileDropSurface::publish()
{
    if (!isActive() || !page_ || generation_.isNull())
        return;
    // WorkbenchState::select renews the drop generation before it changes the tab, so the page
    // being left already fails here while its tab is still the current one.
    if (state_->tab() != tab_ || state_->sessionGeneration() != session_ || state_->dropGeneration() != generation_)
        return;
    FileDropRouter* target = router();
    if (!target)
        return;
    // The route outlives nothing: once the surface is gone it refuses and drops everything.
    QPointer<WorkbenchFileDropSurface> self(this);
    FileDropRoute route;
    route.canAccept = [self] { return self && self->options_.canAccept && self->options_.canAccept(); };
    route.update = [self](FileDropFeedback feedback) {
        if (!self)
            return;
        // Runs before reject: rejected feedback first ends the targeted state, and the refusal
        // then takes over the overlay.
        self->setTargeted(feedback == FileDropFeedback::targeted);
        if (feedback == FileDropFeedback::rejected)
            self->reject();
    };
    route.receive = [self](const QList<FileDrop::Result>& results) {
        if (!self)
            return;
        const bool taken = self->options_.perform && self->options_.perform(results);
        // `self` is tested again because perform runs the page's code, which may have destroyed
        // the surface.
        if (self && !taken)
            self->reject();
    };
    target->setRoute(std::move(route), generation_, tab_);
}

void WorkbenchFileDropSurface::setTargeted(bool targeted)
{
    if (targeted == targeted_)
        return;
    targeted_ = targeted;
    // A refusal gives way to the prompt at once.
    if (targeted_ && rejectedDrop_) {
        rejectedDrop_.reset();
        rejectionTimer_.stop();
    }
    refreshOverlay();
    emit targetedChanged(targeted_);
}

void WorkbenchFileDropSurface::reject()
{
    // Only the presence of the id is read in this class; it stands for a refusal on show until the
    // timer, a new targeted drag or the closing window clears it.
    rejectedDrop_ = QUuid::createUuid();
    // A second refusal keeps the text up until 2 s after it.
    rejectionTimer_.start();
    refreshOverlay();
    Announcer::shared().announce(options_.rejection ? options_.rejection() : QString());
}

void WorkbenchFileDropSurface::clearRejection()
{
    rejectionTimer_.stop();
    if (!rejectedDrop_)
        return;
    rejectedDrop_.reset();
    refreshOverlay();
}

// Closing ends both states at once and tells listeners, so no prompt or refusal survives into the
// next opening. Opening only tries to publish, which fails if the generations have moved on.
void WorkbenchFileDropSurface::activeChanged()
{
    if (!isActive()) {
        rejectionTimer_.stop();
        rejectedDrop_.reset();
        if (targeted_) {
            targeted_ = false;
            emit targetedChanged(false);
        }
        refreshOverlay();
        return;
    }
    publish();
}

void WorkbenchFileDropSurface::refreshOverlay()
{
    if (!overlay_)
        return;
    // A refusal is tested before the targeted state, so it wins if both are set.
    if (isActive() && rejectedDrop_) {
        overlay_->setContent(options_.rejection ? options_.rejection() : QString(), true);
    } else if (isActive() && targeted_) {
        overlay_->setContent(options_.prompt, false);
    } else {
        overlay_->hide();
        return;
    }
    overlay_->followPage();
    overlay_->show();
}

bool WorkbenchFileDropSurface::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == page_) {
        switch (event->type()) {
        // The page may have just reached its window, so a router that was not found earlier may
        // exist now.
        case QEvent::Show:
        case QEvent::ParentChange:
            publish();
            break;
        case QEvent::Resize:
        case QEvent::ChildAdded:
            // Stays the topmost child, over content the page adds later.
            if (overlay_ && overlay_->isVisible())
                overlay_->followPage();
            break;
        default:
            break;
        }
    }
    // Never consumes an event; the page handles it as usual.
    return false;
}

WorkbenchFileDropSurface* workbenchFileDrop(QWidget* page, WorkbenchState& state, WorkbenchTab tab,
                                            WorkbenchFileDropSurface::Options options)
{
    return new WorkbenchFileDropSurface(page, state, tab, std::move(options));
}
