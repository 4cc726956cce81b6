/*
 * Filters a window's drag events to light up the package field and pass dropped paths on.
 * DragEnter decides the highlight once for the whole drag, and DragLeave or Drop puts it out.
 * Drags carrying URLs are accepted whatever they hold; judging the paths of a drop is left to the
 * callback.
 */
#include "app/DropTarget.h"

#include "app/DropRules.h"
#include "controls/SlideEdit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace tavro {

namespace {

std::vector<std::string> LocalPaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    // URLs that are not local files are left out, so the list can be empty.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
    return paths;
}

} // namespace

// The window owns this object as its parent, while the field is only referenced and has to live as
// long as events can arrive.
DropTarget::DropTarget(QWidget& window, CSlideEdit& field, std::function<bool()> accepting,
                       std::function<void(const std::vector<std::string>&)> dropped)
    : QObject(&window), m_field(field), m_accepting(std::move(accepting)), m_dropped(std::move(dropped))
{
    window.setAcceptDrops(true);
    window.installEventFilter(this);
}

bool DropTarget::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* enter = static_cast<QDragEnterEvent*>(event);
        if (!enter->mimeData()->hasUrls())
            return false;
        // Accepted even when the field stays dark, because Qt sends the later move and drop events
        // only after the enter event was accepted.
        enter->acceptProposedAction();
        // Where the file would go lights up when the window would take it.
        m_field.SetDropHighlight(m_accepting() && PackageFromDrop(LocalPaths(enter->mimeData())).has_value());
        return true;
    }
    case QEvent::DragMove: {
        auto* move = static_cast<QDragMoveEvent*>(event);
        if (!move->mimeData()->hasUrls())
            return false;
        move->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        m_field.SetDropHighlight(false);
        return false;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Qt sends no DragLeave after a drop, so the highlight is cleared here, before the
        // callback runs.
        m_field.SetDropHighlight(false);
        m_dropped(LocalPaths(drop->mimeData()));
        drop->acceptProposedAction();
        return true;
    }
    default:
        return false;
    }
}

} // namespace tavro
