// The terminal console: the screen model with its renderers (live terminal,
// plain transcript, final screen file) and standard input.
#pragma once

namespace host {

// Sets up the renderers from the environment (CDRWFLASH_SCREEN) and from
// whether standard output is a terminal. Called once by the process entry.
void console_start();
// Flushes the transcript and writes the final screen file. Called by exit;
// false when the screen file could not be written (said on stderr).
bool console_finish();

} // namespace host
