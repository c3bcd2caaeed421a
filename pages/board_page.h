#pragma once
// CBoardPage: what the four pages' views share with the window that hosts them.
// - A page's logic is BoardOwned: its handlers can only post sequences to the
//   window's BoardWork (the board thread), which run at once for a page on its own.
// - The logic's view calls go through Set() and Get(), which run on the
//   user-interface thread whichever thread the logic runs on: a change is
//   posted and the board goes on; a read waits for the window.
// - A page hosted with WidgetsWhenShown builds its widgets when it is first
//   shown (or first asked for them), not at construction: a page nobody opens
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
    // A view call that reads the widgets (building them is not a change the logic sees).
    template <typename F>
    auto Get(F&& read) const -> std::invoke_result_t<F&> {
        return OnUiThread([&]() -> std::invoke_result_t<F&> {
            const_cast<CBoardPage*>(this)->EnsureBuilt();
            return read();
        });
    }

private:
    void Apply(std::function<void()> change);

    PageHosting hosting_;
    bool built_ = false;
    bool building_ = false;
    bool constructed_ = false;
    std::vector<std::function<void()>> pending_;
};

}  // namespace kelvaro
