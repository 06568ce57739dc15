#pragma once

#include <filesystem>

namespace platform::xdg {

// The XDG base directories of the current user. A variable that is unset, empty or not an
// absolute path counts as absent and the default under the home folder is used.
std::filesystem::path dataHome();   // $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path configHome(); // $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path stateHome();  // $XDG_STATE_HOME, else ~/.local/state

// The home folder: $HOME when absolute, else the password database's entry.
std::filesystem::path home();

} // namespace platform::xdg
