// The input profile and the driver folder files the runtime reads.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "controller/input_map.h"

namespace morvane {
namespace {

// The path is taken from MORVANE_SOURCE_DIR, so the test finds its files from whatever working
// directory it is started in. The expectation doesn't stop the function: on a missing file it
// records the path, and then parse throws on the unreadable stream and ends the test.
nlohmann::json ReadJson(const std::string& relativePath) {
    std::ifstream file(std::string(MORVANE_SOURCE_DIR) + "/" + relativePath);
    EXPECT_TRUE(file.good()) << relativePath;
    return nlohmann::json::parse(file);
}

// "/input/trackpad/touch" → source "/input/trackpad", feature "touch".
std::pair<std::string, std::string> SplitComponentPath(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    // An output path stays whole with an empty feature, since the profile keys a vibration source
    // by its full path. "/output/haptic" gives {"/output/haptic", ""}, the same empty feature that
    // FeaturesOf reports for that type.
    if (path.rfind("/output/", 0) == 0) {
        return {path, ""};
    }
    return {path.substr(0, cut), path.substr(cut + 1)};
}

// Which component features each declared source type provides.
std::set<std::string> FeaturesOf(const nlohmann::json& source) {
    std::set<std::string> features;
    for (const char* flag : {"click", "touch", "value"}) {
        // An absent flag counts as false, so a source needs to list just the features it has.
        if (source.value(flag, false)) {
            features.insert(flag);
        }
    }
    const std::string type = source.at("type");
    // The two axes follow from the type; the profile has no flag for them.
    if (type == "trackpad" || type == "joystick") {
        features.insert("x");
        features.insert("y");
    }
    if (type == "vibration") {
        features.insert("");
    }
    return features;
}

// Compares in both directions: the first loop finds components the profile lacks, the second finds
// profile features without a component.
TEST(InputProfile, DeclaresExactlyTheComponentsTheDriverCreates) {
    const nlohmann::json profile = ReadJson("resources/input/morvane_controller_profile.json");
    EXPECT_EQ(profile.at("jsonid"), "input_profile");
    EXPECT_EQ(profile.at("controller_type"), "vive_controller");
    EXPECT_EQ(profile.at("input_bindingui_mode"), "controller_handed");
    const nlohmann::json& sources = profile.at("input_source");

    std::set<std::string> created;
    for (const InputComponentEntry& component : kInputComponents) {
        const auto [source, feature] = SplitComponentPath(component.path);
        created.insert(component.path);
        // Fatal on purpose: the lines below call at() with this key, which would throw without
        // naming the component.
        ASSERT_TRUE(sources.contains(source)) << component.path << " has no input source";
        EXPECT_EQ(FeaturesOf(sources.at(source)).count(feature), 1u) << component.path << " is not declared";
        if (component.kind == InputKind::Haptic) {
            EXPECT_EQ(sources.at(source).at("type"), "vibration");
        }
    }

    for (const auto& [source, declaration] : sources.items()) {
        // Pose sources are not held against kInputComponents; the one that has to exist is checked
        // by name after the loop.
        if (declaration.at("type") == "pose") {
            continue;
        }
        for (const std::string& feature : FeaturesOf(declaration)) {
            // Undoes SplitComponentPath: "/input/trackpad" and "touch" become
            // "/input/trackpad/touch" again, and an empty feature leaves the source path as it is.
            const std::string path = feature.empty() ? source : source + "/" + feature;
            EXPECT_EQ(created.count(path), 1u) << path << " is declared but never created";
        }
    }
    EXPECT_TRUE(sources.contains("/pose/raw"));
}

TEST(DriverFolder, ManifestAndDefaultSettings) {
    const nlohmann::json manifest = ReadJson("driver.vrdrivermanifest");
    EXPECT_EQ(manifest.at("name"), "morvane");
    // get<bool>() throws on another JSON type, so the string "true" would not pass here.
    EXPECT_TRUE(manifest.at("alwaysActivate").get<bool>());
    EXPECT_FALSE(manifest.at("resourceOnly").get<bool>());
    const nlohmann::json settings = ReadJson("resources/settings/default.vrsettings");
    EXPECT_TRUE(settings.at("driver_morvane").at("enable").get<bool>());
    EXPECT_EQ(settings.at("driver_morvane").at("trackingRate").get<int>(), 0);  // unpaced
    // 0: the render target stays 1920 x 1080.
    EXPECT_EQ(settings.at("driver_morvane").at("renderWidth").get<int>(), 0);
    EXPECT_EQ(settings.at("driver_morvane").at("renderHeight").get<int>(), 0);
    EXPECT_FALSE(settings.at("driver_morvane").at("estimateVelocity").get<bool>());
}

}  // namespace
}  // namespace morvane
