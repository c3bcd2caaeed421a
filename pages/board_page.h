#pragma once
// CBoardPage: what the four pages' views share with the window that hosts them.
// - A page's logic is BoardOwned: its handlers can only post sequences to the
//   window's BoardWork (the board thread), which run at once for a page on its own.
// - The logic's view changes go through Set(), which runs them on the
//   user-interface thread whichever thread the logic runs on: posted, and the
//   board goes on. A view reads its controls from copies
//   (controls/control_copies.h), never by waiting for the window.
// - A page hosted with WidgetsWhenShown builds its widgets when it is first
//   shown (or first asked for them by a test), not at construction: a page nobody opens
//   costs the first paint nothing. Set() calls made before are kept and
//   applied, in order, when the widgets are built.
#include <QWidget>
#include <functional>
#include <vector>

#include "controls/ui_thread.h"
#include "core/board_work.h"

namespace kelvaro {

struct PageHosting {
    BoardWork* Work = nullptr;  // null: handlers run at once
    bool WidgetsWhenShown = false;
};

class CBoardPage : public QWidget {
    Q_OBJECT
public:
    // Builds the widgets now if they are not yet.
    void EnsureBuilt();
    bool Built() const { return built_; }
    BoardWork* Work() const { return hosting_.Work; }
    void setVisible(bool visible) override;

signals:
    // The widgets were built after construction (the window fixes its tab order).
    void WidgetsBuilt();

protected:
    CBoardPage(QWidget* parent, const PageHosting& hosting);
    // Called once by EnsureBuilt.
    virtual void BuildWidgets() = 0;
    // The end of the derived constructor: builds now unless hosted lazily.
    void FinishConstruction();

    // The scan or measurement under way is at reading k of n.
    void Progress(int k, int n);
    // A view call that changes the widgets.
    void Set(std::function<void()> change);

private:
    void Apply(std::function<void()> change);

    PageHosting hosting_;
    bool built_ = false;
    bool building_ = false;
    bool constructed_ = false;
    std::vector<std::function<void()>> pending_;
};

}  // namespace kelvaro
