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

// The folder under which add-ons are installed, when it is not the default
// one in the user's local application data (portable mode).
std::optional<std::filesystem::path> UserRoot();
void SetUserRoot(std::filesystem::path folder);

}  // namespace gr::AddonOverrides
