#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

class QLabel;
class QSlider;

namespace lumivane::shell {

// One component of a numeric control: a slider the user drags freely and a value label that
// follows the thumb. It writes once, when a drag ends on a changed value, and follows the camera's
// value while no drag is in progress. `draft` and `editing` are the only state it keeps; all else
// is given afresh by `setInputs`. GUI thread only.
class ComponentSlider final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString title;
        int64_t value = 0;
        int revision = 0;
        int64_t lowest = 0;
        int64_t highest = 0;
        int64_t step = 1;
        std::function<std::string(int64_t)> format;
        bool enabled = true;
        std::function<void(int64_t)> onCommit;
    };

    static constexpr int labelWidth = 72;

    explicit ComponentSlider(QWidget* parent = nullptr);

    void setInputs(Inputs inputs);

    double draft() const { return draft_; }
    bool editing() const { return editing_; }
    // None when the range is a single value.
    QSlider* slider() const { return slider_; }
    QLabel* label() const { return label_; }

private:
    bool hasRange() const { return inputs_.lowest < inputs_.highest; }
    int64_t step() const { return inputs_.step >= 2 ? inputs_.step : 1; }
    int64_t valueAt(int position) const;
    int positionOf(double value) const;
    void showDraft();
    void moveThumb();
    void userMoved(int position);
    void dragEnded();

    Inputs inputs_;
    bool shown_ = false;
    double draft_ = 0;
    bool editing_ = false;
    QSlider* slider_ = nullptr;
    QLabel* label_;
};

}  // namespace lumivane::shell
