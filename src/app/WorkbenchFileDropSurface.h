#pragma once

#include "app/FileDropFeedback.h"
#include "ui/WorkbenchPageContext.h"
#include "pdfservices/WorkbenchTab.h"
#include "pdfservices/PickedFile.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

class DropOverlay;
class FileDropRouter;
class QWidget;
class WorkbenchState;

// What a tab page puts on its root widget to take file drops: it publishes the page's route into
// the main window's router while this page is the visible page of the open window, turns the
// window's feedback into the page's targeted state and the drop overlay, hands dropped files to
// the page, and shows and announces the rejection text for 2 s when a drag or drop is refused.
//
// The drop and session generations are taken from the state when the surface is made (the page
// is built afresh for every tab change and window session), so a page left over from an earlier
// tab or session never registers. Child of the page; main thread only.
class WorkbenchFileDropSurface : public QObject {
    Q_OBJECT
public:
    using Options = WorkbenchFileDropOptions;

    static constexpr int rejectionMilliseconds = 2000;

    // `router` is found through the page's window (its FileDropWindow) when null.
    WorkbenchFileDropSurface(QWidget* page, WorkbenchState& state, WorkbenchTab tab, Options options,
                             FileDropRouter* router = nullptr);
    ~WorkbenchFileDropSurface() override;

    bool isTargeted() const { return targeted_; }
    // Whether a refusal is being shown.
    bool showsRejection() const { return rejectedDrop_.has_value(); }
    DropOverlay* overlay() const { return overlay_; }

    // Registers the route when every publication condition holds: the window is open, this page's
    // tab is current and both generations are the state's current ones. Runs by itself when the
    // surface appears and whenever the state changes; pages call it after they change.
    void publish();

signals:
    void targetedChanged(bool targeted);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FileDropRouter* router() const;
    bool isActive() const;
    void setTargeted(bool targeted);
    void reject();
    void clearRejection();
    void refreshOverlay();
    void activeChanged();

    QPointer<QWidget> page_;
    QPointer<WorkbenchState> state_;
    WorkbenchTab tab_;
    QUuid generation_;
    QUuid session_;
    Options options_;
    QPointer<FileDropRouter> router_;
    bool targeted_ = false;
    std::optional<QUuid> rejectedDrop_;
    QTimer rejectionTimer_;
    DropOverlay* overlay_;
};

// Applied once by each tab page to its root widget: installs the surface (owned by `page`) with
// the page's texts and callbacks, reading the state's current generations.
WorkbenchFileDropSurface* workbenchFileDrop(QWidget* page, WorkbenchState& state, WorkbenchTab tab,
                                            WorkbenchFileDropSurface::Options options);
