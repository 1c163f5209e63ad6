#include "app/AddonOverrides.h"

#include <array>

namespace gr::AddonOverrides {
namespace {

std::array<std::optional<std::string>, 3> urls;
std::optional<std::filesystem::path> userRoot;

}  // namespace

std::optional<std::string> Url(Addon addon) { return urls[static_cast<size_t>(addon)]; }

void SetUrl(Addon addon, std::string url) { urls[static_cast<size_t>(addon)] = std::move(url); }

std::optional<std::filesystem::path> UserRoot() { return userRoot; }

void SetUserRoot(std::filesystem::path folder) { userRoot = std::move(folder); }

}  // namespace gr::AddonOverrides
