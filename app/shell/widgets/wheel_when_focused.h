#pragma once

#include <QWheelEvent>
#include <utility>

namespace lumivane::shell {

// A slider or picker that takes the mouse wheel only once the user has given it the focus (by
// clicking it or with Tab). Otherwise the wheel goes on to what holds it, so that scrolling down
// the window's list of controls scrolls the list and never changes a control or the camera on the
// way. GUI thread only.
template <typename Input>
class WheelWhenFocused final : public Input {
public:
    template <typename... Arguments>
    explicit WheelWhenFocused(Arguments&&... arguments) : Input(std::forward<Arguments>(arguments)...) {
        // Never focused by the wheel itself.
        this->setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (this->hasFocus()) {
            Input::wheelEvent(event);
        } else {
            event->ignore();
        }
    }
};

}  // namespace lumivane::shell
