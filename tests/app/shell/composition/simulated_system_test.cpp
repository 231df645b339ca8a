// The app on the simulated system, as `lumivane --simulated` builds it: in the test's temporary
// home, whose XDG folders stand for the user's.

#include "app/shell/composition/simulated/simulated_system.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell/qt/qt_main_queue.h"

namespace lumivane::shell {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(SimulatedSystemTest, ATryOutKeepsItsFilesApartAndNeverTouchesTheInstalledAppsOnes) {
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    const fs::path data = std::getenv("XDG_DATA_HOME");
    // The installed app's own selection and saved settings.
    const std::string preferences = "{\"selectedCameraID\": \"BuiltInCamera-8020\"}\n";
    const std::string profiles = "{\"usb:1133:2085:LV2024A0117\": {\"brightness\": [200]}}\n";
    write(config / "Lumivane" / "preferences.json", preferences);
    write(data / "Lumivane" / "profiles.json", profiles);

    {
        SimulatedSystem system(std::make_shared<QtMainQueue>());
        AppDelegate delegate(system.setup());
        auto& model = delegate.model();
        EXPECT_EQ(model.selectedID.get(), "");  // the try-out's own, empty selection
        model.setSelectedID(system.webcamID());
        QTRY_VERIFY_WITH_TIMEOUT(!model.controls.get().empty(), 10000);
        model.setControl("brightness", {10}, true);
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(data / "Lumivane" / "simulated" / "profiles.json"), 10000);
    }

    EXPECT_EQ(read(config / "Lumivane" / "preferences.json"), preferences);
    EXPECT_EQ(read(data / "Lumivane" / "profiles.json"), profiles);
    EXPECT_NE(read(config / "Lumivane" / "simulated" / "preferences.json").find(
                  "\"selectedCameraID\""),
              std::string::npos);
}

}  // namespace
}  // namespace lumivane::shell
