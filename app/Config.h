// updater.config.xml: the server, notice and home addresses and every text
// the updater shows. Loaded once at start-up, read-only afterwards (from the
// window thread and the worker thread).
#pragma once

#include <string>
#include <string_view>

// Fills the configured texts or ends the process through FatalError.
void LoadConfig();

// The configured text of a key ("Revisions", "Checking", "Fail", ...);
// empty before LoadConfig and for an unknown key.
const std::string& ConfigText(std::string_view key);

// Tests only: set one value as if it had been loaded.
void SetConfigText(std::string_view key, std::string value);
