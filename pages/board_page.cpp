/*
 * Holds back a page's widget changes until the widgets exist. Set brings each change to the
 * user-interface thread, where Apply runs it or queues it, and EnsureBuilt replays the queue in
 * order once BuildWidgets returns.
 */
#include "pages/board_page.h"

namespace kelvaro {

CBoardPage::CBoardPage(QWidget* parent, const PageHosting& hosting) : QWidget(parent), hosting_(hosting) {}

void CBoardPage::FinishConstruction() {
    constructed_ = true;
    if (!hosting_.WidgetsWhenShown) EnsureBuilt();
}

void CBoardPage::EnsureBuilt() {
    if (built_ || building_) return;
    building_ = true;
    BuildWidgets();
    // Set before the replay: a change that itself calls Set then runs at once, instead of landing
    // in pending_ after it was swapped out, where nothing would replay it.
    built_ = true;
    building_ = false;
    std::vector<std::function<void()>> pending;
    pending.swap(pending_);
    for (const auto& change : pending) change();
    if (constructed_ && hosting_.WidgetsWhenShown) emit WidgetsBuilt();
}

void CBoardPage::setVisible(bool visible) {
    // Before the show, so the new children are shown with the page.
    if (visible && constructed_) EnsureBuilt();
    QWidget::setVisible(visible);
}

void CBoardPage::Progress(int k, int n) {
    if (hosting_.Work) hosting_.Work->Progress(k, n);
}

void CBoardPage::Set(std::function<void()> change) {
    if (OnUiThreadNow()) {
        Apply(std::move(change));
        return;
    }
    PostToUiThread(this, [this, change = std::move(change)]() mutable { Apply(std::move(change)); });
}

void CBoardPage::Apply(std::function<void()> change) {
    if (built_)
        change();
    else
        pending_.push_back(std::move(change));
}

}  // namespace kelvaro
