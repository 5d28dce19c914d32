#pragma once
#include <string>

// The URL as it may be shown or kept: user name and password removed.
std::string RedactUrl(const std::string& url);
