#pragma once
// Files dropped on the window, wherever they land in it: the package field
// lights up while something the window would open is dragged over it, and a
// drop hands the local paths on. Filters the window's own drag events.

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace tavro {

class CSlideEdit;

class DropTarget : public QObject {
    Q_OBJECT

public:
    // `accepting` says whether the window takes a drop now; `dropped` gets
    // the local paths of a drop, in their order.
    DropTarget(QWidget& window, CSlideEdit& field, std::function<bool()> accepting,
               std::function<void(const std::vector<std::string>&)> dropped);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CSlideEdit& m_field;
    std::function<bool()> m_accepting;
    std::function<void(const std::vector<std::string>&)> m_dropped;
};

} // namespace tavro
