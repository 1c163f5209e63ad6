/*
 * Holds at most one address per add-on and hands it, like the user root, on to the AddOn registry.
 */
#include "app/AddonOverrides.h"

#include <array>

#include "core/addons/AddOn.h"

namespace gr::AddonOverrides {
namespace {

std::array<std::optional<std::string>, 3> urls;

}  // namespace

std::optional<std::string> Url(Addon addon) { return urls[static_cast<size_t>(addon)]; }

void SetUrl(Addon addon, std::string url) {
  // Listed in the order of Addon, whose values index this array and urls.
  AddOn* const registry[] = {&AddOn::EraserNN, &AddOn::UpscaleNN, &AddOn::Heif};
  registry[static_cast<size_t>(addon)]->SetUrl(url);
  urls[static_cast<size_t>(addon)] = std::move(url);
}

void SetUserRoot(const std::filesystem::path& folder) { AddOn::UserRoot = folder.string(); }

}  // namespace gr::AddonOverrides
