// updater.config.xml: the server, notice and home addresses and every text
// the updater shows. Loaded once at start-up, read-only afterwards (from the
// window thread and the worker thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class XmlNode;

// Fills the configured texts or ends the process through FatalError.
//
// An installation whose texts are in another code page than the locale's
// names it in the XML declaration of the file, for example
// <?xml version="1.0" encoding="CP949"?>; the texts are kept byte for byte.
void LoadConfig();

// The configured text of a key ("Revisions", "Checking", "Fail", ...);
// empty before LoadConfig and for an unknown key. Besides the 43 keys that
// every configuration must have, String entries ButtonYes, ButtonNo and
// ButtonOK may name the labels of the buttons of boxes in the skin page
// (empty when the file has none); PublicKey the key of a signed patch
// server (empty: not signed); SignatureMissing, SignatureInvalid,
// SignatureExpired, SignatureReplayed and SignedFileMismatch the texts of
// the boxes that refuse an update its operator did not sign (English texts
// when the file has none).
const std::string& ConfigText(std::string_view key);

// Tests only: set one value as if it had been loaded.
void SetConfigText(std::string_view key, std::string value);

// The Value of the first entry whose Key is exactly key; an entry without a
// Key is passed over, a matching one without a Value gives "". Nothing when
// no entry matches.
std::optional<std::string> LookupKey(const std::vector<const XmlNode*>& entries, std::string_view key);

// The 43 keys in the order they are read and tested, the code reported when
// one is missing, and whether it is a URL entry (else a String entry).
std::vector<std::string> ConfigKeys();
int ConfigKeyCode(std::string_view key);
bool IsUrlKey(std::string_view key);

// The two built-in texts: the file is missing or malformed; a key is
// missing and the file has no UpdaterConfigXMLError text.
extern const char* const kConfigMissingText;
extern const char* const kConfigVersionText;
