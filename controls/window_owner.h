#pragma once
// The Qt side of kelvaro::Owner: a window is wrapped as its QWidget, so the
// prompts can unwrap it again as the parent of their boxes and dialogs.
#include <QWidget>

#include "core/prompts.h"

namespace kelvaro {

inline Owner OwnerOf(QWidget* window) {
    return Owner(window);
}

// The window `owner` wraps; null for no owner or one not wrapped by OwnerOf.
inline QWidget* WindowOf(Owner owner) {
    return owner.As<QWidget>();
}

}  // namespace kelvaro
