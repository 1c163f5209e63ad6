// What the settings change about the add-ons: the download addresses given in
// the settings and, in portable mode, the folder add-ons are installed under.
// The add-on registry reads these in place of its built-in values.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace gr::AddonOverrides {

enum class Addon { EraserNetwork, UpscalerNetwork, HeifDecoder };

// The download address that replaces the built-in one, or none.
std::optional<std::string> Url(Addon addon);
void SetUrl(Addon addon, std::string url);

// Makes the folder the add-on registry's user root (AddOn::UserRoot), under
// which add-ons are found and installed: the settings folder in portable
// mode instead of the user's local application data.
void SetUserRoot(const std::filesystem::path& folder);

}  // namespace gr::AddonOverrides
