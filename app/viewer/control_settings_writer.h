#pragma once
#include <string>

// Stores one setting of the control in the user's key store, typed as the
// control reads it. False with a message when the name is unknown or the
// value does not fit the setting.
bool WriteControlSetting(const std::string& name, const std::string& value, std::string* error);
