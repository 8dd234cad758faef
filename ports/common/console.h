// The console operations of platform.h over the one screen model, shared by
// the platforms that own their screen (host, bare-metal PC). The platform
// attaches its cell array and renderer before the first console operation.
#pragma once

#include "ports/common/screen.h"

namespace platform {

// Points the console at its cells and renderer (null for none); keeps the
// cells, the cursor and the text attribute as they are.
void console_attach(uint16_t *cells, const ScreenRenderer *renderer);
// A fresh console: blank cells, cursor home, text attribute normal.
void console_reset();
// The screen behind the console operations, to read cells and cursor.
const Screen &console_screen();
// The attribute cprintf writes in.
uint8_t console_text_attribute();
// Writes text at the cursor as printf does (normal attribute, "\n" ends
// the line), e.g. to echo what the operator typed.
void console_echo(const char *text, int length);

} // namespace platform
