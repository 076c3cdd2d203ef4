// Hold music installed and reset through the state: the files of the engine directory, a
// running engine switched to them, moh.json.
#pragma once

#include "core/prefs/moh.hpp"

#include <expected>
#include <string>
#include <string_view>

class AppState;

// Stores converted hold music in the engine directory under a name no other file has,
// switches a running engine to it, then records it in moh.json and deletes every other
// custom file. A refusal of the engine deletes the new file; the previous music stays set.
std::expected<MohSettings, std::string> install_moh(AppState& state, std::string_view wav,
                                                    const std::string& name, float secs);
// Back to the default music: moh.json goes first, then a running engine is switched to
// moh.wav, then the custom files go (they stay when the engine did not switch).
std::expected<void, std::string> reset_moh(AppState& state);
