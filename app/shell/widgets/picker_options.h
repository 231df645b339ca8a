#pragma once

#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

class QComboBox;

namespace lumivane::shell {

// A picker's options in their order: the text shown and the value behind it.
using PickerOptions = std::vector<std::pair<QString, QVariant>>;

// Shows `options` in `picker` with the option of value `current` chosen (none chosen when no option
// has it). The list is rebuilt only when the options changed and the choice made only when it
// changed, so that an open list keeps its highlight and a choice the user is making with the keys
// or the mouse is never disturbed by the model's steady re-rendering. Emits no signal. GUI thread.
void showOptions(QComboBox& picker, const PickerOptions& options, const QVariant& current);

}  // namespace lumivane::shell
