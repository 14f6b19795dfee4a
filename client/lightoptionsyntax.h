#pragma once
// The form of a light option, [light:]option=value, as -o takes it: the rule
// and its message, without the client library.

#include <string>

// Splits off the light named before the first ":" of option: true with the
// light's name in light and the text after the ":" in rest; false, with rest
// the whole option, when it holds no ":". Raises the syntax message
// (LightOptionSyntaxError) for the whole option when nothing follows the ":".
bool SplitLightName(const std::string& option, std::string& light, std::string& rest);

// Splits "option=value" at its first "=" into name and value (further "="
// belong to the value). Raises the syntax message for text when it holds no
// "=" or nothing follows the first one.
void SplitSetting(const std::string& text, std::string& name, std::string& value);

// Whether -o reads option as an option for all lights: false, with the
// light's name in light, when a ":" makes what is before it a light's name.
// Raises the syntax message as SplitLightName and SplitSetting do.
bool IsOptionForAllLights(const std::string& option, std::string& light);

// "wrong option \"" + text + "\", syntax is [light:]option=value".
std::string LightOptionSyntaxError(const std::string& text);
