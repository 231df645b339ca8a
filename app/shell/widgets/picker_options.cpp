/*
 * Refreshes a combo box from a list of options, touching only what differs.
 */
#include "app/shell/widgets/picker_options.h"

#include <QComboBox>
#include <QSignalBlocker>

namespace lumivane::shell {

namespace {

// True only when count, order, texts and values all match.
bool shows(const QComboBox& picker, const PickerOptions& options) {
    if (picker.count() != static_cast<int>(options.size())) return false;
    for (int i = 0; i < picker.count(); ++i) {
        const auto& [text, value] = options[static_cast<size_t>(i)];
        if (picker.itemText(i) != text || picker.itemData(i) != value) return false;
    }
    return true;
}

}  // namespace

void showOptions(QComboBox& picker, const PickerOptions& options, const QVariant& current) {
    const QSignalBlocker blocker(&picker);
    if (!shows(picker, options)) {
        picker.clear();
        for (const auto& [text, value] : options) picker.addItem(text, value);
    }
    // Looked up after any rebuild, because adding to an empty combo box selects its first item. A
    // missing value gives -1, which clears the choice.
    const int index = picker.findData(current);
    if (picker.currentIndex() != index) picker.setCurrentIndex(index);
}

}  // namespace lumivane::shell
