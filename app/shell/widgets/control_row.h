#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/controls/control_state.h"
#include "app/shell/widgets/picker_options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QToolButton;

namespace lumivane::shell {

class ComponentSlider;

// One camera control in the Controls tab: its title, an input that suits its kind (one or two
// sliders, a picker or a switch) and a button that puts it back to the camera's default. The
// row is identified by the control's id and keeps its sliders (with their drag state) while the
// model replaces the control's values. GUI thread only.
class ControlRow final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        controls::ControlState state;
        bool enabled = false;
        std::function<std::string(const controls::ControlValues&)> describe;
        std::function<void(controls::ControlValues)> onSet;
        std::function<void()> onReset;
    };

    static constexpr int titleWidth = 200;

    explicit ControlRow(Inputs inputs, QWidget* parent = nullptr);

    // Whether the user may change the control now: the camera accepts writes and no automatic
    // mode that governs it is on, judged against the current values of all controls.
    static bool isEnabled(const controls::ControlState& state, const controls::ControlValueMap& values);
    // Gives the slider of component `index` its inputs; its commit writes the whole new value.
    static void configureSlider(ComponentSlider& slider, const Inputs& row, size_t index, const QString& title);

    void setInputs(Inputs inputs);

    const std::string& id() const { return inputs_.state.def.id; }
    const Inputs& inputs() const { return inputs_; }
    std::vector<ComponentSlider*> sliders() const { return sliders_; }
    QComboBox* picker() const { return picker_; }
    QCheckBox* toggle() const { return toggle_; }
    QToolButton* resetButton() const { return reset_; }
    QLabel* titleLabel() const { return title_; }

private:
    void build();
    void update();
    void showPicker(const PickerOptions& options, const QString& title);
    void choose(int index);

    Inputs inputs_;
    QLabel* title_;
    QWidget* input_ = nullptr;
    std::vector<ComponentSlider*> sliders_;
    QComboBox* picker_ = nullptr;
    QCheckBox* toggle_ = nullptr;
    QToolButton* reset_;
};

}  // namespace lumivane::shell
