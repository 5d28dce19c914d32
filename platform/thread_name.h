#pragma once

// Names the calling thread for debuggers, `top -H` and sanitizer reports.
// Linux keeps at most 15 characters; longer names are cut.
void SetCurrentThreadName(const char* name);
