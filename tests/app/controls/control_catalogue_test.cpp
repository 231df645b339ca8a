#include "app/controls/control_catalogue.h"

#include <gtest/gtest.h>

namespace lumivane::controls {
namespace {

struct InterlockCase {
    const char* id;
    ControlValueMap values;
    bool allowed;
};

TEST(ManualAllowed, FollowsTheAutoModeThatGovernsTheControl) {
    const InterlockCase cases[] = {
        {"gain", {{"ae-mode", {8}}}, false},
        {"gain", {{"ae-mode", {2}}}, false},
        {"gain", {{"ae-mode", {4}}}, true},
        {"gain", {{"ae-mode", {}}}, true},
        {"gain", {}, true},
        {"exposure-time", {{"ae-mode", {1}}}, true},
        {"exposure-time", {{"ae-mode", {0x108}}}, false},  // only the low byte counts
        {"exposure-time", {{"ae-mode", {0x101}}}, true},
        {"focus", {{"focus-auto", {1}}}, false},
        {"focus", {{"focus-auto", {0}}}, true},
        {"focus", {{"focus-auto", {}}}, true},
        {"wb-temperature", {{"wb-auto", {1}}}, false},
        {"wb-temperature", {{"wb-auto", {0}}}, true},
        {"wb-temperature", {{"focus-auto", {1}}, {"ae-mode", {2}}}, true},
        {"brightness", {{"ae-mode", {2}}, {"focus-auto", {1}}, {"wb-auto", {1}}}, true},
        {"ae-mode", {{"ae-mode", {2}}}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manualAllowed(c.id, c.values), c.allowed) << c.id << " with " << c.values.size() << " entries";
    }
}

TEST(ControlCatalogue, HasEighteenControlsWithUniqueIDsAndValueSizesThatFitTheirKind) {
    const auto& catalogue = controlCatalogue();
    ASSERT_EQ(catalogue.size(), 18u);
    for (size_t i = 0; i < catalogue.size(); ++i) {
        for (size_t j = i + 1; j < catalogue.size(); ++j) EXPECT_NE(catalogue[i].id, catalogue[j].id);
        if (const auto* pair = std::get_if<UVCControlKind::Pair>(&catalogue[i].kind.value)) {
            EXPECT_EQ(catalogue[i].size % static_cast<int>(pair->names.size()), 0) << catalogue[i].id;
        }
    }
}

}  // namespace
}  // namespace lumivane::controls
